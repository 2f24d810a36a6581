// The console as a side channel: a reader that leaves early costs the
// console and never the MIDI file, a non-blocking standard output is waited
// on, and names are shown as given when the console is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/testing.h"
#include "support/fixtures.h"
#include "support/wad_writer.h"

using fixtures::Bytes;

namespace {

struct ReaderCase {
    const char* name;
    std::vector<std::string> options;
    const char* reader;  // a shell command that reads the console and leaves early
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class ReaderLeavesEarly : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override { fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore())); }
    fixtures::TempDir dir;
};

// scorvert song.mus song.mid | head -3: the run finishes its file, with the
// status it would have had.
TEST_P(ReaderLeavesEarly, TheMidiFileIsFinished) {
    const ReaderCase& c = GetParam();
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "plain.mid"}, dir.root).status, 0);
    std::string options;
    for (const std::string& option : c.options) options += option + " ";
    std::string script = "cd '" + dir.root + "' && { " SCORVERT_BINARY " " + options +
                         "long.mus out.mid </dev/null; echo $? > status; } | " + c.reader + " > /dev/null";
    ASSERT_NE(std::system(script.c_str()), -1);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "0\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")), fixtures::readBytes(dir.path("plain.mid")));
}

INSTANTIATE_TEST_SUITE_P(Console, ReaderLeavesEarly,
                         ::testing::Values(ReaderCase{"HeadOfTheBytes", {}, "head -c 20"},
                                           ReaderCase{"HeadOfTheListing", {"-V"}, "head -n 1"},
                                           ReaderCase{"FirstMatch", {"-v"}, "grep -m1 Track"}),
                         [](const ::testing::TestParamInfo<ReaderCase>& test) { return std::string(test.param.name); });

// A standard output shared with a program that made it non-blocking: the
// run waits until it can write, and the listing arrives whole.
TEST(Console, ANonBlockingPipeGetsTheWholeListing) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
    fixtures::RunResult plain = fixtures::runScorvert({"-v", "long.mus", "plain.mid"}, dir.root);
    ASSERT_EQ(plain.status, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::vector<std::string> arguments = {"-v", "long.mus", "plain.mid"};
    std::vector<char*> argv = fixtures::argumentVector(SCORVERT_BINARY, arguments);
    pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(ends[1], 1);
        close(ends[0]);
        if (chdir(dir.root.c_str()) != 0) _exit(120);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills and the run meets EAGAIN
    std::string listing;
    char chunk[65536];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0) listing.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listing.size(), plain.output.size());
    EXPECT_TRUE(listing == plain.output) << "the listing differs";
}

struct ShownCase {
    const char* name;
    std::string given;  // the MUS name, or a lump's name when lump is set
    std::string shown;  // what the terminal shows of it
    bool lump = false;
};

void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

class ShownOnATerminal : public ::testing::TestWithParam<ShownCase> {};

