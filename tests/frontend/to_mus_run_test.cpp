// -M through the real binary: a MIDI file made a MUS file in every form the
// other way has (one file, many into a folder, a lump, a WAD into a folder),
// what it prints, what it refuses; a round trip through both ways is a
// fixed point, and Freedoom's music keeps every note at its time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "scores.h"
#include "support/fixtures.h"
#include "support/wad_writer.h"

using fixtures::Bytes;

namespace {

std::string afterBanner(const std::string& output) {
    std::string banner = fixtures::bannerText;
    return output.compare(0, banner.size(), banner) == 0 ? output.substr(banner.size()) : "no banner: " + output;
}

bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// A quarter note of key 60 in a format 0 file at division 96.
const Bytes quarterNoteFile = {'M', 'T', 'h', 'd', 0,  0,    0,    6,  0,   0,    0,    1,  0,  96,   'M',  'T',  'r',
                               'k', 0,   0,   0,   12, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00};
// What -M makes of it.
const Bytes quarterNoteScore = {'M', 'U', 'S', 0x1A, 7, 0,    18,   0,   1,  0,    0,  0,   1,
                                0,   0,   0,   0,    0, 0x90, 0xBC, 100, 70, 0x00, 60, 0x60};

// A format 0 file at division 96 of one track's bytes.
Bytes formatZero(const Bytes& track) {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

class ToMusRun : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("a.mid"), quarterNoteFile);
        fixtures::writeBytes(dir.path("b.mid"), quarterNoteFile);
        fixtures::writeBytes(dir.path("junk.mid"), {'j', 'u', 'n', 'k', '!'});
    }
    fixtures::RunResult run(const std::vector<std::string>& arguments) {
        return fixtures::runScorvert(arguments, dir.root);
    }
    fixtures::TempDir dir;
};

const std::string quarterNoteFigures = "2 events on 1 channel, 25 bytes, timing within 0.0 ms.\n";

