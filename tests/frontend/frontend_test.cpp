// The program as users meet it: the command line, its messages and exit
// statuses, and the failures of opening, writing and positioning files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/song.h"
#include "support/fixtures.h"
#include "support/midi_bytes.h"

using fixtures::bannerText;
using fixtures::Bytes;
using fixtures::helpText;

namespace {

// Printed when fewer than two file names are given, ahead of the line that shows which names were
// understood.
const std::string missingName = "!!Missing a filename!!\n";

// One command line with the text after the banner, the exit status and the division it must lead
// to.
struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string expectedAfterBanner;
    int status;
    int division;  // of out.mid, or -1 when it must not exist
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public ::testing::TestWithParam<ScanCase> {
protected:
    // The score is a lone end event, the shortest that converts, so the output depends on the
    // options and not on the music.
    void SetUp() override { fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x60})); }
    fixtures::TempDir dir;
};

// Compares the whole output, so a missing or additional line fails the case. Standard error must
// stay empty even when the program refuses to run, since its messages go to standard output.
TEST_P(CommandLine, PrintsAndEndsAsExpected) {
    const ScanCase& scan = GetParam();
    fixtures::RunResult run = fixtures::runScorvert(scan.arguments, dir.root);
    EXPECT_EQ(run.output, bannerText + scan.expectedAfterBanner);
    EXPECT_EQ(run.status, scan.status);
    EXPECT_EQ(run.errors, "");
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    if (scan.division < 0) {
        EXPECT_NE(access(dir.path("out.mid").c_str(), F_OK), 0) << "no file may be opened";
    } else {
        // A MIDI header chunk takes 14 bytes, and the length has to be known before bytes 12 and
        // 13 are read.
        ASSERT_GE(midi.size(), 14u);
        // The division is stored high byte first: a tempo of 1234 is 0x04 0xD2, and 4 * 256 + 210
        // = 1234.
        EXPECT_EQ(midi[12] * 256 + midi[13], scan.division);
    }
    EXPECT_NE(access(dir.path("third.mid").c_str(), F_OK), 0) << "a third name must be ignored";
}

// Held as a std::string so that the cases can join it to plain literals with +.
const std::string help = helpText;
const std::string done = fixtures::progressText();

