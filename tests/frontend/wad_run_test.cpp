// Music straight from WAD files, as users meet it: one lump by name, a
// folder as the MIDI name, and a whole WAD into a folder, each checked
// against single runs of the same bytes as loose files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "scores.h"
#include "support/fixtures.h"
#include "support/wad_writer.h"

using fixtures::bannerText;
using fixtures::Bytes;
using fixtures::Lump;

namespace {

std::string afterBanner(const std::string& output) {
    std::string banner = bannerText;
    return output.compare(0, banner.size(), banner) == 0 ? output.substr(banner.size()) : "no banner: " + output;
}

Bytes sampleScore() { return fixtures::readBytes(SCORVERT_SOURCE_DIR "/samples/sample.mus"); }

Bytes midiLump(std::size_t length) {
    Bytes bytes = {'M', 'T', 'h', 'd'};
    for (std::size_t i = bytes.size(); i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    return bytes;
}

// A single run of a loose file: its console text after the banner, its
// MIDI bytes and its status. The file gets the name the messages show.
struct SingleRun {
    std::string console;
    Bytes midi;
    int status = -1;
};

class WadRun : public ::testing::Test {
public:
    void SetUp() override {
        std::filesystem::create_directory(dir.path("out"));
        std::filesystem::create_directory(reference.path("out"));
    }
    fixtures::RunResult run(const std::vector<std::string>& arguments) {
        return fixtures::runScorvert(arguments, dir.root);
    }
    // The same bytes as a loose file named musName (a ':' in it is just a
    // character of a real file's name), converted by a single run.
    SingleRun single(const std::string& musName, const Bytes& bytes, std::vector<std::string> options = {}) {
        fixtures::writeBytes(reference.path(musName), bytes);
        options.push_back(musName);
        options.push_back("single.mid");
        fixtures::RunResult result = fixtures::runScorvert(options, reference.root);
        SingleRun single{afterBanner(result.output), fixtures::readBytes(reference.path("single.mid")), result.status};
        std::filesystem::remove(reference.path(musName));
        std::filesystem::remove(reference.path("single.mid"));
        return single;
    }
    fixtures::TempDir dir;
    fixtures::TempDir reference;
};

// ---- One lump by name ---------------------------------------------------------

TEST_F(WadRun, OneLumpConvertsAsTheSameBytesInAFile) {
    Bytes song = sampleScore();
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_E1M1", {1, 2, 3, 4}}, {"D_RUNNIN", song}}));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-v"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"t.wad:D_RUNNIN", "runnin.mid"});
        fixtures::RunResult result = run(arguments);
        SingleRun expected = single("t.wad:D_RUNNIN", song, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(afterBanner(result.output), expected.console);
        EXPECT_EQ(fixtures::readBytes(dir.path("runnin.mid")), expected.midi);
    }
    // Any case, and the lump's name names the file in a folder.
    EXPECT_EQ(run({"t.wad:d_RunNin", "out"}).status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("out/d_runnin.mid")), fixtures::readBytes(dir.path("runnin.mid")));
}

TEST_F(WadRun, ALumpCutShortReadsAsZerosNotAsTheNextLump) {
    // The header says 100 score bytes; the lump holds four of them, and the
    // bytes after it in the WAD are not zeros.
    Bytes cut = fixtures::musHeader(100, 16);
    cut.insert(cut.end(), {0x10, 0x3C, 0x00, 0x3C});
    Bytes noise(200, 0x91);
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_CUT", cut}, {"NOISE", noise}}));
    fixtures::RunResult result = run({"t.wad:D_CUT", "cut.mid"});
    SingleRun expected = single("cut.mus", cut);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("cut.mid")), expected.midi);
    // And a patch list and score that start past the lump's end read as zeros too.
    Bytes past = fixtures::musHeader(4, 300, {1, 0, 2, 0});
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_PAST", past}, {"NOISE", noise}}));
    result = run({"-v", "t.wad:D_PAST", "past.mid"});
    SingleRun expectedPast = single("t.wad:D_PAST", past, {"-v"});
    EXPECT_EQ(afterBanner(result.output), expectedPast.console);
    EXPECT_EQ(fixtures::readBytes(dir.path("past.mid")), expectedPast.midi);
}

TEST_F(WadRun, LumpFailures) {
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x60});
    Bytes wad = fixtures::wadFile({{"D_RUNNIN", song}, {"D_TEXT", {'t', 'e', 'x', 't', '!'}}});
    fixtures::writeBytes(dir.path("t.wad"), wad);
    struct Failure {
        std::vector<std::string> arguments;
        std::string message;
        int status;
        const char* midiName;  // the MIDI file, which must then be empty; nullptr: it must not exist
    };
    for (const Failure& failure : {
             Failure{
                 {"t.wad:D_NOPE", "x.mid"}, "Error : Open File [t.wad:D_NOPE] Failed [File not found].\n", 1, nullptr},
             Failure{{"t.wad:D_RUNNINX", "x.mid"},
                     "Error : Open File [t.wad:D_RUNNINX] Failed [File not found].\n",
                     1,
                     nullptr},
             Failure{{"t.wad:", "x.mid"}, "Error : Open File [t.wad:] Failed [File not found].\n", 1, nullptr},
             Failure{{"t.wad:D_RUNNIN", "t.wad"},
                     "Error : Open File [t.wad] Failed [Same file as the MUS file].\n",
                     1,
                     nullptr},
             Failure{{"./t.wad:D_RUNNIN", "out/../t.wad"},
                     "Error : Open File [out/../t.wad] Failed [Same file as the MUS file].\n",
                     1,
                     nullptr},
             Failure{{"t.wad:D_TEXT", "x.mid"},
                     "\n\n>> INVALID HEADER INFORMATION IN MUS FILE [t.wad:D_TEXT] <<\n"
                     ">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n",
                     255,
                     "x.mid"},
             Failure{{"t.wad", "x.mid"},
                     "Error : Read WAD [t.wad] Failed [Name a folder, or one lump as WAD:LUMP].\n",
                     1,
                     nullptr},
             // Not a WAD before the ':': the name is a file name, as before.
             Failure{
                 {"out:D_RUNNIN", "x.mid"}, "Error : Open File [out:D_RUNNIN] Failed [File not found].\n", 1, nullptr},
         }) {
        std::filesystem::remove(dir.path("x.mid"));
        fixtures::RunResult result = run(failure.arguments);
        EXPECT_EQ(result.output, bannerText + failure.message);
        EXPECT_EQ(result.status, failure.status);
        if (failure.midiName == nullptr) {
            EXPECT_NE(access(dir.path("x.mid").c_str(), F_OK), 0) << failure.arguments[0];
        } else {
            EXPECT_EQ(fixtures::readBytes(dir.path(failure.midiName)).size(), 0u);
        }
    }
    EXPECT_EQ(fixtures::readBytes(dir.path("t.wad")), wad) << "the WAD is never written";
}

