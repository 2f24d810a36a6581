// WAD files as the program reads them: the directory checked against the
// file, lump names, the last lump of a name, and a lump read as a file of
// its own.
#include "resources/wad.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "support/fixtures.h"
#include "support/wad_writer.h"

using fixtures::bannerText;
using fixtures::Bytes;
using fixtures::Lump;

namespace {

// Tests the reading of WAD files at two levels. The first part builds a valid WAD, damages it and
// runs the program on it, comparing the console text, the exit status and what is left on disk.
// The second part calls the resources functions in the test process: openWadChecked reads the
// directory, findLump, lumpAt and isLastOfName answer from it, and windowChecked narrows an open
// descriptor to a stretch of its file.
const Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});

// A WAD of two lumps, the score first, to be damaged.
Bytes twoLumps() { return fixtures::wadFile({{"D_X", score}, {"OTHER", {1, 2, 3, 4, 5}}}); }

// The WAD comes from a function that SetUp calls, so each test builds its own. The two texts
// differ where the directory is sound but holds no music: the run over the whole WAD says so,
// while the run on D_X reports a lump that was not found.
struct DamageCase {
    const char* name;
    std::function<Bytes()> make;
    const char* batchReason;  // what the run over the whole WAD says
    const char* lumpMessage;  // what a run on its lump D_X says, after the banner
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

const char* const damaged = "Damaged directory";
const char* const damagedLine = "Error : Read WAD [t.wad] Failed [Damaged directory].\n";

// The field is given as a function because the place of a directory entry depends on the WAD: it
// is looked up in the fresh copy, then four bytes are overwritten there.
Bytes withField(std::size_t (*at)(const Bytes&), std::int32_t value) {
    Bytes wad = twoLumps();
    fixtures::setInt32(wad, at(wad), value);
    return wad;
}

std::size_t countField(const Bytes&) { return fixtures::wadCountField; }
std::size_t directoryField(const Bytes&) { return fixtures::wadDirectoryField; }
// Entry 1 is OTHER. The entry of D_X stays sound, so a run on D_X is refused only if the whole
// directory is checked, not just the lump asked for.
std::size_t secondOffset(const Bytes& wad) { return fixtures::wadEntryAt(wad, 1); }
// In an entry the size follows the four-byte offset.
std::size_t secondSize(const Bytes& wad) { return fixtures::wadEntryAt(wad, 1) + 4; }

class DamagedWad : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("t.wad"), GetParam().make());
        // The folder must exist before the run, and is_empty would throw on a missing one.
        std::filesystem::create_directory(dir.path("out"));
    }
    fixtures::TempDir dir;
};

TEST_P(DamagedWad, IsRefusedBeforeAnythingIsWritten) {
    const DamageCase& c = GetParam();
    fixtures::RunResult batch = fixtures::runScorvert({"t.wad", "out"}, dir.root);
    // A WAD into a folder goes on to its next input, of which there is none.
    EXPECT_EQ(batch.output, bannerText + std::string("Error : Read WAD [t.wad] Failed [") + c.batchReason +
                                "].\n0 converted, 0 copied, 1 failed.\n");
    EXPECT_EQ(batch.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("out"))) << "nothing may be written";
    fixtures::RunResult lump = fixtures::runScorvert({"t.wad:D_X", "x.mid"}, dir.root);
    EXPECT_EQ(lump.output, bannerText + std::string(c.lumpMessage));
    EXPECT_EQ(lump.status, 1);
    EXPECT_NE(access(dir.path("x.mid").c_str(), F_OK), 0) << "no MIDI file may be made";
}

// The table below keeps only the c_str() pointers of this string, so it has to live as long as the
// cases do.
const std::string lumpNotFound = "Error : Open File [t.wad:D_X] Failed [File not found].\n";