// The order of refusals shows in the cases: help wins over everything, then missing names, then
// the tempo's range. A tempo is echoed as soon as it is read, so the echo stands even in runs that
// are refused. Only its low sixteen bits count: 65632 - 65536 = 96 is accepted, while -1 becomes
// 65535 and is refused. The limit is 32767 because the top bit of a MIDI division marks SMPTE
// time.
INSTANTIATE_TEST_SUITE_P(
    Scan, CommandLine,
    ::testing::Values(
        ScanCase{"NoParameters", {}, "!!Not enough parameters!!\n" + help, 1, -1},
        ScanCase{"QuestionMark", {"-?"}, help, 1, -1}, ScanCase{"UpperH", {"-H"}, help, 1, -1},
        ScanCase{"LowerH", {"-h"}, help, 1, -1}, ScanCase{"SlashQuestionMark", {"/?"}, help, 1, -1},
        ScanCase{"HelpAfterBothNames", {"a.mus", "out.mid", "-?"}, help, 1, -1},
        ScanCase{"OneName", {"a.mus"}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"UnknownOptionIsNoName", {"-X", "a.mus"}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"LoneDashIsIgnored", {"-", "a.mus"}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"LoneSlashIsIgnored", {"/", "a.mus"}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        // An empty parameter names nothing, before or after a name.
        ScanCase{"EmptyMidiName", {"a.mus", ""}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"EmptyMusName", {"", "a.mus"}, missingName + "MUS:[a.mus]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"OptionsOnly", {"-V"}, "VERBOSE:ON\n" + missingName + "MUS:[]  MIDI:[]\n" + help, 1, -1},
        ScanCase{"ConvertsWithDefaultDivision", {"a.mus", "out.mid"}, done, 0, 96},
        ScanCase{"ThirdNameIgnored", {"a.mus", "out.mid", "third.mid"}, done, 0, 96},
        ScanCase{"OptionsBetweenNames", {"a.mus", "-t160", "out.mid"}, "Setting Tempo to : 160" + done, 0, 160},
        ScanCase{"SlashTempo", {"/T45", "a.mus", "out.mid"}, "Setting Tempo to : 45" + done, 0, 45},
        ScanCase{"LeadingZeros", {"-T007", "a.mus", "out.mid"}, "Setting Tempo to : 7" + done, 0, 7},
        ScanCase{"FourDigits", {"-T1234", "a.mus", "out.mid"}, "Setting Tempo to : 1234" + done, 0, 1234},
        ScanCase{"DigitsThenLetters", {"-T12ab", "a.mus", "out.mid"}, "Setting Tempo to : 12" + done, 0, 12},
        ScanCase{"LaterTempoWins",
                 {"-T50", "-T70", "a.mus", "out.mid"},
                 "Setting Tempo to : 50Setting Tempo to : 70" + done,
                 0,
                 70},
        ScanCase{"LargestTempo", {"-T32767", "a.mus", "out.mid"}, "Setting Tempo to : 32767" + done, 0, 32767},
        ScanCase{"LowSixteenBitsKept", {"-T65632", "a.mus", "out.mid"}, "Setting Tempo to : 96" + done, 0, 96},
        ScanCase{"EmptyTempoRefused",
                 {"-T", "a.mus", "out.mid"},
                 "Setting Tempo to : 0\n!!Invalid tempo 0: use a number from 1 to 32767!!\n" + help,
                 1,
                 -1},
        ScanCase{"SmpteRangeRefused",
                 {"-T32768", "a.mus", "out.mid"},
                 "Setting Tempo to : 32768\n!!Invalid tempo 32768: use a number from 1 to 32767!!\n" + help,
                 1,
                 -1},
        ScanCase{"NegativeRefused",
                 {"-T-1", "a.mus", "out.mid"},
                 "Setting Tempo to : 65535\n!!Invalid tempo 65535: use a number from 1 to 32767!!\n" + help,
                 1,
                 -1},
        ScanCase{"HelpWinsOverBadTempo", {"-T0", "a.mus", "out.mid", "-h"}, "Setting Tempo to : 0" + help, 1, -1},
        ScanCase{"BadTempoBeforeMissingName",
                 {"-T0", "a.mus"},
                 "Setting Tempo to : 0" + missingName + "MUS:[a.mus]  MIDI:[]\n" + help,
                 1,
                 -1},
        ScanCase{"VerboseTwice",
                 {"-V", "/v", "a.mus", "out.mid"},
                 "VERBOSE:ON\nVERBOSE:ON\nreading from file : a.mus\n(MUS header check ok)\n"
                 "MUS Buf Size           : 1\nMUS Buf Offset         : 16\nNum of Primary Channels: 1\n"
                 "Num of Patches Involved: 0\n-=- Preparing Blank MIDI header.\n"
                 "MUS Patches are not used in MIDI files.\nIgnoring Patches.\nPatches used in MUS ...\n" +
                     [] {
                         // Built by a lambda called on the spot, since the verbose report repeats
                         // for all sixteen channel passes. The end event is the first of the
                         // score, so each pass shows zero times and stops there. Giving the option
                         // twice doubles its echo but not the report.
                         std::string passes;
                         for (int p = 1; p <= 16; ++p) {
                             passes += "-=- Track Scan #" + std::to_string(p) + " of 16 -=-\n";
                             passes += "RTQ:    0 DLY:    0 │ ====== END OF TRACK ======\n";
                         }
                         return passes;
                     }(),
                 0,
                 96},
        ScanCase{"SlashOptionIgnored", {"/X", "a.mus", "out.mid"}, done, 0, 96}),
    [](const ::testing::TestParamInfo<ScanCase>& test) { return std::string(test.param.name); });

// ---- The conventions of a Unix command line --------------------------------------

struct UnixCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;  // the whole console text
    int status;
    int division;  // of the MIDI file named last, or -1 when none may be made
};

void PrintTo(const UnixCase& c, std::ostream* out) { *out << c.name; }

class UnixCommandLine : public ::testing::TestWithParam<UnixCase> {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x60}));
        // A score whose name starts with a dash can be given only after "--"; before it, the name
        // would be read as an option.
        fixtures::writeBytes(dir.path("-dash.mus"), fixtures::musFile({0x60}));
    }
    fixtures::TempDir dir;
};