TEST_F(WadRun, ANameWithAColonThatIsARealFileIsThatFile) {
    Bytes inWad = fixtures::musFile({0x10, 0x3C, 0x60});
    Bytes loose = fixtures::musFile({0x11, 0x40, 0x60});
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_X", inWad}}));
    fixtures::writeBytes(dir.path("t.wad:D_X"), loose);
    EXPECT_EQ(run({"-v", "t.wad:D_X", "x.mid"}).output, bannerText + single("t.wad:D_X", loose, {"-v"}).console);
    EXPECT_EQ(fixtures::readBytes(dir.path("x.mid")), single("a.mus", loose).midi);
}

// ---- A folder as the MIDI name ----------------------------------------------

TEST_F(WadRun, AFolderGetsAFileNamedAfterTheMusFile) {
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x60});
    std::filesystem::create_directory(dir.path("x"));
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_RUNNIN", song}}));
    struct Naming {
        std::string musName;
        std::string folder;
        std::string file;  // what the run writes
        std::string line;  // the line that names it
    };
    for (const Naming& naming : {
             Naming{"x/Song.MUS", "out", "out/Song.mid", "x/Song.MUS -> out/Song.mid"},
             Naming{"song", "out/", "out/song.mid", "song -> out/song.mid"},
             Naming{"a.b.mus", "out", "out/a.b.mid", "a.b.mus -> out/a.b.mid"},
             Naming{".hidden", "out", "out/.hidden.mid", ".hidden -> out/.hidden.mid"},
             Naming{"dot.", "out", "out/dot.mid", "dot. -> out/dot.mid"},
             Naming{"x/Song.MUS", ".", "Song.mid", "x/Song.MUS -> ./Song.mid"},
             Naming{"x/Song.MUS", "./", "Song.mid", "x/Song.MUS -> ./Song.mid"},
             Naming{dir.path("x/Song.MUS"), dir.path("out"), "out/Song.mid",
                    dir.path("x/Song.MUS") + " -> " + dir.path("out/Song.mid")},
             Naming{"t.wad:D_RUNNIN", "out", "out/d_runnin.mid", "D_RUNNIN -> out/d_runnin.mid"},
             Naming{"t.wad:d_runnin", "out/", "out/d_runnin.mid", "D_RUNNIN -> out/d_runnin.mid"},
         }) {
        if (naming.musName.find(':') == std::string::npos)
            fixtures::writeBytes(naming.musName[0] == '/' ? naming.musName : dir.path(naming.musName), song);
        std::filesystem::remove(dir.path(naming.file));
        fixtures::RunResult result = run({naming.musName, naming.folder});
        EXPECT_EQ(result.status, 0) << naming.musName;
        EXPECT_EQ(afterBanner(result.output), naming.line + "\n" + single("a.mus", song).console) << naming.musName;
        EXPECT_EQ(fixtures::readBytes(dir.path(naming.file)), single("a.mus", song).midi) << naming.musName;
    }
}

TEST_F(WadRun, TheFileInTheFolderPassesEveryGuard) {
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("song.mus"), song);
    // Another score where the file would go.
    fixtures::writeBytes(dir.path("out/song.mid"), song);
    // The line that names the file comes first, then the guard's message.
    EXPECT_EQ(run({"song.mus", "out"}).output,
              bannerText + std::string("song.mus -> out/song.mid\n"
                                       "Error : Open File [out/song.mid] Failed [Would overwrite a MUS file].\n"));
    EXPECT_EQ(fixtures::readBytes(dir.path("out/song.mid")), song);
    // The score itself where the file would go.
    fixtures::writeBytes(dir.path("song.mid"), song);
    EXPECT_EQ(run({"song.mid", "."}).output,
              bannerText + std::string("song.mid -> ./song.mid\n"
                                       "Error : Open File [./song.mid] Failed [Same file as the MUS file].\n"));
    // A folder where the file would go.
    std::filesystem::create_directory(dir.path("out/a.mid"));
    fixtures::writeBytes(dir.path("a.mus"), song);
    fixtures::RunResult result = run({"a.mus", "out"});
    EXPECT_EQ(result.output, bannerText + std::string("a.mus -> out/a.mid\n"
                                                      "Error : Open File [out/a.mid] Failed [Permission denied].\n"));
    EXPECT_EQ(result.status, 1);
}

TEST_F(WadRun, AFileNameTooLongForTheHostFailsAsItsOpenWould) {
    // A folder whose name is near the longest path, and a long MUS name.
    std::string folder = ".";
    while (folder.size() < 3900) {
        folder += '/';
        folder.append(200, 'f');
        ASSERT_TRUE(std::filesystem::create_directory(dir.path(folder)));
    }
    std::string musName = std::string(200, 's') + ".mus";
    fixtures::writeBytes(dir.path(musName), fixtures::musFile({0x60}));
    fixtures::RunResult result = run({musName, folder});
    EXPECT_EQ(result.output, bannerText + ("Error : Open File [" + folder + "/" + std::string(200, 's') +
                                           ".mid] Failed [<<Unknown Error # 36>>].\n"));
    EXPECT_EQ(result.status, 1);
}

// ---- A whole WAD into a folder --------------------------------------------------

struct Song {
    std::string lump;
    Bytes bytes;
    std::string file;  // in the folder; empty for a lump that is passed over
    bool copied;
};

// What the folder run must print after the banner and the lines of its
// options (optionLines), and the files it must write: each song as a
// single run of its lump in a file named as the messages show it.
std::string expectedBatch(WadRun& test, const std::vector<Song>& songs, const std::vector<std::string>& options,
                          const std::string& optionLines, std::vector<Bytes>& files) {
    std::string console = optionLines;
    unsigned converted = 0, copied = 0;
    for (const Song& song : songs) {
        if (song.file.empty()) continue;
        // The tempo text leaves its line open: the first song's line starts a new one.
        if (!console.empty() && console.back() != '\n') console += "\n";
        console += song.lump + " -> out/" + song.file + (song.copied ? " (MIDI file, copied)\n" : "\n");
        if (song.copied) {
            files.push_back(song.bytes);
            ++copied;
            continue;
        }
        // The loose file has the name the messages show, where a file can.
        bool fileName = song.lump.find('/') == std::string::npos;
        SingleRun alone = test.single(fileName ? "t.wad:" + song.lump : "song.mus", song.bytes, options);
        EXPECT_EQ(alone.console.substr(0, optionLines.size()), optionLines);
        console += alone.console.substr(optionLines.size());
        files.push_back(alone.midi);
        ++converted;
    }
    return console + std::to_string(converted) + " converted, " + std::to_string(copied) + " copied.\n";
}

void expectBatch(WadRun& test, const std::vector<Song>& songs, const std::vector<std::string>& options,
                 const std::string& optionLines) {
    std::vector<Lump> lumps;
    for (const Song& song : songs) lumps.push_back({song.lump, song.bytes});
    fixtures::writeBytes(test.dir.path("t.wad"), fixtures::wadFile(lumps));
    std::filesystem::remove_all(test.dir.path("out"));
    std::filesystem::create_directory(test.dir.path("out"));
    std::vector<Bytes> files;
    std::string console = expectedBatch(test, songs, options, optionLines, files);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"t.wad", "out"});
    fixtures::RunResult result = test.run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(afterBanner(result.output), console);
    std::size_t written = 0;
    for (const Song& song : songs) {
        if (song.file.empty()) continue;
        EXPECT_EQ(fixtures::readBytes(test.dir.path("out/" + song.file)), files[written]) << song.file;
        ++written;
    }
    std::size_t inFolder = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(test.dir.path("out")))
        ++inFolder;
    EXPECT_EQ(inFolder, written) << "no other file, no subfolder";
}