// One rule for every name on a terminal: each control character, C1 ones
// in UTF-8 included, shows as one '?'; all other bytes as they are.
TEST_P(ShownOnATerminal, EachControlShowsAsOneQuestionMark) {
    const ShownCase& c = GetParam();
    fixtures::TempDir dir;
    std::string expected = "Error : Open File [" + c.shown + "] Failed [File not found].";
    std::vector<std::string> arguments = {c.given, "out.mid"};
    if (c.lump) {
        fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{c.given, fixtures::musFile({0x60})}}));
        ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
        expected = c.shown + " -> out/";
        arguments = {"t.wad", "out"};
    }
    fixtures::RunResult run = fixtures::runOnTerminal(arguments, dir.root);
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    for (char control : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(run.output.find(control), std::string::npos);
    EXPECT_EQ(run.output.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(run.output.find('\x9B'), std::string::npos);
}

// Each name of one line is shown whole, however the names before it were shown.
TEST(Names, EveryNameOfALineIsShownWhole) {
    fixtures::TempDir dir;
    for (const char* name : {"a\x01.mus", "b\x01.mus"}) fixtures::writeBytes(dir.path(name), fixtures::musFile({0x60}));
    fixtures::RunResult run = fixtures::runOnTerminal({"a\x01.mus", "b\x01.mus", "out/"}, dir.root);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"a?.mus -> out/a?.mid", "b?.mus -> out/b?.mid"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in " << run.output;
}

INSTANTIATE_TEST_SUITE_P(Names, ShownOnATerminal,
                         ::testing::Values(ShownCase{"EscapeSequence", "a\x1b[2Jb.mus", "a?[2Jb.mus"},
                                           ShownCase{"TitleSequence", "x\x1b]0;PWNED\x07.mus", "x?]0;PWNED?.mus"},
                                           ShownCase{"Delete", "a\x7f.mus", "a?.mus"},
                                           ShownCase{"ControlSequenceIntroducerOfC1",
                                                     "a\xC2\x9B"
                                                     "31mb.mus",
                                                     "a?31mb.mus"},
                                           ShownCase{"NextLineOfC1", "a\xC2\x85.mus", "a?.mus"},
                                           ShownCase{"FirstAndLastOfC1", "\xC2\x80\xC2\x9F.mus", "??.mus"},
                                           ShownCase{"LettersBeyondAsciiStay", "caf\xC3\xA9 \xC2\xA0.mus",
                                                     "caf\xC3\xA9 \xC2\xA0.mus"},
                                           ShownCase{"ALoneLeadByteStays", "a\xC2", "a\xC2"},
                                           // An 8-bit terminal takes 0x80 to 0x9F for C1 controls.
                                           ShownCase{"ControlSequenceIntroducerAlone",
                                                     "a\x9B"
                                                     "31mb.mus",
                                                     "a?31mb.mus"},
                                           ShownCase{"OperatingSystemCommandAlone",
                                                     "a\x9D"
                                                     "0;x\x9C.mus",
                                                     "a?0;x?.mus"},
                                           // U+0101 ends with the byte 0x81: one letter, no control.
                                           ShownCase{"LetterEndingInAByteOfTheC1Range", "\xC4\x81\xE2\x82\xAC.mus",
                                                     "\xC4\x81\xE2\x82\xAC.mus"},
                                           ShownCase{"LumpWithAnEscape", "\xC9T\x1B[2J", "\xC9T?[2J", true},
                                           ShownCase{"LumpWithADelete",
                                                     "D_\x7F"
                                                     "A",
                                                     "D_?A", true},
                                           ShownCase{"LumpWithAControlOfC1",
                                                     "D_\xC2\x9B"
                                                     "2J",
                                                     "D_?2J", true}),
                         [](const ::testing::TestParamInfo<ShownCase>& test) { return std::string(test.param.name); });

// Once a write finds the console's reader gone, the console is quiet: the
// run formats nothing more for it.
TEST(Console, AReaderThatHasGoneQuietsTheConsole) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    platform::setConsoleDescriptor(ends[1]);
    EXPECT_FALSE(platform::consoleQuiet());
    platform::consoleText("nobody reads this\n");
    platform::consoleFlush();
    EXPECT_TRUE(platform::consoleQuiet()) << "EPIPE must quiet the console";
    platform::setConsoleDescriptor(STDOUT_FILENO);
    EXPECT_FALSE(platform::consoleQuiet());
    sigaction(SIGPIPE, &previous, nullptr);
    close(ends[1]);
}

// Into a file or a pipe, a name is shown byte for byte.
TEST(Console, NamesIntoAPipeAreShownAsGiven) {
    fixtures::TempDir dir;
    const std::string name = "x\x1b]0;PWNED\x07\x7f.mus";
    fixtures::RunResult run = fixtures::runScorvert({name, "out.mid"}, dir.root);
    EXPECT_EQ(run.output,
              std::string(fixtures::bannerText) + "Error : Open File [" + name + "] Failed [File not found].\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