TEST_P(UnixCommandLine, AnswersAsScriptsExpect) {
    const UnixCase& c = GetParam();
    fixtures::RunResult run = fixtures::runScorvert(c.arguments, dir.root);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, "");
    // Each case must put the MIDI name last, and it may not be empty, since its last character is
    // examined next.
    std::string midiName = c.arguments.back();
    // For a folder the check ends here: the division is not looked at, and the expected output
    // already lists the files made.
    if (midiName.back() == '/') return;  // a folder, whose files the output names
    if (c.division < 0) {
        EXPECT_NE(access(dir.path(midiName).c_str(), F_OK), 0) << "no file may be made";
    } else {
        Bytes midi = fixtures::readBytes(dir.path(midiName));
        ASSERT_GE(midi.size(), 14u);
        EXPECT_EQ(midi[12] * 256 + midi[13], c.division);
    }
}

// --help and --version answer alone, wherever they stand before a "--": the -T160 in front of
// --version is not even echoed. Other long options are refused when the scan reaches them, so an
// earlier tempo echo stays. After "--" even --help is a file name. Quiet drops the banner and the
// echoes but keeps errors, and a conversion into a folder still prints its list and totals.
INSTANTIATE_TEST_SUITE_P(
    Options, UnixCommandLine,
    ::testing::Values(
        UnixCase{"Help",
                 {"--help", "a.mus", "out.mid"},
                 fixtures::readText(SCORVERT_SOURCE_DIR "/tests/frontend/usage.txt"),
                 0,
                 -1},
        UnixCase{"Version", {"-T160", "--version", "a.mus", "out.mid"}, "scorvert " SCORVERT_VERSION "\n", 0, -1},
        UnixCase{"AnotherLongOption",
                 {"--tempo=160", "a.mus", "out.mid"},
                 bannerText + std::string("!!Unknown option --tempo=160: see --help!!\n"),
                 1,
                 -1},
        UnixCase{"ALongOptionAfterTheTempo",
                 {"-T160", "--verbose", "a.mus", "out.mid"},
                 bannerText + std::string("Setting Tempo to : 160\n!!Unknown option --verbose: see --help!!\n"),
                 1,
                 -1},
        UnixCase{"DoubleDashEndsTheOptions",
                 {"-T160", "--", "-dash.mus", "dash.mid"},
                 bannerText + std::string("Setting Tempo to : 160") + fixtures::progressText(),
                 0,
                 160},
        UnixCase{"AfterTheDoubleDashALongOptionIsAName",
                 {"--", "--help", "out.mid"},
                 bannerText + std::string("Error : Open File [--help] Failed [File not found].\n"),
                 1,
                 -1},
        UnixCase{"Quiet", {"-Q", "-T160", "a.mus", "out.mid"}, "", 0, 160},
        UnixCase{"QuietKeepsTheErrors",
                 {"-q", "missing.mus", "out.mid"},
                 "Error : Open File [missing.mus] Failed [File not found].\n",
                 1,
                 -1},
        UnixCase{"QuietKeepsTheUsageErrors",
                 {"-Q", "-T0", "a.mus", "out.mid"},
                 "!!Invalid tempo 0: use a number from 1 to 32767!!\n" + std::string(helpText),
                 1,
                 -1},
        UnixCase{"QuietIntoAFolder",
                 {"-Q", "a.mus", "--", "-dash.mus", "out/"},
                 "a.mus -> out/a.mid\n-dash.mus -> out/-dash.mid\n2 converted, 0 copied.\n",
                 0,
                 -1}),
    [](const ::testing::TestParamInfo<UnixCase>& test) { return std::string(test.param.name); });