TEST_F(WadRun, EveryLumpOfTheFolderRunIsWhatASingleRunWrites) {
    std::vector<Song> songs = {
        {"D_DENSE", scores::denseScore(), "d_dense.mid", false},
        {"PLAYPAL", Bytes(768, 0x2A), "", false},
        {"D_DELAYS", scores::longDelays(), "d_delays.mid", false},
        {"D_INTRO", midiLump(10000), "d_intro.mid", true},  // copied in pieces
        {"D_SONG", scores::largeSong(), "d_song.mid", false},
        {"D_NONE", {}, "", false},  // its offset is where D_SAMPLE's bytes start
        {"D_SAMPLE", sampleScore(), "d_sample.mid", false},
        {"D_EMPTY", {}, "", false},
    };
    expectBatch(*this, songs, {}, "");
    expectBatch(*this, songs, {"-T140"}, "Setting Tempo to : 140");
}

TEST_F(WadRun, TheVerboseFolderRunListsEachSongAsASingleRun) {
    Bytes small = fixtures::musFile({0x10, 0x3C, 0x81, 0x05, 0x00, 0x3C, 0x60}, {0x1D, 0x00}, {1, 0, 1, 0});
    expectBatch(*this,
                {{"D_SAMPLE", sampleScore(), "d_sample.mid", false},
                 {"D_MIDI", midiLump(100), "d_midi.mid", true},
                 {"D_SMALL", small, "d_small.mid", false}},
                {"-v"}, "VERBOSE:ON\n");
}

TEST_F(WadRun, NothingOfOneSongReachesTheNext) {
    // The first song sets channel 0's volume and uses channels 0 to 2; the
    // second plays channel 0 without a volume and is shorter.
    Bytes loud = fixtures::musFile({0x10, 0xBC, 0x32, 0x91, 0x3C, 0x05, 0x12, 0x40, 0x00, 0x3C, 0x60});
    Bytes plain = fixtures::musFile({0x10, 0x3C, 0x60});
    expectBatch(*this,
                {{"D_LOUD", loud, "d_loud.mid", false},
                 {"D_PLAIN", plain, "d_plain.mid", false},
                 {"D_LOUD2", loud, "d_loud2.mid", false}},
                {}, "");
}

TEST_F(WadRun, LumpNamesBecomeFileNamesInsideTheFolder) {
    Bytes a = fixtures::musFile({0x10, 0x3C, 0x60});
    Bytes b = fixtures::musFile({0x11, 0x3D, 0x60});
    Bytes c = fixtures::musFile({0x12, 0x3E, 0x60});
    expectBatch(*this,
                {
                    {"D_X", c, "", false},  // the later d_x replaces it
                    {"A/B", a, "a_b.mid", false},
                    {"A B", b, "a_b-2.mid", false},
                    {"../UP", c, "___up.mid", false},
                    {"A_B-2", a, "a_b-2-2.mid", false},  // its own name was given already
                    {"d_x", b, "d_x.mid", false},
                    {"D_X-2", a, "d_x-2.mid", false},
                    {"D_X-3", c, "d_x-3.mid", false},
                    {"D.X", b, "d_x-4.mid", false},  // past every suffix given as a name
                    {"A.B", c, "a_b-3.mid", false},
                    {"D_RUNNIN", c, "d_runnin.mid", false},
                    {"TEXT", {'t', 'e', 'x', 't'}, "", false},
                },
                {}, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path("up.mid")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("___up.mid")));
}

TEST_F(WadRun, NamesWithOtherBytesAreShownAndWrittenSafely) {
    Bytes a = fixtures::musFile({0x10, 0x3C, 0x60});
    std::vector<Lump> lumps = {{"\xC9T\x1B[2J", a}, {"D_RUNNIN", midiLump(20)}};
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile(lumps));
    fixtures::RunResult result = run({"t.wad", "out"});
    EXPECT_EQ(result.status, 0);
    // Shown as any name is: byte for byte into a pipe (a terminal shows '?'
    // for each control, ShownOnATerminal.*), and safe as a file name.
    EXPECT_EQ(afterBanner(result.output), "\xC9T\x1B[2J -> out/_t__2j.mid\n" + single("a.mus", a).console +
                                              "D_RUNNIN -> out/d_runnin.mid (MIDI file, copied)\n"
                                              "1 converted, 1 copied.\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("out/_t__2j.mid")), single("a.mus", a).midi);
}

TEST_F(WadRun, TheWadCannotBeOverwrittenFromTheFolderRun) {
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x60});
    Bytes wad = fixtures::wadFile({{"D_A", song}, {"D_RUNNIN", song}});
    fixtures::writeBytes(dir.path("out/d_runnin.mid"), wad);
    fixtures::RunResult result = run({"out/d_runnin.mid", "out"});
    EXPECT_EQ(afterBanner(result.output),
              "D_A -> out/d_a.mid\n" + single("a.mus", song).console +
                  "D_RUNNIN -> out/d_runnin.mid\n"
                  "Error : Open File [out/d_runnin.mid] Failed [Same file as the MUS file].\n"
                  "1 converted, 0 copied, 1 failed.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fixtures::readBytes(dir.path("out/d_runnin.mid")), wad);
    EXPECT_EQ(fixtures::readBytes(dir.path("out/d_a.mid")), single("a.mus", song).midi) << "finished files stay";
}

// ---- Many inputs into one folder ------------------------------------------------

// A song a run into one folder must give: the line's source, the file as
// the line shows it, and the bytes it converts or copies.
struct FolderSong {
    std::string source;
    std::string file;
    Bytes bytes;
    bool copied = false;
};

struct IntoFolderCase {
    const char* name;
    std::vector<std::string> arguments;  // options, inputs, and the folder last
    std::string optionLines;
    std::vector<FolderSong> songs;
};

void PrintTo(const IntoFolderCase& c, std::ostream* out) { *out << c.name; }

const Bytes scoreA = fixtures::musFile({0x10, 0x3C, 0x60});
const Bytes scoreB = fixtures::musFile({0x11, 0x40, 0x81, 0x40, 0x10, 0x60});
const Bytes scoreC = fixtures::musFile({0x12, 0x44, 0x82, 0x44, 0x7F, 0x30, 0x60});
const Bytes midiD = midiLump(300);

class IntoOneFolder : public WadRun, public ::testing::WithParamInterface<IntoFolderCase> {
protected:
    void SetUp() override {
        WadRun::SetUp();
        std::filesystem::create_directory(dir.path("x"));
        std::filesystem::create_directory(dir.path("y"));
        fixtures::writeBytes(dir.path("x/a.mus"), scoreA);
        fixtures::writeBytes(dir.path("y/a.mus"), scoreB);
        fixtures::writeBytes(dir.path("song.mus"), scoreC);
        fixtures::writeBytes(dir.path("one.wad"), fixtures::wadFile({{"D_A", scoreC}, {"D_MIDI", midiD}}));
        fixtures::writeBytes(dir.path("two.wad"), fixtures::wadFile({{"D_A", scoreA}, {"D_B", scoreB}}));
    }
};

