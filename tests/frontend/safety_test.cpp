// Files are never damaged by the names the program is given: a MIDI name
// that is the console's own file or another score, and tight memory limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

using fixtures::bannerText;
using fixtures::Bytes;

namespace {

struct GuardCase {
    const char* name;
    std::string midiName;
    std::string consoleFile;  // standard output goes here
    const char* message;      // nullptr: the run converts
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class MidiNameGuard : public ::testing::TestWithParam<GuardCase> {
protected:
    fixtures::TempDir dir;
};

TEST_P(MidiNameGuard, RefusesOrConverts) {
    const GuardCase& c = GetParam();
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    Bytes other = fixtures::musFile({0x11, 0x40, 0x60});
    fixtures::writeBytes(dir.path("a.mus"), score);
    fixtures::writeBytes(dir.path("b.mus"), other);
    fixtures::writeBytes(dir.path("almost.mid"), {'M', 'U', 'S', 0x1B, 1, 2, 3});
    fixtures::writeBytes(dir.path("short.mid"), {'M', 'U', 'S'});
    fixtures::RunOptions options;
    options.workingDirectory = dir.root;
    if (!c.consoleFile.empty()) options.outputPath = c.consoleFile[0] == '/' ? c.consoleFile : dir.path(c.consoleFile);
    fixtures::RunResult run = fixtures::runScorvert({"a.mus", c.midiName}, options);
    EXPECT_EQ(fixtures::readBytes(dir.path("b.mus")), other) << "the second score was touched";
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mus")), score);
    if (c.message == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        if (c.midiName != "/dev/null") {
            Bytes midi = fixtures::readBytes(dir.path(c.midiName));
            ASSERT_GE(midi.size(), 14u);
            EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 4), (Bytes{'M', 'T', 'h', 'd'}));
        }
        return;
    }
    EXPECT_EQ(run.status, 1);
    std::string expected =
        std::string(bannerText) + "Error : Open File [" + c.midiName + "] Failed [" + c.message + "].\n";
    EXPECT_EQ(run.output, expected) << "the console file holds the console text and nothing else";
}

INSTANTIATE_TEST_SUITE_P(
    Names, MidiNameGuard,
    ::testing::Values(GuardCase{"AnotherScore", "b.mus", "", "Would overwrite a MUS file"},
                      GuardCase{"StartsLikeAScoreOnly", "almost.mid", "", nullptr},
                      GuardCase{"ShorterThanTheId", "short.mid", "", nullptr},
                      GuardCase{"DevStdoutIntoAFile", "/dev/stdout", "out.mid", "Same file as the console output"},
                      GuardCase{"ConsoleFileByName", "out.mid", "out.mid", "Same file as the console output"},
                      GuardCase{"DevNullForBoth", "/dev/null", "/dev/null", nullptr}),
    [](const ::testing::TestParamInfo<GuardCase>& test) { return std::string(test.param.name); });

TEST(MemoryLimits, ALongNameUnderATightLimitGetsItsMessage) {
    if (fixtures::sanitizerBuild) GTEST_SKIP() << "no address space limit leaves room for the sanitizer";
    fixtures::TempDir dir;
    std::string name(100000, 'n');
    name += ".mus";
    const std::string expected =
        std::string(bannerText) + "Error : Open File [" + name + "] Failed [<<Unknown Error # 36>>].\n";
    int started = 0;
    // From too little to start at all, in steps finer than any one allocation would need.
    for (std::uint64_t kibibytes = 2048; kibibytes <= 8192; kibibytes += 128) {
        fixtures::RunOptions options;
        options.workingDirectory = dir.root;
        options.addressSpaceLimit = kibibytes << 10;
        fixtures::RunResult run = fixtures::runScorvert({name, "out.mid"}, options);
        if (run.output.empty()) continue;  // the limit left no room for the program to start
        ++started;
        EXPECT_EQ(run.status, 1) << kibibytes << " KiB";
        EXPECT_EQ(run.output, expected) << kibibytes << " KiB";
        EXPECT_EQ(run.errors, "") << kibibytes << " KiB";
    }
    EXPECT_GT(started, 0);
}

}  // namespace