// Gives each test its own temporary folder, which is also the one the program runs in, so bare
// names in the arguments and path() mean the same files.
class Run : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return dir.path(name); }
    fixtures::RunResult run(const std::vector<std::string>& arguments) {
        return fixtures::runScorvert(arguments, dir.root);
    }
    // Takes the message as everything printed after the banner, so a second message or a stray
    // progress line fails too. Status 1 is for files and usage; a rejected MUS header ends with
    // 255 and has to be passed in.
    void expectFailure(const fixtures::RunResult& result, const std::string& message, int status = 1) {
        EXPECT_EQ(result.output, bannerText + message);
        EXPECT_EQ(result.status, status);
    }
    fixtures::TempDir dir;
};

// Runs that fail on the way to the MIDI file, each with its one message.
enum class Setup { Nothing, Score, ScoreAndFolder, ScoreAndFolderInFolder, ScoreAndFifo, ShortScore };

// What to put in the folder beforehand, the command line and how the run must end.
struct FailureCase {
    const char* name;
    Setup setup;
    std::vector<std::string> arguments;
    std::string message;
    int status;
    // False demands that out.mid does not exist afterwards; true demands nothing.
    bool midiFileMade;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RunFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    fixtures::TempDir dir;
};

TEST_P(RunFailure, EndsWithItsMessage) {
    const FailureCase& c = GetParam();
    // Every setup has a valid a.mus except Nothing, which leaves the folder empty, and ShortScore,
    // which writes its own below.
    if (c.setup != Setup::Nothing && c.setup != Setup::ShortScore)
        fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x60}));
    // Two bytes, so the file ends inside the four-byte signature.
    if (c.setup == Setup::ShortScore) fixtures::writeBytes(dir.path("a.mus"), {'M', 'U'});
    if (c.setup == Setup::ScoreAndFolder || c.setup == Setup::ScoreAndFolderInFolder) {
        ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
    }
    if (c.setup == Setup::ScoreAndFolderInFolder) {
        // The outer folder has to exist by now. This one occupies the very name that the program
        // derives from a.mus, so opening the MIDI file fails.
        ASSERT_EQ(mkdir(dir.path("folder/a.mid").c_str(), 0755), 0);
    }
    if (c.setup == Setup::ScoreAndFifo) {
        // A FIFO can be opened but not positioned, which brings out the seek error.
        ASSERT_EQ(mkfifo(dir.path("out.mid").c_str(), 0644), 0);
    }
    fixtures::RunResult run = fixtures::runScorvert(c.arguments, dir.root);
    EXPECT_EQ(run.output, bannerText + c.message);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, "");
    if (!c.midiFileMade) {
        EXPECT_NE(access(dir.path("out.mid").c_str(), F_OK), 0) << "no MIDI file may be made";
    }
}

// Names a.mus, so it fits only the cases that convert that file.
const std::string invalidHeader =
    "\n\n>> INVALID HEADER INFORMATION IN MUS FILE [a.mus] <<\n>> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n";