INSTANTIATE_TEST_SUITE_P(
    Directories, DamagedWad,
    ::testing::Values(
        DamageCase{"CountPastTheEnd", [] { return withField(countField, 3); }, damaged, damagedLine},
        DamageCase{"HugeCount", [] { return withField(countField, 0x7FFFFFFF); }, damaged, damagedLine},
        DamageCase{"NegativeCount", [] { return withField(countField, -1); }, damaged, damagedLine},
        DamageCase{"DirectoryPastTheEnd", [] { return withField(directoryField, 1 << 20); }, damaged, damagedLine},
        DamageCase{"NegativeDirectoryOffset", [] { return withField(directoryField, -16); }, damaged, damagedLine},
        DamageCase{"EntryPastTheEnd", [] { return withField(secondSize, 1 << 20); }, damaged, damagedLine},
        DamageCase{"EntryStartsPastTheEnd", [] { return withField(secondOffset, 1 << 20); }, damaged, damagedLine},
        // Its size alone fits the file; from its offset it runs past the end.
        DamageCase{"EntryRunsPastTheEndFromItsOffset",
                   [] {
                       Bytes wad = twoLumps();
                       // OTHER has five bytes: starting two before the end, it runs three past it.
                       fixtures::setInt32(wad, secondOffset(wad), static_cast<std::int32_t>(wad.size() - 2));
                       return wad;
                   },
                   damaged, damagedLine},
        // One byte past the end, its first four bytes inside the file, where a look at them finds them whole.
        DamageCase{"EntryEndsPastTheEndFromItsOffset",
                   [] {
                       Bytes wad = twoLumps();
                       // Here the end is size - 4 + 5 = size + 1.
                       fixtures::setInt32(wad, secondOffset(wad), static_cast<std::int32_t>(wad.size() - 4));
                       return wad;
                   },
                   damaged, damagedLine},
        DamageCase{"NegativeLumpOffset", [] { return withField(secondOffset, -1); }, damaged, damagedLine},
        DamageCase{"NegativeLumpSize", [] { return withField(secondSize, -5); }, damaged, damagedLine},
        DamageCase{"HeaderCutShort", [] { return Bytes{'P', 'W', 'A', 'D', 1, 0}; }, damaged, damagedLine},
        DamageCase{"ZeroLumps", [] { return fixtures::wadFile({}); }, "No music lumps", lumpNotFound.c_str()},
        DamageCase{"NoMusicLumps",
                   [] {
                       // The second lump stops one byte short of the four-byte MUS id, so it must
                       // not count as music.
                       return fixtures::wadFile({{"TEXT", {'t', 'e', 'x', 't'}}, {"MU", {'M', 'U', 'S'}}});
                   },
                   "No music lumps", lumpNotFound.c_str()}),
    [](const ::testing::TestParamInfo<DamageCase>& test) { return std::string(test.param.name); });

TEST(RandomWad, DirectoriesOfRandomBytesNeverWriteOutsideTheFolder) {
    fixtures::TempDir dir;
    std::filesystem::create_directory(dir.path("out"));
    // The fixed seed gives the same damage in each run of the test, so a failing round can be
    // repeated.
    std::uint32_t state = 2024;
    // The state wraps at 32 bits. The shift drops the low bits, which repeat after short cycles in
    // a generator of this kind.
    auto next = [&] { return (state = state * 1103515245 + 12345) >> 8; };
    Bytes clean = fixtures::wadFile({{"D_A", score},
                                     {"D_B", fixtures::musFile({0x11, 0x40, 0x60})},
                                     {"D_MIDI", {'M', 'T', 'h', 'd', 0, 0, 0, 6}},
                                     {"D_C", score}});
    int converted = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        Bytes wad = clean;
        // Two random bytes in the directory, or in the header's numbers.
        std::size_t directory = fixtures::wadEntryAt(wad, 0);
        for (int i = 0; i < 2; ++i) {
            // Every fourth round, 15 of the 60, hits bytes 4 to 11, the header's two numbers; the
            // other 45 hit bytes from the first directory entry to the end of the file.
            std::size_t at = round % 4 == 0 ? 4 + next() % 8 : directory + next() % (wad.size() - directory);
            wad[at] = static_cast<std::uint8_t>(next());
        }
        fixtures::writeBytes(dir.path("t.wad"), wad);
        fixtures::RunResult run = fixtures::runScorvert({"t.wad", "out"}, dir.root);
        // Damage may leave the WAD readable or not, so both statuses are accepted; a run ended in
        // another way fails here.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "round " << round << ": " << run.output;
        (run.status == 0 ? converted : refused) += 1;
        EXPECT_EQ(run.errors, "");
        // Counts whatever appears beside the WAD and its folder, where a run must leave nothing.
        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.root)) {
            std::string name = entry.path().filename().string();
            if (name != "t.wad" && name != "out") ++others;
        }
        EXPECT_EQ(others, 0u) << "round " << round;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path("out"))) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.size() >= 4 && name.substr(name.size() - 4) == ".mid") << name;
        }
        // The folder is made anew so that the next round is judged by its own files.
        std::filesystem::remove_all(dir.path("out"));
        std::filesystem::create_directory(dir.path("out"));
    }
    // Both outcomes must occur, or the rounds would have tested only one of them.
    EXPECT_GT(converted, 0) << "some damage leaves the WAD readable";
    EXPECT_GT(refused, 0);
}