// Each song as a single run of its bytes would write it, every name taken
// across the whole run, the banner once and one count line.
TEST_P(IntoOneFolder, EachSongIsWhatASingleRunWrites) {
    const IntoFolderCase& c = GetParam();
    std::vector<std::string> options;
    for (const std::string& argument : c.arguments)
        if (argument[0] == '-') options.push_back(argument);
    std::string console = c.optionLines;
    unsigned converted = 0, copied = 0;
    for (const FolderSong& song : c.songs) {
        if (!console.empty() && console.back() != '\n') console += "\n";
        console += song.source + " -> " + song.file + (song.copied ? " (MIDI file, copied)\n" : "\n");
        if (!song.copied) console += single("a.mus", song.bytes, options).console.substr(c.optionLines.size());
        ++(song.copied ? copied : converted);
    }
    console += std::to_string(converted) + " converted, " + std::to_string(copied) + " copied.\n";
    fixtures::RunResult result = run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(afterBanner(result.output), console);
    std::string folder = c.arguments.back();
    for (const FolderSong& song : c.songs) {
        Bytes expected = song.copied ? song.bytes : single("a.mus", song.bytes, options).midi;
        EXPECT_EQ(fixtures::readBytes(dir.path(song.file)), expected) << song.file;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path(folder)), {})),
              c.songs.size())
        << "no other file";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, IntoOneFolder,
    ::testing::Values(IntoFolderCase{"AWadAlone",
                                     {"one.wad", "out"},
                                     "",
                                     {{"D_A", "out/d_a.mid", scoreC}, {"D_MIDI", "out/d_midi.mid", midiD, true}}},
                      IntoFolderCase{"ScoresOfTwoFoldersWithOneBaseName",
                                     {"x/a.mus", "y/a.mus", "out"},
                                     "",
                                     {{"x/a.mus", "out/a.mid", scoreA}, {"y/a.mus", "out/a-2.mid", scoreB}}},
                      // Over several WADs each line names the WAD a song came from.
                      IntoFolderCase{"TwoWads",
                                     {"one.wad", "two.wad", "out/"},
                                     "",
                                     {{"one.wad:D_A", "out/d_a.mid", scoreC},
                                      {"one.wad:D_MIDI", "out/d_midi.mid", midiD, true},
                                      {"two.wad:D_A", "out/d_a-2.mid", scoreA},
                                      {"two.wad:D_B", "out/d_b.mid", scoreB}}},
                      IntoFolderCase{"ALumpAndAScoreAtTheGamesSpeed",
                                     {"-T160", "two.wad:d_b", "song.mus", "out"},
                                     "Setting Tempo to : 160",
                                     {{"D_B", "out/d_b.mid", scoreB}, {"song.mus", "out/song.mid", scoreC}}},
                      IntoFolderCase{"EveryKindOfInputInAFolderMade",
                                     {"x/a.mus", "one.wad", "one.wad:D_MIDI", "y/a.mus", "made/"},
                                     "",
                                     {{"x/a.mus", "made/a.mid", scoreA},
                                      {"D_A", "made/d_a.mid", scoreC},
                                      {"D_MIDI", "made/d_midi.mid", midiD, true},
                                      {"D_MIDI", "made/d_midi-2.mid", midiD, true},
                                      {"y/a.mus", "made/a-2.mid", scoreB}}}),
    [](const ::testing::TestParamInfo<IntoFolderCase>& test) { return std::string(test.param.name); });