// The cases also pin the order of work: a MUS file that can't be opened leaves no MIDI file, while
// one with a bad header is refused after the MIDI file was made. Errors without a text of their
// own appear by number: on Linux 28 is a full device, which /dev/full reports on every write, and
// 29 is an illegal seek. The FIFO case expects out.mid because the setup itself put it there.
INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailure,
    ::testing::Values(
        FailureCase{"MissingMusFile",
                    Setup::Nothing,
                    {"missing.mus", "out.mid"},
                    "Error : Open File [missing.mus] Failed [File not found].\n",
                    1,
                    false},
        FailureCase{"MidiFileInMissingFolder",
                    Setup::Score,
                    {"a.mus", "nowhere/out.mid"},
                    "Error : Open File [nowhere/out.mid] Failed [File not found].\n",
                    1,
                    false},
        // A name that ends with '/' asks for a folder, made only where its parent is.
        FailureCase{"MidiFolderThatIsNotThere",
                    Setup::Score,
                    {"a.mus", "nowhere/out.mid/"},
                    "Error : Open File [nowhere/out.mid/] Failed [File not found].\n",
                    1,
                    false},
        FailureCase{"MidiFolderThatIsAFile",
                    Setup::Score,
                    {"a.mus", "a.mus/"},
                    "Error : Open File [a.mus/] Failed [Path not found].\n",
                    1,
                    false},
        FailureCase{"MidiNameUnderAFile",
                    Setup::Score,
                    {"a.mus", "a.mus/out.mid"},
                    "Error : Open File [a.mus/out.mid] Failed [Path not found].\n",
                    1,
                    false},
        FailureCase{"MusNameIsAFolder",
                    Setup::ScoreAndFolder,
                    {"folder", "out.mid"},
                    "Error : Open File [folder] Failed [Permission denied].\n",
                    1,
                    false},
        // A folder as the MIDI name gets the file named after the MUS file.
        FailureCase{"MidiFileInTheFolderIsAFolder",
                    Setup::ScoreAndFolderInFolder,
                    {"a.mus", "folder"},
                    "a.mus -> folder/a.mid\nError : Open File [folder/a.mid] Failed [Permission denied].\n",
                    1,
                    false},
        FailureCase{"FullDeviceAsMidiFile",
                    Setup::Score,
                    {"a.mus", "/dev/full"},
                    "Error : Write Failed [<<Unknown Error # 28>>].\n",
                    1,
                    false},
        FailureCase{"FifoAsMidiFileIsRefusedAtThePosition",
                    Setup::ScoreAndFifo,
                    {"a.mus", "out.mid"},
                    "Error : Seek Failed [<<Unknown Error # 29>>].\n",
                    1,
                    true},
        FailureCase{"ShortFileIsRejected", Setup::ShortScore, {"a.mus", "out.mid"}, invalidHeader, 255, true}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.name); });

TEST_F(Run, BannerAndHelpAreExact) {
    fixtures::RunResult result = run({"-?"});
    EXPECT_EQ(result.output, std::string(bannerText) + helpText);
}

// Opening the MIDI file for writing would empty the score if both names meant one file. The name
// is tried plain, with "./", as an absolute path and as a hard link; the last shows that comparing
// path texts is not enough.
TEST_F(Run, SameFileForBothNamesLeavesTheScoreAlone) {
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(path("a.mus"), score);
    ASSERT_EQ(link(path("a.mus").c_str(), path("linked.mus").c_str()), 0);
    for (const std::string& other :
         {std::string("a.mus"), std::string("./a.mus"), path("a.mus"), std::string("linked.mus")}) {
        expectFailure(run({"a.mus", other}), "Error : Open File [" + other + "] Failed [Same file as the MUS file].\n");
        // Checked after every attempt, so the name that did the damage is known.
        EXPECT_EQ(fixtures::readBytes(path("a.mus")), score);
    }
}

TEST_F(Run, RejectedHeaderLeavesAnEmptyMidiFile) {
    Bytes bad = fixtures::musFile({0x60});
    // The signature ends in 0x1A; changing this one byte is enough to have the header rejected.
    bad[3] = 0x1B;
    fixtures::writeBytes(path("bad.mus"), bad);
    const std::string lines =
        "\n\n>> INVALID HEADER INFORMATION IN MUS FILE [bad.mus] <<\n"
        ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n";
    expectFailure(run({"bad.mus", "out.mid"}), lines, 255);
    EXPECT_EQ(fixtures::readBytes(path("out.mid")).size(), 0u);
    // An empty file has to be there, not just no bytes, so existence is asked for separately.
    EXPECT_EQ(access(path("out.mid").c_str(), F_OK), 0);
    // Verbose adds the line about reading, printed before the header is judged, but not the line
    // that reports the check as passed.
    expectFailure(run({"-v", "bad.mus", "out.mid"}), "VERBOSE:ON\nreading from file : bad.mus\n" + lines, 255);
    EXPECT_EQ(fixtures::readBytes(path("out.mid")).size(), 0u);
}