// ---- The reader in this process ---------------------------------------------

class WadReader : public ::testing::Test {
protected:
    std::string write(const Bytes& wad) {
        fixtures::writeBytes(dir.path("t.wad"), wad);
        return dir.path("t.wad");
    }
    fixtures::TempDir dir;
};

TEST_F(WadReader, NamesCompareWithoutCaseUpToEightAndTheLastOneCounts) {
    // The sizes tell the lumps apart: D_A and d_a are one name, and finding size 3 shows that the
    // later one was taken. D_RUNNIN fills all eight characters, so a ninth must not be cut off to
    // match, nor seven be enough.
    Bytes wad = fixtures::wadFile({{"D_A", {1}}, {"D_RUNNIN", {2, 2}}, {"d_a", {3, 3, 3}}, {"D_A1", {4}}});
    std::string path = write(wad);
    resources::Wad opened = resources::openWadChecked(path.c_str());
    EXPECT_EQ(opened.lumpCount, 4u);
    struct Lookup {
        const char* name;
        bool found;
        std::int64_t size;
    };
    for (const Lookup& lookup :
         {Lookup{"D_A", true, 3}, Lookup{"d_A", true, 3}, Lookup{"D_a1", true, 1}, Lookup{"d_runnin", true, 2},
          Lookup{"D_RUNNINX", false, 0}, Lookup{"D_RUNNI", false, 0}, Lookup{"", false, 0}}) {
        resources::WadLump lump;
        EXPECT_EQ(resources::findLump(opened, lookup.name, lump), lookup.found) << lookup.name;
        // The size is compared only after a find; a failed lookup promises nothing about lump.
        if (lookup.found) {
            EXPECT_EQ(lump.size, lookup.size) << lookup.name;
        }
    }
    // Entry 0 is replaced by entry 2, which has the same name in the other case.
    EXPECT_FALSE(resources::isLastOfName(opened, 0));
    EXPECT_TRUE(resources::isLastOfName(opened, 1));
    EXPECT_TRUE(resources::isLastOfName(opened, 2));
    EXPECT_EQ(resources::lumpAt(opened, 2).size, 3);
    resources::closeWad(opened);
}