// A run of many inputs with some that fail: the songs and what they leave.
struct BatchCase {
    const char* name;
    std::vector<std::string> inputs;    // into out/
    std::vector<std::string> messages;  // each in the console text, in this order
    std::vector<std::string> made;      // the files in out/ afterwards
    std::string countLine;              // the last line
    int status;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

// The names of the files a folder holds, in order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class BatchOfMany : public WadRun, public ::testing::WithParamInterface<BatchCase> {};

// A song that fails gets its message and leaves nothing at its file name
// (no empty file either); the next song follows; the count line adds the
// failures and the status is the first failure's.
TEST_P(BatchOfMany, GoesOnPastAFailedSong) {
    const BatchCase& c = GetParam();
    std::filesystem::create_directory(dir.path("x"));
    std::filesystem::create_directory(dir.path("y"));
    fixtures::writeBytes(dir.path("x/a.mus"), scoreA);
    fixtures::writeBytes(dir.path("y/a.mus"), scoreB);
    fixtures::writeBytes(dir.path("junk.mus"), {'n', 'o', 'p', 'e'});
    fixtures::writeBytes(dir.path("b.mus"), scoreB);
    fixtures::writeBytes(dir.path("out/b.mid"), scoreC);  // a score where b.mus's file would go
    fixtures::writeBytes(dir.path("bad.wad"), {'P', 'W', 'A', 'D', 9, 0, 0, 0, 12, 0, 0, 0});
    fixtures::writeBytes(dir.path("one.wad"),
                         fixtures::wadFile({{"D_A", scoreC}, {"D_TEXT", {'t', 'e', 'x', 't'}}, {"D_MIDI", midiD}}));
    std::vector<std::string> arguments = c.inputs;
    arguments.push_back("out");
    fixtures::RunResult result = run(arguments);
    EXPECT_EQ(result.status, c.status);
    std::size_t at = 0;
    for (const std::string& message : c.messages) {
        std::size_t found = result.output.find(message, at);
        EXPECT_NE(found, std::string::npos) << message << "\nin\n" << result.output;
        if (found != std::string::npos) at = found + message.size();
    }
    ASSERT_GE(result.output.size(), c.countLine.size());
    EXPECT_EQ(result.output.substr(result.output.size() - c.countLine.size()), c.countLine);
    std::vector<std::string> made = namesIn(dir.path("out"));
    std::vector<std::string> expected = c.made;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
    EXPECT_EQ(fixtures::readBytes(dir.path("out/b.mid")), scoreC) << "the refused file was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchOfMany,
    ::testing::Values(
        BatchCase{"AJunkFile",
                  {"x/a.mus", "junk.mus", "y/a.mus"},
                  {"x/a.mus -> out/a.mid\n", "junk.mus -> out/junk.mid\n",
                   ">> INVALID HEADER INFORMATION IN MUS FILE [junk.mus] <<\n", "y/a.mus -> out/a-2.mid\n"},
                  {"a.mid", "a-2.mid", "b.mid"},
                  "\n2 converted, 0 copied, 1 failed.\n",
                  255},
        BatchCase{"AMissingFile",
                  {"x/a.mus", "nowhere.mus", "y/a.mus"},
                  {"Error : Open File [nowhere.mus] Failed [File not found].\n", "y/a.mus -> out/a-2.mid\n"},
                  {"a.mid", "a-2.mid", "b.mid"},
                  "\n2 converted, 0 copied, 1 failed.\n",
                  1},
        BatchCase{"ARefusedName",
                  {"x/a.mus", "b.mus", "y/a.mus"},
                  {"b.mus -> out/b.mid\nError : Open File [out/b.mid] Failed [Would overwrite a MUS file].\n",
                   "y/a.mus -> out/a-2.mid\n"},
                  {"a.mid", "a-2.mid", "b.mid"},
                  "\n2 converted, 0 copied, 1 failed.\n",
                  1},
        BatchCase{"ADamagedWad",
                  {"x/a.mus", "bad.wad", "y/a.mus"},
                  {"Error : Read WAD [bad.wad] Failed [Damaged directory].\n", "y/a.mus -> out/a-2.mid\n"},
                  {"a.mid", "a-2.mid", "b.mid"},
                  "\n2 converted, 0 copied, 1 failed.\n",
                  1},
        BatchCase{"ALumpThatIsNoScore",
                  {"one.wad:D_TEXT", "one.wad"},
                  {">> INVALID HEADER INFORMATION IN MUS FILE [one.wad:D_TEXT] <<\n", "D_A -> out/d_a.mid\n",
                   "D_MIDI -> out/d_midi.mid (MIDI file, copied)\n"},
                  {"d_a.mid", "d_midi.mid", "b.mid"},
                  "\n1 converted, 1 copied, 1 failed.\n",
                  255},
        BatchCase{
            "TheFirstFailureGivesTheStatus",
            {"nowhere.mus", "junk.mus", "x/a.mus"},
            {"Error : Open File [nowhere.mus] Failed [File not found].\n", "[junk.mus] <<\n", "x/a.mus -> out/a.mid\n"},
            {"a.mid", "b.mid"},
            "\n1 converted, 0 copied, 2 failed.\n",
            1},
        BatchCase{
            "NoneFailed", {"x/a.mus", "y/a.mus"}, {}, {"a.mid", "a-2.mid", "b.mid"}, "\n2 converted, 0 copied.\n", 0},
        // Every message begins on a line of its own, the tempo's line ended first.
        BatchCase{"AMessageAfterTheTempo",
                  {"-T160", "bad.wad", "x/a.mus"},
                  {"Setting Tempo to : 160\nError : Read WAD [bad.wad] Failed [Damaged directory].\n"},
                  {"a.mid", "b.mid"},
                  "\n1 converted, 0 copied, 1 failed.\n",
                  1}),
    [](const ::testing::TestParamInfo<BatchCase>& test) { return std::string(test.param.name); });

// A full disk ends the run at once: the songs after it are not begun, and
// no count line follows the message.
TEST_F(IntoOneFolder, AFullDiskEndsTheRun) {
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a small file system";
    fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
    std::string script =
        "cd '" + dir.root +
        "' && mkdir full && unshare -rm sh -c 'mount -t tmpfs -o size=16k none full && " SCORVERT_BINARY
        " x/a.mus long.mus y/a.mus full > console.txt; echo $? > status; ls full > made.txt'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    std::string console = fixtures::readText(dir.path("console.txt"));
    const std::string tail = "Error : Write Failed [<<Unknown Error # 28>>].\n";
    ASSERT_GE(console.size(), tail.size()) << console;
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_EQ(console.find("y/a.mus"), std::string::npos) << "a song after the full disk was begun";
    EXPECT_EQ(fixtures::readText(dir.path("made.txt")), "a.mid\n");
}

// As a shell's pattern gives them: more names than a run keeps in place.
TEST_F(IntoOneFolder, EveryScoreAPatternNamesIsConverted) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 40; ++i) {
        arguments.push_back("s" + std::to_string(i) + ".mus");
        fixtures::writeBytes(dir.path(arguments.back()), i % 2 == 0 ? scoreA : scoreB);
    }
    arguments.push_back("many/");
    fixtures::RunResult result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("s39.mus -> many/s39.mid\n"), std::string::npos);
    EXPECT_NE(result.output.find("40 converted, 0 copied.\n"), std::string::npos);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(fixtures::readBytes(dir.path("many/s" + std::to_string(i) + ".mid")),
                  single("a.mus", i % 2 == 0 ? scoreA : scoreB).midi)
            << i;
}

// Many more names than the first few: one given early stays taken as more come.
TEST_F(IntoOneFolder, ANameGivenEarlyStaysTakenAsTheRunGrows) {
    std::filesystem::create_directory(dir.path("a"));
    std::filesystem::create_directory(dir.path("b"));
    std::vector<std::string> arguments;
    for (int i = 0; i < 64; ++i) {
        arguments.push_back("a/s" + std::to_string(i) + ".mus");
        fixtures::writeBytes(dir.path(arguments.back()), scoreA);
    }
    arguments.insert(arguments.end(), {"b/s63.mus", "many/"});
    fixtures::writeBytes(dir.path("b/s63.mus"), scoreB);
    fixtures::RunResult result = run(arguments);
    EXPECT_EQ(result.status, 0);
    std::string tail = "b/s63.mus -> many/s63-2.mid\n" + single("a.mus", scoreB).console + "65 converted, 0 copied.\n";
    ASSERT_GE(result.output.size(), tail.size());
    EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
    EXPECT_EQ(fixtures::readBytes(dir.path("many/s63.mid")), single("a.mus", scoreA).midi);
    EXPECT_EQ(fixtures::readBytes(dir.path("many/s63-2.mid")), single("a.mus", scoreB).midi);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("many")), {}), 65);
}