TEST_F(ToMusRun, OneFileIsConvertedWithItsLineAndItsFigures) {
    fixtures::RunResult result = run({"-M", "a.mid", "a.mus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(afterBanner(result.output), "a.mid -> a.mus\n" + quarterNoteFigures);
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mus")), quarterNoteScore);
    fixtures::RunResult quiet = run({"/m", "-Q", "a.mid", "again.mus"});
    EXPECT_EQ(quiet.output, "a.mid -> again.mus\n" + quarterNoteFigures) << "-Q quiets the banner alone";
}

// Many files into one folder, names taken across the run; a lump by name;
// a WAD into a folder: its MIDI lumps converted, its MUS lumps copied.
TEST_F(ToMusRun, EveryFormOfTheOtherWay) {
    std::filesystem::create_directory(dir.path("x"));
    fixtures::writeBytes(dir.path("x/a.mid"), quarterNoteFile);
    fixtures::RunResult many = run({"-M", "a.mid", "b.mid", "x/a.mid", "dir/"});
    EXPECT_EQ(many.status, 0);
    for (const char* name : {"dir/a.mus", "dir/b.mus", "dir/a-2.mus"})
        EXPECT_EQ(fixtures::readBytes(dir.path(name)), quarterNoteScore) << name;
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("t.wad"),
                         fixtures::wadFile({{"D_RUNNIN", quarterNoteFile}, {"D_SCORE", score}, {"TEXT", {'x'}}}));
    fixtures::RunResult lump = run({"-M", "t.wad:D_RUNNIN", "runnin.mus"});
    EXPECT_EQ(afterBanner(lump.output), "D_RUNNIN -> runnin.mus\n" + quarterNoteFigures);
    EXPECT_EQ(fixtures::readBytes(dir.path("runnin.mus")), quarterNoteScore);
    fixtures::RunResult copy = run({"-M", "t.wad:D_SCORE", "score.mus"});
    EXPECT_EQ(afterBanner(copy.output), "D_SCORE -> score.mus (MUS file, copied)\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("score.mus")), score);
    fixtures::RunResult wad = run({"-M", "t.wad", "music/"});
    EXPECT_EQ(wad.status, 0);
    EXPECT_EQ(afterBanner(wad.output), "D_RUNNIN -> music/d_runnin.mus\n" + quarterNoteFigures +
                                           "D_SCORE -> music/d_score.mus (MUS file, copied)\n1 converted, 1 copied.\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("music/d_runnin.mus")), quarterNoteScore);
    EXPECT_EQ(fixtures::readBytes(dir.path("music/d_score.mus")), score);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // after the banner
    int status;
    const char* kept;  // a file that must keep its bytes, or nullptr
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ToMusRefusal : public ToMusRun, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing is made at the name, not even an empty file, and what was there stays.
TEST_P(ToMusRefusal, MakesNothing) {
    const RefusalCase& c = GetParam();
    fixtures::writeBytes(dir.path("format2.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 0, 0, 96});
    fixtures::writeBytes(dir.path("cut.mid"), formatZero({0x00, 0x90, 60}));
    fixtures::writeBytes(dir.path("game.wad"), fixtures::wadFile({{"D_RUNNIN", quarterNoteFile}}));
    fixtures::writeBytes(dir.path("old.mid"), quarterNoteFile);
    Bytes kept = c.kept == nullptr ? Bytes{} : fixtures::readBytes(dir.path(c.kept));
    fixtures::RunResult result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(afterBanner(result.output), c.message);
    EXPECT_FALSE(exists(dir.path("out.mus")));
    if (c.kept != nullptr) {
        EXPECT_EQ(fixtures::readBytes(dir.path(c.kept)), kept);
    }
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ToMusRefusal,
    ::testing::Values(
        RefusalCase{"NoMidiFile",
                    {"-M", "junk.mid", "out.mus"},
                    "junk.mid -> out.mus\n\n\n>> INVALID HEADER INFORMATION IN MIDI FILE [junk.mid] <<\n"
                    ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n",
                    255,
                    nullptr},
        RefusalCase{"FormatTwo",
                    {"-M", "format2.mid", "out.mus"},
                    "format2.mid -> out.mus\nError : Read MIDI [format2.mid] Failed [Format 2].\n",
                    1,
                    nullptr},
        RefusalCase{"ADivisionGiven",
                    {"-M", "-T160", "a.mid", "out.mus"},
                    "Setting Tempo to : 160\n!!-T has no use with -M: a MIDI file carries its own division!!\n",
                    1,
                    nullptr},
        RefusalCase{"AMidiFileAtTheName",
                    {"-M", "a.mid", "old.mid"},
                    "a.mid -> old.mid\nError : Open File [old.mid] Failed [Would overwrite a MIDI file].\n",
                    1,
                    "old.mid"},
        RefusalCase{"ADamagedTrack",
                    {"-M", "cut.mid", "out.mus"},
                    "cut.mid -> out.mus\nError : Read MIDI [cut.mid] Failed [Event cut short].\n",
                    1,
                    nullptr},
        RefusalCase{"AWadAtTheName",
                    {"-M", "a.mid", "game.wad"},
                    "a.mid -> game.wad\nError : Open File [game.wad] Failed [Would overwrite a WAD file].\n",
                    1,
                    "game.wad"},
        RefusalCase{"TheInputItself",
                    {"-M", "a.mid", "a.mid"},
                    "a.mid -> a.mid\nError : Open File [a.mid] Failed [Same file as the MIDI file].\n",
                    1,
                    "a.mid"}),
    [](const ::testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.name); });

// The figures name what has no MUS form, by kind, and notes left sounding
// at the score's end; a track whose chunk runs past the file's end is read
// to the end, with a warning.
TEST_F(ToMusRun, TheFiguresNameWhatWasDroppedAndWhatStillSounds) {
    Bytes track = {0x00, 0xA0, 60, 10, 0x00, 0xB0, 2, 5, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x90, 60, 100};
    Bytes file = formatZero(track);
    file[21] = 40;  // the chunk's length runs past the file's end
    fixtures::writeBytes(dir.path("odd.mid"), file);
    fixtures::RunResult result = run({"-M", "odd.mid", "odd.mus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(afterBanner(result.output),
              "odd.mid -> odd.mus\nWarning : A track of [odd.mid] runs past the file's end: read to its end.\n"
              "1 event on 1 channel, 22 bytes, timing within 0.0 ms; dropped: 1 other controller, 1 key "
              "pressure, 1 meta event.\nWarning : 1 note still sounding at the score's end.\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("odd.mus")),
              (Bytes{'M', 'U', 'S', 0x1A, 4, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0xBC, 100, 0x60}));
}

// A file cut between its tracks holds fewer than its header names: what it
// holds is converted, with a warning.
TEST_F(ToMusRun, AFileCutBetweenItsTracksIsConvertedWithAWarning) {
    Bytes file = quarterNoteFile;
    file[11] = 3;  // three tracks named, one there
    fixtures::writeBytes(dir.path("cut.mid"), file);
    fixtures::RunResult result = run({"-M", "cut.mid", "cut.mus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        afterBanner(result.output),
        "cut.mid -> cut.mus\nWarning : [cut.mid] holds 1 of the 3 tracks its header names.\n" + quarterNoteFigures);
    EXPECT_EQ(fixtures::readBytes(dir.path("cut.mus")), quarterNoteScore);
}

// A run of many shows each song's lines when the song ends, not with the
// run's end: the first song's lines are there while the run waits on the
// second input, a FIFO nobody writes, and stay shown when a signal ends it.
TEST_F(ToMusRun, ARunOfManyShowsEachSongAsItEnds) {
    ASSERT_EQ(mkfifo(dir.path("fifo.mid").c_str(), 0644), 0);
    fixtures::BlockedRun blocked = fixtures::startBlockedRun(dir, {"-Q", "-M", "a.mid", "fifo.mid", "b.mid", "music/"});
    std::string shown;
    const std::string expected = "a.mid -> music/a.mus\n" + quarterNoteFigures;
    for (int waits = 0; waits < 100 && shown.find(expected) == std::string::npos; ++waits) {
        pollfd ready{blocked.listing, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char bytes[4096];
        ssize_t got = read(blocked.listing, bytes, sizeof bytes);
        if (got <= 0) break;
        shown.append(bytes, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(fixtures::interruptBlockedRun(blocked, SIGTERM), SIGTERM);
    EXPECT_EQ(fixtures::readBytes(dir.path("music/a.mus")), quarterNoteScore);
}

// -V lists the score written once, as a verbose run the other way lists
// a score: its header, then each event.
TEST_F(ToMusRun, VerboseListsTheScoreWrittenOnce) {
    fixtures::RunResult result = run({"-V", "-M", "a.mid", "a.mus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(afterBanner(result.output),
              "VERBOSE:ON\na.mid -> a.mus\nreading from file : a.mus\n(MUS header check ok)\n"
              "MUS Buf Size           : 7\nMUS Buf Offset         : 18\nNum of Primary Channels: 1\n"
              "Num of Patches Involved: 1\n"
              "RTQ:    0 DLY:    0 \u2502 CHANNEL: 0 \u2502 NOTE ON : 60  VELOCITY:100\n"
              "RTQ:   70 DLY:   70 \u2502 CHANNEL: 0 \u2502 NOTE OFF: 60\n"
              "RTQ:   70 DLY:    0 \u2502 ====== END OF TRACK ======\n" +
                  quarterNoteFigures);
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mus")), quarterNoteScore);
}

// The console is never written onto a MUS file a run into a folder may write.
TEST_F(ToMusRun, TheConsoleIsRefusedOntoAMusFileOfTheFolder) {
    std::filesystem::create_directory(dir.path("music"));
    fixtures::writeBytes(dir.path("music/a.mus"), quarterNoteScore);
    std::string script = "cd '" + dir.root +
                         "' && " SCORVERT_BINARY
                         " -M a.mid b.mid music/ 1<>music/a.mus 2>errors.txt </dev/null; echo $? > status";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    EXPECT_EQ(fixtures::readText(dir.path("errors.txt")),
              "Error : Open File [music/a.mus] Failed [Same file as the console output].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("music/a.mus")), quarterNoteScore);
    EXPECT_FALSE(exists(dir.path("music/b.mus")));
}

// A RIFF RMID file is a MIDI file: as an input, and as a name -M refuses to overwrite.
TEST_F(ToMusRun, ARiffMidiFileIsAMidiFile) {
    Bytes riff = {'R', 'I', 'F', 'F', 42, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 34, 0, 0, 0};
    riff.insert(riff.end(), quarterNoteFile.begin(), quarterNoteFile.end());
    fixtures::writeBytes(dir.path("song.rmi"), riff);
    fixtures::writeBytes(dir.path("other.rmi"), riff);
    fixtures::RunResult run1 = run({"-M", "song.rmi", "other.rmi"});
    EXPECT_EQ(run1.status, 1);
    EXPECT_EQ(afterBanner(run1.output),
              "song.rmi -> other.rmi\nError : Open File [other.rmi] Failed [Would overwrite a MIDI file].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("other.rmi")), riff);
    EXPECT_EQ(run({"-M", "song.rmi", "song.mus"}).status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("song.mus")), quarterNoteScore);
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_RMID", riff}}));
    fixtures::RunResult wad = run({"-M", "t.wad", "music/"});
    EXPECT_EQ(afterBanner(wad.output),
              "D_RMID -> music/d_rmid.mus\n" + quarterNoteFigures + "1 converted, 0 copied.\n");
}

// A rest longer than a MUS delay's 32 bits is refused, never wrapped.
TEST_F(ToMusRun, ARestPastTheDelaysRangeIsRefused) {
    Bytes track = {0x00, 0x90, 60, 64};
    for (int i = 0; i < 23; ++i) track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x01, 'x'});
    track.insert(track.end(), {0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    fixtures::writeBytes(dir.path("long.mid"), formatZero(track));
    fixtures::RunResult result = run({"-M", "long.mid", "out.mus"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(afterBanner(result.output),
              "long.mid -> out.mus\nError : Write MUS [out.mus] Failed [A rest of more than 4294967295 ticks].\n");
    EXPECT_FALSE(exists(dir.path("out.mus")));
}

// Esc halts a run of many between its songs: the song in hand is finished.
TEST_F(ToMusRun, EscHaltsARunOfManyBetweenSongs) {
    // Esc is pressed once the first song's file is there: a key waiting at
    // the start is discarded.
    static bool pressed;
    static std::string firstFile;
    pressed = false;
    firstFile = dir.path("music/a.mus");
    static const platform::Keyboard escape = {[] { return !pressed && exists(firstFile); },
                                              [] {
                                                  pressed = true;
                                                  return 27;
                                              }};
    fixtures::InProcessOptions options;
    options.keyboard = &escape;
    fixtures::RunResult result =
        fixtures::runInProcess({"-M", dir.path("a.mid"), dir.path("b.mid"), dir.path("music/")}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("[USER instigated Program HALT]"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("1 converted, 0 copied.\n"), std::string::npos) << result.output;
    EXPECT_EQ(fixtures::readBytes(dir.path("music/a.mus")), quarterNoteScore);
    EXPECT_FALSE(exists(dir.path("music/b.mus")));
}

// A listing under -M takes files as MIDI files, refuses what a run would,
// and gives the names of MUS files.
TEST_F(ToMusRun, AListingTakesFilesAsMidiFiles) {
    fixtures::RunResult listing = run({"-M", "-L", "a.mid", "b.mid"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "a.mid\tMIDI\t34\ta.mus\nb.mid\tMIDI\t34\tb.mus\n2 songs: 0 MUS, 2 MIDI.\n");
    fixtures::RunResult junk = run({"-M", "-L", "junk.mid"});
    EXPECT_EQ(junk.status, 255);
    EXPECT_NE(junk.output.find(">> INVALID HEADER INFORMATION IN MIDI FILE [junk.mid] <<"), std::string::npos);
}

// A score past 65535 bytes is refused before anything is made: 20000
// notes a tick apart, each with a volume byte of its own and a delay.
TEST_F(ToMusRun, AScoreTooLargeForTheFormatMakesNothing) {
    Bytes track;
    for (int i = 0; i < 20000; ++i)
        track.insert(track.end(),
                     {static_cast<std::uint8_t>(i == 0 ? 0 : 1), 0x90, 60, static_cast<std::uint8_t>(1 + i % 2)});
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    fixtures::writeBytes(dir.path("big.mid"), formatZero(track));
    fixtures::writeBytes(dir.path("out.mus"), quarterNoteScore);
    fixtures::RunResult result = run({"-M", "big.mid", "out.mus"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(afterBanner(result.output),
              "big.mid -> out.mus\nError : Write MUS [out.mus] Failed [Score of 80000 bytes, the most is 65535].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("out.mus")), quarterNoteScore) << "the file at the name was touched";
}

// ---- The round trip ------------------------------------------------------------

struct FixedPointCase {
    const char* name;
    Bytes score;
};

void PrintTo(const FixedPointCase& c, std::ostream* out) { *out << c.name; }

class RoundTrip : public ::testing::TestWithParam<FixedPointCase> {};

// A score at the game's speed, made MIDI, made MUS again and MIDI again,
// gives the first MIDI file byte for byte.
TEST_P(RoundTrip, IsAFixedPoint) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("s.mus"), GetParam().score);
    ASSERT_EQ(fixtures::runScorvert({"-Q", "-T160", "s.mus", "a.mid"}, dir.root).status, 0);
    ASSERT_EQ(fixtures::runScorvert({"-Q", "-M", "a.mid", "b.mus"}, dir.root).status, 0);
    ASSERT_EQ(fixtures::runScorvert({"-Q", "-T160", "b.mus", "c.mid"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("c.mid")), fixtures::readBytes(dir.path("a.mid")));
}

// Every event type on every channel, several channels at one time, long
// rests below the limit of the fixed tempo, one score end.
Bytes everyKind() {
    Bytes score;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        score.insert(score.end(),
                     {static_cast<std::uint8_t>(0x40 | channel), 0, static_cast<std::uint8_t>(channel * 7)});
        score.insert(score.end(), {static_cast<std::uint8_t>(0x10 | channel), static_cast<std::uint8_t>(0x80 | 40),
                                   static_cast<std::uint8_t>(60 + channel)});
        for (std::uint8_t controller = 1; controller <= 9; ++controller)
            score.insert(score.end(), {static_cast<std::uint8_t>(0x40 | channel), controller, 64});
        score.insert(score.end(),
                     {static_cast<std::uint8_t>(0xA0 | channel), static_cast<std::uint8_t>(channel * 16), 0x81, 0x10});
        score.insert(score.end(), {static_cast<std::uint8_t>(0x10 | channel), 41});
        score.insert(score.end(), {static_cast<std::uint8_t>(0x80 | channel), 40, 0x05});
        score.insert(score.end(), {static_cast<std::uint8_t>(0x00 | channel), 41});
        for (std::uint8_t system = 10; system <= 14; ++system)
            score.insert(score.end(), {static_cast<std::uint8_t>(0x30 | channel), system});
        score.insert(score.end(),
                     {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(0x80 | 50), 90, 0x88, 0x00});
        score.insert(score.end(), {static_cast<std::uint8_t>(0x00 | channel), 50});
    }
    score.push_back(0x60);
    return fixtures::musFile(score);
}

INSTANTIATE_TEST_SUITE_P(
    Scores, RoundTrip,
    ::testing::Values(FixedPointCase{"TheSampleTune", fixtures::readBytes(SCORVERT_SOURCE_DIR "/samples/sample.mus")},
                      FixedPointCase{"ALargeSong", scores::largeSong()},
                      FixedPointCase{"EveryKindOnEveryChannel", everyKind()}),
    [](const ::testing::TestParamInfo<FixedPointCase>& test) { return std::string(test.param.name); });

// Each note's time, by channel (when asked), key and on or off, as mido reads
// them: in seconds, or with "--ticks" in the ticks of its track.
std::map<std::string, std::vector<double>> noteTimes(const std::string& path, bool byChannel = true,
                                                     const std::string& option = "") {
    std::string command =
        "/usr/bin/python3 " SCORVERT_SOURCE_DIR "/tests/support/note_times.py " + option + " '" + path + "'";
    std::map<std::string, std::vector<double>> times;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return times;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        double seconds = 0;
        std::string channel, key, kind;
        fields >> seconds >> channel >> key >> kind;
        times[(byChannel ? channel + " " : "") + key + " " + kind].push_back(seconds);
    }
    pclose(pipe);
    return times;
}

// The largest distance between the times of the same notes, each list taken
// in order; fails where a note is missing on either side.
double largestDistance(std::map<std::string, std::vector<double>> before,
                       std::map<std::string, std::vector<double>> after, const std::string& song) {
    EXPECT_EQ(before.size(), after.size()) << song;
    double largest = 0;
    for (auto& [note, times] : before) {
        std::vector<double>& others = after[note];
        EXPECT_EQ(times.size(), others.size()) << song << " " << note;
        if (times.size() != others.size()) return 1e9;
        std::sort(times.begin(), times.end());
        std::sort(others.begin(), others.end());
        for (std::size_t i = 0; i < times.size(); ++i) largest = std::max(largest, std::fabs(times[i] - others[i]));
    }
    return largest;
}

// Freedoom's MIDI music made MUS: every written event within half a MUS
// tick of its time in the MIDI file, as each song's line says; and back at
// the game's speed, the same notes, each within that and the MIDI tick that
// the way back truncates to (2/3 of a tick at 160, 2.9 ms), to the last.
TEST(FreedoomRoundTrip, EveryNoteKeepsItsTime) {
    fixtures::TempDir dir;
    fixtures::RunResult made = fixtures::runScorvert({"-Q", "-M", SCORVERT_FREEDOOM_WAD, "mus/"}, dir.root);
    ASSERT_EQ(made.status, 0);
    unsigned figures = 0;
    for (std::size_t at = made.output.find("timing within "); at != std::string::npos;
         at = made.output.find("timing within ", at + 1)) {
        EXPECT_LE(std::stod(made.output.substr(at + 14)), 3.6) << made.output.substr(at, 40);
        ++figures;
    }
    EXPECT_EQ(figures, 35u);
    const double bound = 0.5 / 140 + 2.0 / 3 * 0.685714 / 160 + 0.0002;
    unsigned songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("mus"))) {
        std::string stem = entry.path().stem();
        ASSERT_EQ(fixtures::runScorvert({"-Q", "-T160", entry.path(), dir.path(stem + ".mid")}, dir.root).status, 0);
        fixtures::RunResult original = fixtures::runScorvert(
            {"-Q", std::string(SCORVERT_FREEDOOM_WAD) + ":" + stem, dir.path(stem + ".orig.mid")});
        ASSERT_EQ(original.status, 0) << stem;
        auto before = noteTimes(dir.path(stem + ".orig.mid"));
        ASSERT_FALSE(before.empty()) << stem;
        EXPECT_LE(largestDistance(before, noteTimes(dir.path(stem + ".mid")), stem), bound) << stem;
        ++songs;
    }
    EXPECT_EQ(songs, 35u);
}

// Another program's reader of MUS, wildmidi's (wildmidi -x makes a MUS file
// MIDI), hears in each MUS file that -M made of Freedoom's music the notes of
// the MIDI lump: the same keys played and released, each within half a MUS
// tick of its time, so that the MUS bytes mean to another reader what they
// mean to ours. wildmidi writes one MIDI tick a MUS tick, so its ticks are
// read, at 140 a second; it gives the MUS channels MIDI channels of its own
// choosing, so the notes are compared by key alone (the round trip above
// keeps the channels). The release of key 0 that carries a leading rest is
// the score's, not the lump's. wildmidi reads a MUS system event (all sounds
// or notes off, mono, poly, a reset of all controllers) as two data bytes
// where there is one, and misreads what follows, so a song with one is left
// out; of the 35 in Freedoom's WAD of 2024 one has (D_SHAWN), of the older
// WAD none.
TEST(FreedoomRoundTrip, AnotherProgramsReaderHearsTheSameNotes) {
    ASSERT_EQ(std::system("command -v wildmidi >/dev/null"), 0) << "wildmidi is missing (Debian's wildmidi)";
    fixtures::TempDir dir;
    ASSERT_EQ(fixtures::runScorvert({"-Q", "-M", SCORVERT_FREEDOOM_WAD, "mus/"}, dir.root).status, 0);
    unsigned songs = 0, compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("mus"))) {
        std::string stem = entry.path().stem();
        ASSERT_EQ(
            fixtures::runScorvert({"-Q", std::string(SCORVERT_FREEDOOM_WAD) + ":" + stem, dir.path(stem + ".orig.mid")})
                .status,
            0)
            << stem;
        auto before = noteTimes(dir.path(stem + ".orig.mid"), false, "--system");
        ASSERT_FALSE(before.empty()) << stem;
        ++songs;
        if (std::any_of(before.begin(), before.end(), [](const auto& note) { return note.first.ends_with(" system"); }))
            continue;
        std::string read = dir.path(stem + ".wildmidi.mid");
        std::string command = "wildmidi -x '" + read + "' '" + entry.path().string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto after = noteTimes(read, false, "--ticks");
        for (auto& [note, times] : after) {
            for (double& time : times) time /= 140;
        }
        std::vector<double>& releasesOfKey0 = after["0 off"];
        if (releasesOfKey0.size() == before["0 off"].size() + 1 && releasesOfKey0.front() == 0)
            releasesOfKey0.erase(releasesOfKey0.begin());
        if (releasesOfKey0.empty()) after.erase("0 off");
        if (before["0 off"].empty()) before.erase("0 off");
        EXPECT_LE(largestDistance(before, after, stem), 0.5 / 140 + 0.0001) << stem;
        ++compared;
    }
    EXPECT_EQ(songs, 35u);
    EXPECT_GE(compared, 34u);
}

}  // namespace