TEST_F(WadReader, LargeDirectoriesAreReadWhole) {
    std::vector<Lump> lumps;
    // Makes L0 to L1299, each holding the low byte of its number; the second L7 then gets index
    // 1300.
    for (int i = 0; i < 1300; ++i) lumps.push_back({"L" + std::to_string(i), {static_cast<std::uint8_t>(i)}});
    lumps.push_back({"L7", {9, 9}});  // in the third block: replaces the first L7
    std::string path = write(fixtures::wadFile(lumps));
    resources::Wad opened = resources::openWadChecked(path.c_str());
    resources::WadLump lump;
    ASSERT_TRUE(resources::findLump(opened, "l1299", lump));
    std::uint8_t byte = 0;
    EXPECT_EQ(resources::readLumpStart(opened, lump, &byte, 1), 1u);
    // 1299 is 5 * 256 + 19, so the byte is 19. Reading it shows that the entry's offset is right,
    // not just its name.
    EXPECT_EQ(byte, 1299 & 0xFF);
    ASSERT_TRUE(resources::findLump(opened, "L7", lump));
    // The first L7 has one byte, the second two.
    EXPECT_EQ(lump.size, 2);
    EXPECT_FALSE(resources::isLastOfName(opened, 7));
    EXPECT_TRUE(resources::isLastOfName(opened, 1300));
    resources::closeWad(opened);
}

TEST_F(WadReader, AWindowReadsALumpAsAFileOfItsOwn) {
    fixtures::writeBytes(dir.path("f"), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    int file = resources::openChecked(dir.path("f").c_str(), resources::OpenMode::ReadOnly);
    // The window covers offsets 3 to 6, the characters 3456. Positions then count from its start,
    // so seeking to 2 below leads to 5.
    resources::windowChecked(file, 3, 4, "f");
    // One byte more than the longest read, so the text stays terminated.
    char text[11] = {};
    EXPECT_EQ(resources::readChecked(file, text, 10), 4u);
    EXPECT_STREQ(text, "3456");
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0) << "the file's own position, which the directory reader uses, stays";
    EXPECT_EQ(resources::readChecked(file, text, 10), 0u) << "the lump ends the file";
    resources::seekChecked(file, 2);
    EXPECT_EQ(resources::positionChecked(file), 2);
    // Without the clearing, two bytes read over 3456 would leave 5656.
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(resources::readChecked(file, text, 10), 2u);
    EXPECT_STREQ(text, "56");
    resources::seekChecked(file, 5000);
    EXPECT_EQ(resources::readChecked(file, text, 10), 0u) << "past the lump's end";
    // Closed as an input, the window ends: the next file on that number is read whole.
    resources::closeInput(file);
    // POSIX open gives the lowest free number, so the one just closed comes back. If the window
    // were still kept for it, the read below would return 4 bytes, not 10.
    int raw = open(dir.path("f").c_str(), O_RDONLY);
    ASSERT_EQ(raw, file);
    EXPECT_EQ(resources::readChecked(raw, text, 10), 10u);
    // So does a checked open on the number of a window closed otherwise.
    resources::windowChecked(raw, 3, 4, "f");
    close(raw);
    // A plain close leaves the window in place, so openChecked itself has to drop it.
    int again = resources::openChecked(dir.path("f").c_str(), resources::OpenMode::ReadOnly);
    ASSERT_EQ(again, file);
    EXPECT_EQ(resources::readChecked(again, text, 10), 10u);
    resources::closeInput(again);
}

TEST_F(WadReader, OnlyFilesStartingWithAWadIdAreWads) {
    struct Start {
        Bytes bytes;
        bool wad;
    };
    // The four letters alone decide: a file too short for a header still counts as a WAD. Unlike
    // lump names, the id is compared with its case.
    for (const Start& start :
         {Start{{'I', 'W', 'A', 'D'}, true}, Start{{'P', 'W', 'A', 'D', 0}, true}, Start{{'p', 'w', 'a', 'd'}, false},
          Start{{'P', 'W', 'A'}, false}, Start{{'M', 'U', 'S', 0x1A}, false}}) {
        fixtures::writeBytes(dir.path("w"), start.bytes);
        EXPECT_EQ(resources::isWadFile(dir.path("w").c_str()), start.wad);
    }
    // A folder or a missing file gives false and does not end the program, so any input path can
    // be asked about.
    EXPECT_FALSE(resources::isWadFile(dir.root.c_str())) << "a folder";
    EXPECT_FALSE(resources::isWadFile(dir.path("none").c_str()));
}

}  // namespace