// A '/' can also start an option, so a leading slash alone doesn't decide; these paths have a
// second one and count as names.
TEST_F(Run, AbsolutePathsAreFileNames) {
    fixtures::writeBytes(path("a.mus"), fixtures::musFile({0x60}));
    fixtures::RunResult result = run({path("a.mus"), path("out.mid")});
    EXPECT_EQ(result.status, 0);
    // The 14-byte header and the information track make up the whole file, so a score with nothing
    // but an end event adds no channel track.
    EXPECT_EQ(fixtures::readBytes(path("out.mid")).size(),
              14u + fixtures::infoTrackChunk(fixtures::readBytes(path("out.mid"))).size());
    // /dev/null has a second '/': it is read as the MUS file, and has no header.
    expectFailure(run({"/dev/null", "out.mid"}),
                  "\n\n>> INVALID HEADER INFORMATION IN MUS FILE [/dev/null] <<\n"
                  ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n",
                  255);
}

TEST_F(Run, SlashNameOfSomethingThatExistsIsAFileName) {
    // Something directly under the root that exists is a name, not an option.
    struct stat status {};
    // The test depends on /tmp being there, for otherwise the argument would be read as an option
    // T.
    ASSERT_EQ(stat("/tmp", &status), 0);
    fixtures::writeBytes(path("a.mus"), fixtures::musFile({0x60}));
    expectFailure(run({"/tmp", "out.mid"}), "Error : Open File [/tmp] Failed [Permission denied].\n");
    // ...and one that does not exist is an option letter (here T).
    EXPECT_EQ(run({"/Tmpnothere", "a.mus", "out.mid"}).output.substr(std::string(bannerText).size(), 20),
              "Setting Tempo to : 0");
}

// Linux allows 255 bytes in a file name. The 204 characters of longName fit, so its failure is a
// plain missing file until the file is written below. The 304 of tooLong do not, and error 36 says
// so, which shows that the name reached the system uncut.
TEST_F(Run, LongNamesAreTakenWhole) {
    std::string longName = std::string(200, 'n') + ".mus";
    expectFailure(run({longName, "out.mid"}), "Error : Open File [" + longName + "] Failed [File not found].\n");
    std::string tooLong = std::string(300, 'n') + ".mus";
    expectFailure(run({tooLong, "out.mid"}), "Error : Open File [" + tooLong + "] Failed [<<Unknown Error # 36>>].\n");
    fixtures::writeBytes(path(longName), fixtures::musFile({0x60}));
    std::string longMidi = std::string(200, 'm') + ".mid";
    EXPECT_EQ(run({longName, longMidi}).status, 0);
    EXPECT_GT(fixtures::readBytes(path(longMidi)).size(), 14u);
}

// Only the signature is present and the remaining header fields are cut off, yet the file is
// accepted, unlike the two-byte one above. The result declares one track at the default division
// of 96 and holds no channel track.
TEST_F(Run, HeaderOnlyFileConvertsToTheInformationTrack) {
    fixtures::writeBytes(path("short.mus"), {'M', 'U', 'S', 0x1A});
    fixtures::RunResult result = run({"short.mus", "out.mid"});
    EXPECT_EQ(result.status, 0);
    Bytes midi = fixtures::readBytes(path("out.mid"));
    Bytes header = fixtures::midiHeader(1, 96);
    ASSERT_GE(midi.size(), 14u);
    EXPECT_EQ(Bytes(midi.begin(), midi.begin() + 14), header);
    EXPECT_TRUE(fixtures::afterInfoTrack(midi).empty());
}