// With the last name no folder, the third name is ignored, as it always was.
TEST_F(IntoOneFolder, AThirdNameIsIgnoredWhenTheLastIsNoFolder) {
    fixtures::RunResult result = run({"x/a.mus", "a.mid", "y/a.mus"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(afterBanner(result.output), single("a.mus", scoreA).console);
    EXPECT_EQ(fixtures::readBytes(dir.path("a.mid")), single("a.mus", scoreA).midi);
}

// A name that ends with '/' and names nothing is made a folder, 0777 less
// the umask; it stays when the run fails; its parent must be there.
TEST_F(IntoOneFolder, AFolderAskedForIsMadeUnderAParentThatIsThere) {
    fixtures::writeBytes(dir.path("bad.mus"), {'n', 'o', 'p', 'e'});
    mode_t previous = umask(027);
    fixtures::RunResult made = run({"x/a.mus", "new/"});
    fixtures::RunResult failed = run({"bad.mus", "other/"});
    fixtures::RunResult orphan = run({"x/a.mus", "missing/new/"});
    umask(previous);
    EXPECT_EQ(made.status, 0);
    struct stat status {};
    ASSERT_EQ(stat(dir.path("new").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(fixtures::readBytes(dir.path("new/a.mid")), single("a.mus", scoreA).midi);
    EXPECT_EQ(failed.status, 255);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("other"))) << "the folder a failed run made stays";
    EXPECT_EQ(orphan.status, 1);
    EXPECT_EQ(afterBanner(orphan.output), "Error : Open File [missing/new/] Failed [File not found].\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}

// ---- What the inputs hold ---------------------------------------------------------

std::vector<std::string> folderContents(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A song's line in a listing: its fields separated by tabs.
std::string listingLine(const std::string& name, const char* kind, std::size_t size, const std::string& file) {
    return name + "\t" + kind + "\t" + std::to_string(size) + "\t" + file + "\n";
}

TEST_F(IntoOneFolder, AListingShowsEachSongAndWritesNothing) {
    std::vector<std::string> before = folderContents(dir.root);
    fixtures::RunResult result = run({"-L", "one.wad", "song.mus", "two.wad:D_B", "two.wad"});
    EXPECT_EQ(result.status, 0);
    auto line = listingLine;
    EXPECT_EQ(result.output,
              line("D_A", "MUS", scoreC.size(), "d_a.mid") + line("D_MIDI", "MIDI", midiD.size(), "d_midi.mid") +
                  line("song.mus", "MUS", scoreC.size(), "song.mid") + line("D_B", "MUS", scoreB.size(), "d_b.mid") +
                  line("D_A", "MUS", scoreA.size(), "d_a-2.mid") + line("D_B", "MUS", scoreB.size(), "d_b-2.mid") +
                  "6 songs: 5 MUS, 1 MIDI.\n");
    EXPECT_EQ((run({"-l", "x/a.mus"}).output), line("x/a.mus", "MUS", scoreA.size(), "a.mid"));
    EXPECT_EQ((run({"-L", "x/a.mus", "song.mus"}).output), line("x/a.mus", "MUS", scoreA.size(), "a.mid") +
                                                               line("song.mus", "MUS", scoreC.size(), "song.mid") +
                                                               "2 songs: 2 MUS, 0 MIDI.\n")
        << "more than one score is counted, with no WAD among them";
    EXPECT_EQ((run({"-L", "one.wad:D_MIDI"}).output), line("D_MIDI", "MIDI", midiD.size(), "d_midi.mid"));
    fixtures::writeBytes(dir.path("bad.wad"), {'P', 'W', 'A', 'D', 9, 0, 0, 0, 12, 0, 0, 0});
    fixtures::RunResult damaged = run({"-L", "bad.wad"});
    EXPECT_EQ(damaged.output, "Error : Read WAD [bad.wad] Failed [Damaged directory].\n");
    EXPECT_EQ(damaged.status, 1);
    std::filesystem::remove(dir.path("bad.wad"));
    // A lump of no bytes is no song, though its offset is where the next lump's bytes start.
    fixtures::writeBytes(dir.path("empty.wad"), fixtures::wadFile({{"D_EMPTY", {}}, {"D_A", scoreA}}));
    EXPECT_EQ((run({"-L", "empty.wad"}).output),
              line("D_A", "MUS", scoreA.size(), "d_a.mid") + "1 song: 1 MUS, 0 MIDI.\n");
    std::filesystem::remove(dir.path("empty.wad"));
    // No tempo's echo either, and a name's tab or line break shows as '?'.
    fixtures::writeBytes(dir.path("odd.wad"), fixtures::wadFile({{"A\tB", scoreA}, {"C\nD", scoreA}}));
    EXPECT_EQ(run({"-L", "-T160", "odd.wad"}).output, listingLine("A?B", "MUS", scoreA.size(), "a_b.mid") +
                                                          listingLine("C?D", "MUS", scoreA.size(), "c_d.mid") +
                                                          "2 songs: 2 MUS, 0 MIDI.\n");
    std::filesystem::remove(dir.path("odd.wad"));
    // No banner, one tab between fields: a name with blanks keeps its field.
    fixtures::writeBytes(dir.path("my song.mus"), scoreA);
    std::string script = "cd '" + dir.root + "' && " SCORVERT_BINARY " -L 'my song.mus' one.wad | cut -f1,4 > cut.txt";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("cut.txt")),
              "my song.mus\tmy song.mid\nD_A\td_a.mid\nD_MIDI\td_midi.mid\n3 songs: 2 MUS, 1 MIDI.\n");
    std::filesystem::remove(dir.path("my song.mus"));
    std::filesystem::remove(dir.path("cut.txt"));
    fixtures::RunResult notScore = run({"-L", "one.wad", "x"});
    EXPECT_EQ(notScore.status, 1) << "a folder is no score";
    EXPECT_EQ(folderContents(dir.root), before) << "a listing writes nothing";
}

// A WAD of songs S0, S1, ..., whose directory entries all point at one
// score: many songs in few bytes.
Bytes wadOfManySongs(std::size_t songs) {
    Bytes wad = fixtures::wadFile({{"D_0", scoreA}});
    std::size_t lumpOffset = static_cast<std::size_t>(fixtures::getInt32(wad, fixtures::wadEntryAt(wad, 0)));
    wad.resize(fixtures::wadHeaderLength + scoreA.size());
    fixtures::setInt32(wad, fixtures::wadCountField, static_cast<std::int32_t>(songs));
    fixtures::setInt32(wad, fixtures::wadDirectoryField, static_cast<std::int32_t>(wad.size()));
    for (std::size_t i = 0; i < songs; ++i) {
        std::size_t entry = wad.size();
        wad.resize(entry + fixtures::wadEntryLength);
        fixtures::setInt32(wad, entry, static_cast<std::int32_t>(lumpOffset));
        fixtures::setInt32(wad, entry + 4, static_cast<std::int32_t>(scoreA.size()));
        std::string name = "S" + std::to_string(i);
        std::copy(name.begin(), name.end(), wad.begin() + static_cast<long>(entry + 8));
    }
    return wad;
}

// The songs are counted before the first is written: past the limit,
// nothing is.
TEST_F(WadRun, TooManySongsWriteNothing) {
    fixtures::writeBytes(dir.path("big.wad"), wadOfManySongs(65537));
    fixtures::RunResult result = run({"big.wad", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(afterBanner(result.output), "Error : Read WAD [big.wad] Failed [Too many music lumps].\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("out")));
    fixtures::RunResult listing = run({"-L", "big.wad"});
    EXPECT_EQ(listing.status, 1) << "a listing shows what a run would take";
    EXPECT_EQ(listing.output, "Error : Read WAD [big.wad] Failed [Too many music lumps].\n");
}

// The limit is on the songs of the whole run: those named before a WAD
// leave it less room.
TEST_F(WadRun, TheSongsBeforeAWadCountTowardsTheLimit) {
    fixtures::writeBytes(dir.path("big.wad"), wadOfManySongs(65536));
    fixtures::writeBytes(dir.path("a.mus"), scoreA);
    fixtures::RunResult alone = run({"-L", "big.wad"});
    EXPECT_EQ(alone.status, 0) << "as many songs as the limit";
    std::string tail = listingLine("S65535", "MUS", scoreA.size(), "s65535.mid") + "65536 songs: 65536 MUS, 0 MIDI.\n";
    ASSERT_GE(alone.output.size(), tail.size());
    EXPECT_EQ(alone.output.substr(alone.output.size() - tail.size()), tail);
    fixtures::RunResult after = run({"-L", "a.mus", "big.wad"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.output, listingLine("a.mus", "MUS", scoreA.size(), "a.mid") +
                                "Error : Read WAD [big.wad] Failed [Too many music lumps].\n");
}

// Files and lumps by name count too, against the same limit, and no count
// wraps: past the limit the named song is refused, and a WAD after as many
// named songs as the limit is refused whole.
TEST_F(WadRun, SongsByNameCountTowardsTheLimitToo) {
    fixtures::writeBytes(dir.path("one.wad"), fixtures::wadFile({{"D_0", scoreA}}));
    std::vector<std::string> arguments = {"-L"};
    arguments.insert(arguments.end(), 65536, "one.wad:D_0");
    arguments.push_back("one.wad");
    fixtures::RunResult full = run(arguments);
    EXPECT_EQ(full.status, 1);
    std::string tail = listingLine("D_0", "MUS", scoreA.size(), "d_0-65536.mid") +
                       "Error : Read WAD [one.wad] Failed [Too many music lumps].\n";
    ASSERT_GE(full.output.size(), tail.size());
    EXPECT_EQ(full.output.substr(full.output.size() - tail.size()), tail);
    arguments.back() = "one.wad:D_0";
    arguments.push_back("one.wad");
    fixtures::RunResult past = run(arguments);
    EXPECT_EQ(past.status, 1);
    tail = listingLine("D_0", "MUS", scoreA.size(), "d_0-65536.mid") +
           "Error : Open File [one.wad:D_0] Failed [Too many songs].\n";
    ASSERT_GE(past.output.size(), tail.size());
    EXPECT_EQ(past.output.substr(past.output.size() - tail.size()), tail);
}

// A listing says what a run would do with a name: a FIFO that feeds a score
// cannot be positioned, a base name as long as a folder takes leaves no
// room for ".mid"; both fail alike, with the same message and status.
TEST_F(WadRun, AListingAndARunAgreeOnWhatANameHoldsAndGets) {
    fixtures::writeBytes(dir.path("a.mus"), scoreA);
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0644), 0);
    for (const char* form : {"-L fifo", "fifo out/"}) {
        // The shell holds the FIFO open for writing with the score in it, so
        // that every open of it for reading finds the score waiting.
        std::string script = "cd '" + dir.root + "' && { exec 3<>fifo; cat a.mus >&3; " SCORVERT_BINARY " " + form +
                             " > console.txt </dev/null 3>&-; echo $? > status; }";
        ASSERT_EQ(std::system(script.c_str()), 0);
        EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n") << form;
        std::string console = fixtures::readText(dir.path("console.txt"));
        const std::string tail = "Error : Seek Failed [<<Unknown Error # 29>>].\n";
        ASSERT_GE(console.size(), tail.size()) << form;
        EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << form;
    }
    std::string longName(255, 'n');
    fixtures::writeBytes(dir.path(longName), scoreA);
    fixtures::RunResult listing = run({"-L", longName});
    fixtures::RunResult intoFolder = run({longName, "out/"});
    for (const fixtures::RunResult* result : {&listing, &intoFolder}) {
        EXPECT_EQ(result->status, 1);
        const std::string tail = "Error : Open File [" + std::string(result == &listing ? "" : "out/") + longName +
                                 ".mid] Failed [<<Unknown Error # 36>>].\n";
        ASSERT_GE(result->output.size(), tail.size());
        EXPECT_EQ(result->output.substr(result->output.size() - tail.size()), tail);
    }
}

// ---- A real WAD -------------------------------------------------------------------

// Each of Freedoom's songs by its name, into a file and into a folder.
TEST_F(WadRun, FreedoomsMidiLumpsByNameAreCopiedExactly) {
    const std::string freedoom = SCORVERT_FREEDOOM_WAD;
    unsigned copied = 0;
    for (const Lump& lump : fixtures::wadLumps(fixtures::readBytes(freedoom))) {
        if (lump.data.size() < 4 || std::string(lump.data.begin(), lump.data.begin() + 4) != "MThd") continue;
        std::string file = lump.name;
        for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        fixtures::RunResult named = run({"-T160", freedoom + ":" + lump.name, "song.mid"});
        EXPECT_EQ(named.status, 0) << lump.name;
        EXPECT_EQ(afterBanner(named.output),
                  "Setting Tempo to : 160\n" + lump.name + " -> song.mid (MIDI file, copied)\n");
        EXPECT_EQ(fixtures::readBytes(dir.path("song.mid")), lump.data) << lump.name;
        fixtures::RunResult intoFolder = run({freedoom + ":" + file, "out"});
        EXPECT_EQ(afterBanner(intoFolder.output), lump.name + " -> out/" + file + ".mid (MIDI file, copied)\n");
        EXPECT_EQ(fixtures::readBytes(dir.path("out/" + file + ".mid")), lump.data) << lump.name;
        ++copied;
    }
    EXPECT_GE(copied, 30u);
}

TEST_F(WadRun, FreedoomsMusicIsCopiedExactly) {
    const std::string freedoom = SCORVERT_FREEDOOM_WAD;
    std::vector<Lump> lumps = fixtures::wadLumps(fixtures::readBytes(freedoom));
    fixtures::RunResult result = run({freedoom, "out"});
    EXPECT_EQ(result.status, 0);
    std::string expected;
    unsigned copied = 0;
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const Lump& lump = lumps[i];
        if (lump.data.size() < 4 || std::string(lump.data.begin(), lump.data.begin() + 4) != "MThd") continue;
        std::string file = lump.name;
        for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        expected += lump.name + " -> out/" + file + ".mid (MIDI file, copied)\n";
        EXPECT_EQ(fixtures::readBytes(dir.path("out/" + file + ".mid")), lump.data) << lump.name;
        ++copied;
    }
    EXPECT_GE(copied, 30u) << "Freedoom's soundtrack";
    EXPECT_EQ(afterBanner(result.output), expected + "0 converted, " + std::to_string(copied) + " copied.\n");
    EXPECT_EQ(fixtures::midoListing(dir.path("out/d_runnin.mid")).find("error"), std::string::npos);
}

// ---- Keys and signals -----------------------------------------------------------

// Esc comes once the second song's file has been begun.
std::string escapeOnceMade;
bool escapeRead = false;
bool escapeWaiting() { return !escapeRead && !fixtures::unfinishedFileOf(escapeOnceMade).empty(); }
int readEscape() {
    escapeRead = true;
    return 27;
}
const platform::Keyboard escapeKeyboard = {escapeWaiting, readEscape};

TEST_F(WadRun, EscapeHaltsTheSongAndEndsTheFolderRun) {
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x11, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_ONE", song}, {"D_TWO", song}, {"D_THREE", song}}));
    std::string console;
    escapeOnceMade = dir.path("out/d_two.mid");
    escapeRead = false;
    platform::replaceKeyboard(&escapeKeyboard);
    fixtures::captureConsole(&console);
    std::vector<std::string> arguments = {dir.path("t.wad"), dir.path("out")};
    std::vector<char*> argv = fixtures::argumentVector("scorvert", arguments);
    int status = frontend::runScorvert(static_cast<int>(arguments.size()), argv.data());
    fixtures::captureConsole(nullptr);
    platform::replaceKeyboard(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(escapeRead);
    std::string tail = "\n[USER instigated Program HALT]\n\n\nall done!\n2 converted, 0 copied.\n";
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_EQ(console.find("D_THREE"), std::string::npos);
    EXPECT_EQ(fixtures::readBytes(dir.path("out/d_one.mid")), single("a.mus", song).midi);
    Bytes halted = fixtures::readBytes(dir.path("out/d_two.mid"));
    EXPECT_EQ(fixtures::midiFileFault(halted), "") << "finished with its header and track lengths";
    EXPECT_LT(halted.size(), single("a.mus", song).midi.size()) << "halted before its last track";
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/d_three.mid")));
}

TEST_F(WadRun, AnInterruptRemovesOnlyTheUnfinishedFile) {
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_SHORT", fixtures::musFile({0x10, 0x3C, 0x60})},
                                                               {"D_LONG", fixtures::musFile(fixtures::longScore())}}));
    // The verbose listing of the second song fills a pipe nobody reads.
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "t.wad", "out"});
    for (int i = 0; i < 400 && fixtures::unfinishedFileOf(dir.path("out/d_long.mid")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fixtures::waitUntilBlocked(run);
    ASSERT_NE(fixtures::unfinishedFileOf(dir.path("out/d_long.mid")), "") << "the second song had begun";
    EXPECT_EQ(fixtures::interruptBlockedRun(run, SIGINT), SIGINT);
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/d_long.mid"))) << "no unfinished file at the name";
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("out")), std::vector<std::string>{}) << "the unfinished file goes";
    EXPECT_EQ(fixtures::readBytes(dir.path("out/d_short.mid")),
              single("a.mus", fixtures::musFile({0x10, 0x3C, 0x60})).midi)
        << "the finished file stays";
}

