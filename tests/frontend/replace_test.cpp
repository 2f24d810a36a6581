// A run never costs a file it did not make: the MIDI file is replaced whole
// when the run ends well and not at all otherwise, a link at its name is
// replaced and never written through, and the console is never written
// into a file the run reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/wad_writer.h"

using fixtures::bannerText;
using fixtures::Bytes;

namespace {

struct FileState {
    Bytes bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
};

FileState stateOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return {};
    return {fixtures::readBytes(path), status.st_ino, status.st_mode, status.st_nlink};
}

bool holdsNothing(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) != 0;
}

// One run over song.mid that fails in its own way; "long.mus" is a score
// whose verbose listing fills a pipe, "bad.mus" no score at all.
struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool leavesEmptyFileOnNewName = false;
    std::uint64_t fileSizeLimit = 0;
    bool lockedByAnotherRun = false;
    bool interrupted = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedRun : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
        fixtures::writeBytes(dir.path("bad.mus"), {'n', 'o', 't', ' ', 'm', 'u', 's', '!'});
        fixtures::writeBytes(dir.path("good.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
        Bytes midi = {'M', 'T', 'h', 'd'};
        midi.resize(10000, 0x42);
        fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_MIDI", midi}}));
    }
    // The run of the case, with whatever it needs around it.
    int runCase(const FailureCase& c) {
        int lock = -1;
        if (c.lockedByAnotherRun) {
            lock = open(dir.path("song.mid").c_str(), O_RDONLY);
            EXPECT_EQ(flock(lock, LOCK_EX), 0);
        }
        int status = -1;
        if (c.interrupted) {
            fixtures::BlockedRun run = fixtures::startBlockedRun(dir, c.arguments);
            fixtures::waitUntilBlocked(run);
            EXPECT_NE(fixtures::unfinishedFileOf(dir.path("song.mid")), "") << "the run had begun its file";
            status = 128 + fixtures::interruptBlockedRun(run, SIGINT);
        } else {
            fixtures::RunOptions options;
            options.workingDirectory = dir.root;
            options.fileSizeLimit = c.fileSizeLimit;
            status = fixtures::runScorvert(c.arguments, options).status;
        }
        if (lock >= 0) close(lock);
        return status;
    }
    fixtures::TempDir dir;
};

// The good file at the name keeps its bytes, its inode and its other hard
// link; no hidden file is left.
TEST_P(FailedRun, LeavesAGoodMidiFileAtTheNameAsItWas) {
    const FailureCase& c = GetParam();
    ASSERT_EQ(fixtures::runScorvert({"good.mus", "song.mid"}, dir.root).status, 0);
    ASSERT_EQ(link(dir.path("song.mid").c_str(), dir.path("other-name.mid").c_str()), 0);
    FileState before = stateOf(dir.path("song.mid"));
    EXPECT_EQ(runCase(c), c.status);
    FileState after = stateOf(dir.path("song.mid"));
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.inode, before.inode) << "the file at the name was replaced";
    EXPECT_EQ(after.links, 2u);
    EXPECT_EQ(fixtures::readBytes(dir.path("other-name.mid")), before.bytes);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

// A name that held nothing holds nothing, but for the empty file that a
// rejected score leaves.
TEST_P(FailedRun, LeavesANewNameAsItWas) {
    const FailureCase& c = GetParam();
    if (c.lockedByAnotherRun) GTEST_SKIP() << "a new name has no file to lock";
    EXPECT_EQ(runCase(c), c.status);
    if (c.leavesEmptyFileOnNewName) {
        EXPECT_EQ(stateOf(dir.path("song.mid")).bytes, Bytes{});
        EXPECT_FALSE(holdsNothing(dir.path("song.mid"))) << "the empty MIDI file of a rejected score";
    } else {
        EXPECT_TRUE(holdsNothing(dir.path("song.mid")));
    }
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedRun,
    ::testing::Values(FailureCase{"RejectedHeader", {"bad.mus", "song.mid"}, 255, true},
                      FailureCase{"SizeLimitPartWayThroughATrack", {"long.mus", "song.mid"}, 1, false, 3000},
                      FailureCase{"SizeLimitPartWayThroughACopy", {"t.wad:D_MIDI", "song.mid"}, 1, false, 5000},
                      FailureCase{"Interrupted", {"-v", "long.mus", "song.mid"}, 128 + SIGINT, false, 0, false, true},
                      FailureCase{"InUseByAnotherRun", {"long.mus", "song.mid"}, 1, false, 0, true}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.name); });