// The verbose report is the longest text the program prints, and it too belongs on standard
// output.
TEST_F(Run, NothingOnStandardError) {
    fixtures::writeBytes(path("a.mus"), fixtures::musFile({0x60}));
    fixtures::RunResult result = run({"-v", "a.mus", "out.mid"});
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace

namespace {

// The installed program links libc alone: no C++ run-time library, so
// that the distribution's security updates reach all it uses.
TEST(Binary, NeedsLibcAlone) {
    // A sanitizer build needs more libraries by design, so the list below would not hold for it.
    if (fixtures::sanitizerBuild) GTEST_SKIP() << "the sanitizers' run-time is linked in";
    std::FILE* pipe = popen("readelf -d " SCORVERT_BINARY " 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // Keeps the text from the last '[' to the end of the line, as in "[libc.so.6]" and its
        // line break. The entries are joined, so any further library makes the string longer and
        // fails the comparison.
        if (std::strstr(line, "(NEEDED)") != nullptr) needed += std::strrchr(line, '[');
    }
    pclose(pipe);
    EXPECT_EQ(needed, "[libc.so.6]\n");
}

// Compares byte for byte, so a change to the generator calls for a new samples/sample.mus in the
// same step.
TEST(SampleTune, GeneratorMakesTheBundledFile) {
    fixtures::TempDir dir;
    std::string command = std::string(MAKE_SAMPLE_BINARY) + " " + dir.path("sample.mus");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("sample.mus")),
              fixtures::readBytes(SCORVERT_SOURCE_DIR "/samples/sample.mus"));
}

TEST(SampleTune, ConvertsToThreeInstrumentTracks) {
    fixtures::TempDir dir;
    fixtures::RunResult run =
        fixtures::runScorvert({SCORVERT_SOURCE_DIR "/samples/sample.mus", dir.path("sample.mid")}, dir.root);
    EXPECT_EQ(run.status, 0);
    // The closing text is exactly 12 characters long, line breaks included.
    EXPECT_EQ(run.output.substr(run.output.size() - 12), "\n\nall done!\n");
    std::string listing = fixtures::midoListing(dir.path("sample.mid"));
    // Searching backwards from position 0 can match only at the start, so this tests the first
    // line. Four tracks are the information track and three instruments.
    EXPECT_EQ(listing.rfind("format=1 division=96 tracks=4\n", 0), 0u) << listing;
    // The columns are track, tick, message and channel; mido counts channels from 0.
    EXPECT_NE(listing.find("1 0 program_change 0 program=73"), std::string::npos);
    EXPECT_NE(listing.find("1 0 note_on 0 note=72 velocity=100"), std::string::npos);
    EXPECT_NE(listing.find("2 0 program_change 1 program=33"), std::string::npos);
    EXPECT_NE(listing.find("3 0 note_on 9 note=36 velocity=70"), std::string::npos) << "drums on MIDI channel 9";
    // mido gives the bend relative to the centre: a MUS bend byte of 160 is 160 * 64 - 8192 =
    // 2048.
    EXPECT_NE(listing.find("pitchwheel 0 pitch=2048"), std::string::npos);
}

}  // namespace

namespace {

// Bad inputs that still convert, or are refused, as the README's table says.
class BadInput : public ::testing::Test {
protected:
    // Writes the bytes as in.mus and converts them to out.mid, with any options placed ahead of
    // the names. The list is taken by value because the names are appended to it.
    fixtures::RunResult convert(const Bytes& mus, std::vector<std::string> options = {}) {
        fixtures::writeBytes(dir.path("in.mus"), mus);
        options.push_back("in.mus");
        options.push_back("out.mid");
        return fixtures::runScorvert(options, dir.root);
    }
    // What follows the header and the information track in the last conversion, so convert has to
    // run first.
    Bytes channelTracks() { return fixtures::afterInfoTrack(fixtures::readBytes(dir.path("out.mid"))); }
    fixtures::TempDir dir;
};

// The last line of the rejection, which names no file and so serves for any input.
const std::string rejected = ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n";

// The MIDI file is made before the header is read, so it remains, with nothing in it.
TEST_F(BadInput, EmptyFileIsRejected) {
    fixtures::RunResult run = convert({});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.output.substr(run.output.size() - rejected.size()), rejected);
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mid")).size(), 0u);
}