// ---- A WAD that changes under the run ---------------------------------------------

// A WAD with its directory ahead of the lumps, so that cutting the lumps
// short leaves the directory whole.
Bytes directoryFirst(const std::vector<Lump>& lumps) {
    Bytes wad = {'P', 'W', 'A', 'D'};
    wad.resize(fixtures::wadHeaderLength + lumps.size() * fixtures::wadEntryLength);
    fixtures::setInt32(wad, fixtures::wadCountField, static_cast<std::int32_t>(lumps.size()));
    fixtures::setInt32(wad, fixtures::wadDirectoryField, static_cast<std::int32_t>(fixtures::wadHeaderLength));
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        std::size_t entry = fixtures::wadHeaderLength + i * fixtures::wadEntryLength;
        fixtures::setInt32(wad, entry, static_cast<std::int32_t>(wad.size()));
        fixtures::setInt32(wad, entry + 4, static_cast<std::int32_t>(lumps[i].data.size()));
        std::copy(lumps[i].name.begin(), lumps[i].name.end(), wad.begin() + static_cast<long>(entry + 8));
        wad.insert(wad.end(), lumps[i].data.begin(), lumps[i].data.end());
    }
    return wad;
}

class ChangedWad : public WadRun {
protected:
    // A long score first, whose verbose listing holds the run on a pipe
    // nobody reads yet, then songs of both kinds.
    std::vector<Lump> lumps = {{"D_LONG", fixtures::musFile(fixtures::longScore())},
                               {"D_MIDI", midiLump(9000)},
                               {"D_SHORT", fixtures::musFile({0x10, 0x3C, 0x60})},
                               {"D_MORE", midiLump(300)}};
    // Each file in out/ equals its lump as the WAD held it when the run opened it.
    void expectFilesAsOpened() {
        for (const Lump& lump : lumps) {
            std::string file = "out/" + lump.name + ".mid";
            for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!std::filesystem::exists(dir.path(file))) continue;
            Bytes expected = lump.data[0] == 'M' && lump.data[1] == 'T' ? lump.data : single("a.mus", lump.data).midi;
            EXPECT_EQ(fixtures::readBytes(dir.path(file)), expected) << file;
        }
        EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("out")), std::vector<std::string>{});
    }
};