class FinishedRun : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
        fixtures::writeBytes(dir.path("b.mus"), fixtures::musFile({0x11, 0x40, 0x81, 0x40, 0x20, 0x60}));
        ASSERT_EQ(fixtures::runScorvert({"b.mus", "b.mid"}, dir.root).status, 0);
        converted = fixtures::readBytes(dir.path("b.mid"));
    }
    fixtures::TempDir dir;
    Bytes converted;  // what b.mus becomes
};

// The new file takes the old one's place whole: its permission bits kept,
// the old file's other name and a reader holding it open see the old bytes.
TEST_F(FinishedRun, ReplacesTheFileAtTheNameWhole) {
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "song.mid"}, dir.root).status, 0);
    ASSERT_EQ(chmod(dir.path("song.mid").c_str(), 0640), 0);
    ASSERT_EQ(link(dir.path("song.mid").c_str(), dir.path("other-name.mid").c_str()), 0);
    FileState before = stateOf(dir.path("song.mid"));
    int reader = open(dir.path("song.mid").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(fixtures::runScorvert({"b.mus", "song.mid"}, dir.root).status, 0);
    FileState after = stateOf(dir.path("song.mid"));
    EXPECT_EQ(after.bytes, converted);
    EXPECT_EQ(after.mode & 07777, 0640u);
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(fixtures::readBytes(dir.path("other-name.mid")), before.bytes);
    Bytes held(before.bytes.size() + 1);
    EXPECT_EQ(read(reader, held.data(), held.size()), static_cast<ssize_t>(before.bytes.size()));
    held.resize(before.bytes.size());
    EXPECT_EQ(held, before.bytes) << "the reader holding the old file";
    close(reader);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

TEST_F(FinishedRun, ANewFileTakesTheUmask) {
    mode_t previous = umask(027);
    int status = fixtures::runScorvert({"b.mus", "song.mid"}, dir.root).status;
    umask(previous);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stateOf(dir.path("song.mid")).mode & 07777, 0640u);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

// A folder that takes no new file (here an immutable one, which root is
// refused too, as a user is a read-only folder) still has its file at the
// name written, in place.
TEST_F(FinishedRun, AFolderThatTakesNoNewFileIsWrittenInPlace) {
    std::filesystem::create_directory(dir.path("fixed"));
    fixtures::writeBytes(dir.path("fixed/song.mid"), {'o', 'l', 'd'});
    ino_t before = stateOf(dir.path("fixed/song.mid")).inode;
    std::string folder = "'" + dir.path("fixed") + "'";
    if (std::system(("chattr +i " + folder + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable folders on this file system";
    fixtures::RunResult inPlace = fixtures::runScorvert({"b.mus", "fixed/song.mid"}, dir.root);
    fixtures::RunResult fresh = fixtures::runScorvert({"b.mus", "fixed/new.mid"}, dir.root);
    ASSERT_EQ(std::system(("chattr -i " + folder).c_str()), 0);
    EXPECT_EQ(inPlace.status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("fixed/song.mid")), converted);
    EXPECT_EQ(stateOf(dir.path("fixed/song.mid")).inode, before) << "the same file";
    EXPECT_EQ(fresh.output,
              std::string(bannerText) + "Error : Open File [fixed/new.mid] Failed [Permission denied].\n");
    EXPECT_EQ(fresh.status, 1);
}

// Where the new file cannot be made for another reason (a file system
// without a free inode, too many open files), the run fails and the file at
// the name keeps every byte.
TEST_F(FinishedRun, NoRoomForTheNewFileKeepsTheOldOne) {
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "song.mid"}, dir.root).status, 0);
    Bytes old = fixtures::readBytes(dir.path("song.mid"));
    fixtures::RunOptions options;
    options.workingDirectory = dir.root;
    options.openFileLimit = 5;
    fixtures::RunResult run = fixtures::runScorvert({"b.mus", "song.mid"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, std::string(bannerText) + "Error : Open File [song.mid] Failed [Too many open files].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("song.mid")), old);
    if (std::system("unshare -rm true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a small file system";
    std::filesystem::create_directory(dir.path("full"));
    std::string script = "cd '" + dir.root +
                         "' && unshare -rm sh -c '"
                         "mount -t tmpfs -o nr_inodes=3 none full && cp song.mid full/song.mid && touch full/filler && "
                         "{ touch full/more 2>/dev/null && echo roomy > status; } || { " SCORVERT_BINARY
                         " b.mus full/song.mid > console.txt; echo $? > status; cat full/song.mid > kept.mid; }'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    EXPECT_EQ(fixtures::readText(dir.path("console.txt")),
              std::string(bannerText) + "Error : Open File [full/song.mid] Failed [<<Unknown Error # 28>>].\n");
    EXPECT_EQ(fixtures::readBytes(dir.path("kept.mid")), old);
}

// ---- Links at the MIDI name ----------------------------------------------------

// A folder run over links planted in the folder, and a link given by hand:
// the name becomes a regular file holding the song; what a link named is
// never written, nor made.
TEST(LinksAtTheName, AreReplacedNeverWrittenThrough) {
    fixtures::TempDir dir;
    Bytes song = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("a.mus"), song);
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    Bytes plain = fixtures::readBytes(dir.path("plain.mid"));
    fixtures::writeBytes(dir.path("t.wad"),
                         fixtures::wadFile({{"D_A", song}, {"D_B", song}, {"D_C", song}, {"D_D", song}}));
    const Bytes notes = {'n', 'o', 't', 'e', 's'};
    for (const char* outside : {"notes.txt", "hard.txt", "mine.txt"}) fixtures::writeBytes(dir.path(outside), notes);
    std::filesystem::create_directory(dir.path("music"));
    ASSERT_EQ(symlink("../notes.txt", dir.path("music/d_a.mid").c_str()), 0);
    ASSERT_EQ(symlink("../nowhere.mid", dir.path("music/d_b.mid").c_str()), 0);
    ASSERT_EQ(link(dir.path("hard.txt").c_str(), dir.path("music/d_c.mid").c_str()), 0);
    // A device a folder run's file name leads to is never written either.
    ASSERT_EQ(symlink("/dev/full", dir.path("music/d_d.mid").c_str()), 0);
    ASSERT_EQ(symlink("mine.txt", dir.path("by-hand.mid").c_str()), 0);
    EXPECT_EQ(fixtures::runScorvert({"t.wad", "music"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::runScorvert({"a.mus", "by-hand.mid"}, dir.root).status, 0);
    for (const char* outside : {"notes.txt", "hard.txt", "mine.txt"})
        EXPECT_EQ(fixtures::readBytes(dir.path(outside)), notes) << outside;
    EXPECT_TRUE(holdsNothing(dir.path("nowhere.mid"))) << "a dangling link made its target";
    for (const char* name : {"music/d_a.mid", "music/d_b.mid", "music/d_c.mid", "music/d_d.mid", "by-hand.mid"}) {
        FileState state = stateOf(dir.path(name));
        EXPECT_TRUE(S_ISREG(state.mode)) << name;
        EXPECT_EQ(state.links, 1u) << name;
        EXPECT_EQ(state.bytes, plain) << name;
    }
}

// ---- As another user --------------------------------------------------------------

// Runs the binary as the user nobody, from the test's folder made open to it.
int runAsNobody(const fixtures::TempDir& dir, const std::string& arguments) {
    std::string script = "cd '" + dir.root + "' && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                         SCORVERT_BINARY + " " + arguments + " >/dev/null 2>&1";
    int status = std::system(script.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool canRunAsNobody(const fixtures::TempDir& dir) {
    return geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0 && chmod(dir.root.c_str(), 0777) == 0;
}

// A link to a file the run may not write is replaced like any other link.
TEST(AsAnotherUser, ALinkToAFileTheRunMayNotWriteIsReplaced) {
    fixtures::TempDir dir;
    if (!canRunAsNobody(dir)) GTEST_SKIP() << "needs root and setpriv, to run as another user";
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::writeBytes(dir.path("private.txt"), {'m', 'i', 'n', 'e'});
    ASSERT_EQ(chmod(dir.path("private.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("private.txt", dir.path("link.mid").c_str()), 0);
    EXPECT_EQ(runAsNobody(dir, "a.mus link.mid"), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("private.txt")), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(S_ISREG(stateOf(dir.path("link.mid")).mode));
}

// A sticky folder lets only a file's owner replace it: another user's file
// that the run may write is written in place, not refused at the end.
TEST(AsAnotherUser, AnotherUsersFileInAStickyFolderIsWrittenInPlace) {
    fixtures::TempDir dir;
    if (!canRunAsNobody(dir)) GTEST_SKIP() << "needs root and setpriv, to run as another user";
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    std::filesystem::create_directory(dir.path("shared"));
    ASSERT_EQ(chmod(dir.path("shared").c_str(), 01777), 0);
    fixtures::writeBytes(dir.path("shared/song.mid"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(dir.path("shared/song.mid").c_str(), 0666), 0);
    ino_t before = stateOf(dir.path("shared/song.mid")).inode;
    EXPECT_EQ(runAsNobody(dir, "a.mus shared/song.mid"), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("shared/song.mid")), fixtures::readBytes(dir.path("plain.mid")));
    EXPECT_EQ(stateOf(dir.path("shared/song.mid")).inode, before);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("shared")), std::vector<std::string>{});
}

// ---- The console into an input ---------------------------------------------------

struct ConsoleCase {
    const char* name;
    std::string arguments;
    std::string redirection;  // of standard output, into an input
    std::string input;        // the file it names
    std::string shownName;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class ConsoleIntoAnInput : public ::testing::TestWithParam<ConsoleCase> {};

// Nothing is written into the input, nor to standard output at all; the one
// message goes to standard error, and nothing is made at the MIDI name.
TEST_P(ConsoleIntoAnInput, IsRefusedBeforeAnything) {
    const ConsoleCase& c = GetParam();
    fixtures::TempDir dir;
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("a.mus"), score);
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_A", score}}));
    std::filesystem::create_directory(dir.path("music"));
    Bytes input = fixtures::readBytes(dir.path(c.input));
    std::string script = "cd '" + dir.root + "' && " SCORVERT_BINARY " " + c.arguments + " " + c.redirection +
                         " 2>errors.txt </dev/null; echo $? > status";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    EXPECT_EQ(fixtures::readBytes(dir.path(c.input)), input) << "the input was written";
    EXPECT_EQ(fixtures::readText(dir.path("errors.txt")),
              "Error : Open File [" + c.shownName + "] Failed [Same file as the console output].\n");
    EXPECT_TRUE(holdsNothing(dir.path("x.mid")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("music")));
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, ConsoleIntoAnInput,
    ::testing::Values(ConsoleCase{"ReadAndWriteOnTheScore", "a.mus x.mid", "1<>a.mus", "a.mus", "a.mus"},
                      ConsoleCase{"AppendedToTheScore", "-V a.mus x.mid", ">>a.mus", "a.mus", "a.mus"},
                      ConsoleCase{"TheWadOfAFolderRun", "-T160 t.wad music", "1<>t.wad", "t.wad", "t.wad"},
                      ConsoleCase{"TheWadOfALump", "t.wad:D_A x.mid", ">>t.wad", "t.wad", "t.wad:D_A"}),
    [](const ::testing::TestParamInfo<ConsoleCase>& test) { return std::string(test.param.name); });

}  // namespace