TEST_F(BadInput, OffsetInsideTheHeaderReadsTheHeaderAsScore) {
    // The score starts at byte 4: the size field 02 00 is a release on channel 2.
    fixtures::RunResult run = convert(fixtures::musHeader(2, 4, {1, 0, 7, 0}), {"-v"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Patches used in MUS ...\n-=- Track Scan #1 of 16 -=-\n"), std::string::npos)
        << "no patch area, no entries";
    // Delta 0, then note 0 released on channel 2. Without a volume byte the velocity is the
    // starting 127, 0x7F. The two score bytes contain no end event, so the score ends with its
    // size and the track still gets its end mark.
    EXPECT_EQ(channelTracks(), fixtures::trackChunk({0x00, 0x82, 0x00, 0x7F, 0x00, 0xFF, 0x2F, 0x00}));
}

// The header claims 100 entries but the area has five bytes, enough for two. Numbers are shown one
// higher than stored: 0x1D 0x00 appears as 30:1, and 0x05 0x01 0x07 as 6:8. The listing then stops
// and the first pass begins, without reading score bytes as patches.
TEST_F(BadInput, PatchCountPastTheAreaShowsWhatFits) {
    fixtures::RunResult run =
        convert(fixtures::musFile({0x60}, {0x1D, 0x00, 0x05, 0x01, 0x07}, {1, 0, 100, 0}), {"-v"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("Patches used in MUS ...\n    30:1     \n     6:8     \n-=- Track Scan #1"),
              std::string::npos);
}

TEST_F(BadInput, RandomBytes) {
    std::uint32_t state = 12345;
    // A generator with a fixed start value, so a failure can be repeated. The unsigned state wraps
    // at 32 bits by rule, and bits 16 to 23 are used because the low bits of such a generator
    // repeat after short periods.
    auto next = [&] { return static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16); };
    Bytes noise(3000);
    for (std::uint8_t& b : noise) b = next();
    // Makes sure that the signature is wrong, whatever the noise happens to begin with.
    noise[0] = 'X';
    EXPECT_EQ(convert(noise).status, 255);
    Bytes score(3000);
    for (std::uint8_t& b : score) b = next();
    // Behind a valid header any bytes are a score: unknown events or a missing end must not stop
    // the conversion.
    EXPECT_EQ(convert(fixtures::musFile(score)).status, 0);
    // The result is judged twice, by the fixtures' own check of the file's structure and by mido.
    EXPECT_EQ(fixtures::midiFileFault(fixtures::readBytes(dir.path("out.mid"))), "");
    EXPECT_EQ(fixtures::midoListing(dir.path("out.mid")).find("error"), std::string::npos);
}

// No count of songs wraps, however the names came to be given: past the
// limit there is no room for one song more.
TEST(GivenNames, NoRoomOnceMoreNamesThanTheLimitAreGiven) {
    // The count of given names outlives a call and is shared by the whole process, so it is reset
    // before it is measured.
    frontend::forgetGivenNames();
    char name[64];
    // One name more than the limit of 65536. The same base name is asked for each time, so the
    // number in the last name shows that the count went past 65535 and 65536 without starting
    // again.
    for (int i = 0; i < 65537; ++i) frontend::giveFileName(name, sizeof name, "", "d_x", 3);
    EXPECT_STREQ(name, "d_x-65537.mid");
    // With 65537 names given, a subtraction from the limit that wrapped would report plenty of
    // room.
    EXPECT_FALSE(frontend::roomForSongs(1));
    // Starts from zero for the two checks at the limit itself, 65536 songs and one more, and
    // leaves no names behind for a later test.
    frontend::forgetGivenNames();
    EXPECT_TRUE(frontend::roomForSongs(65536));
    EXPECT_FALSE(frontend::roomForSongs(65537));
}

}  // namespace