TEST_F(ChangedWad, OneMovedOverUnderTheRunIsReadAsOpened) {
    fixtures::writeBytes(dir.path("t.wad"), directoryFirst(lumps));
    std::vector<Lump> others = lumps;
    for (Lump& lump : others) std::fill(lump.data.begin() + 4, lump.data.end(), 0x42);
    fixtures::writeBytes(dir.path("new.wad"), directoryFirst(others));
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "t.wad", "out"});
    fixtures::waitUntilBlocked(run);
    ASSERT_EQ(rename(dir.path("new.wad").c_str(), dir.path("t.wad").c_str()), 0);
    std::string console;
    EXPECT_EQ(fixtures::finishBlockedRun(run, &console), 0);
    EXPECT_NE(console.find("2 converted, 2 copied.\n"), std::string::npos);
    expectFilesAsOpened();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("out")), {}), 4);
}

// Rewritten in place (the same file, other bytes): a MIDI lump that no
// longer starts as one is never copied, and the run ends as damaged.
TEST_F(ChangedWad, OneRewrittenInPlaceNeverGivesAWrongCopy) {
    Bytes wad = directoryFirst(lumps);
    fixtures::writeBytes(dir.path("t.wad"), wad);
    Bytes rewritten = wad;
    std::fill(rewritten.begin() + fixtures::getInt32(wad, fixtures::wadEntryAt(wad, 1)), rewritten.end(), 'A');
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "t.wad", "out"});
    fixtures::waitUntilBlocked(run);
    int file = open(dir.path("t.wad").c_str(), O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(pwrite(file, rewritten.data(), rewritten.size(), 0), static_cast<ssize_t>(rewritten.size()));
    close(file);
    std::string console;
    EXPECT_EQ(fixtures::finishBlockedRun(run, &console), 1);
    const std::string tail =
        "D_MIDI -> out/d_midi.mid (MIDI file, copied)\n"
        "Error : Read WAD [t.wad] Failed [Damaged directory].\n"
        "1 converted, 0 copied, 1 failed.\n";
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_TRUE(std::filesystem::exists(dir.path("out/d_long.mid")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/d_midi.mid"))) << "a lump that is no MIDI file was copied";
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("out")), std::vector<std::string>{});
}

TEST_F(ChangedWad, OneCutShortUnderTheRunEndsItAsDamaged) {
    Bytes wad = directoryFirst(lumps);
    fixtures::writeBytes(dir.path("t.wad"), wad);
    // Cut inside the MIDI lump, and again before the lumps after the first.
    for (std::size_t cut : {static_cast<std::size_t>(fixtures::getInt32(wad, fixtures::wadEntryAt(wad, 1))) + 5000,
                            static_cast<std::size_t>(fixtures::getInt32(wad, fixtures::wadEntryAt(wad, 1)))}) {
        fixtures::writeBytes(dir.path("t.wad"), wad);
        std::filesystem::remove_all(dir.path("out"));
        std::filesystem::create_directory(dir.path("out"));
        fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "t.wad", "out"});
        fixtures::waitUntilBlocked(run);
        ASSERT_EQ(truncate(dir.path("t.wad").c_str(), static_cast<off_t>(cut)), 0);
        std::string console;
        EXPECT_EQ(fixtures::finishBlockedRun(run, &console), 1) << cut;
        std::string tail = "Error : Read WAD [t.wad] Failed [Damaged directory].\n1 converted, 0 copied, 1 failed.\n";
        ASSERT_GE(console.size(), tail.size());
        EXPECT_EQ(console.substr(console.size() - tail.size()), tail) << cut;
        expectFilesAsOpened();
        EXPECT_TRUE(std::filesystem::exists(dir.path("out/d_long.mid"))) << "the song read before the cut stays";
        EXPECT_FALSE(std::filesystem::exists(dir.path("out/d_midi.mid"))) << "no lump is copied cut";
    }
}

}  // namespace
