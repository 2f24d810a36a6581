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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing.h"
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
    if (std::system("command -v chattr >/dev/null") != 0) GTEST_SKIP() << "chattr is missing (e2fsprogs)";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a folder immutable";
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

// Runs the binary as the user nobody (in the given supplementary groups),
// from the test's folder made open to it; the console text goes to
// console.txt there, opened by the test's own shell.
fixtures::RunResult runAsNobody(const fixtures::TempDir& dir, const std::string& arguments,
                                const std::string& groups = "") {
    std::string groupOption = groups.empty() ? "--clear-groups" : "--groups=" + groups;
    std::string script = "cd '" + dir.root + "' && setpriv --reuid=65534 --regid=65534 " + groupOption + " " +
                         SCORVERT_BINARY + " " + arguments + " >console.txt 2>&1";
    int status = std::system(script.c_str());
    fixtures::RunResult run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = fixtures::readText(dir.path("console.txt"));
    return run;
}

bool canRunAsNobody(const fixtures::TempDir& dir) {
    return geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0 && chmod(dir.root.c_str(), 0777) == 0;
}

// What the console shows after the banner.
std::string afterBanner(const std::string& output) {
    std::string banner = bannerText;
    return output.compare(0, banner.size(), banner) == 0 ? output.substr(banner.size()) : output;
}

// A link to a file the run may not write is replaced like any other link.
TEST(AsAnotherUser, ALinkToAFileTheRunMayNotWriteIsReplaced) {
    fixtures::TempDir dir;
    if (!canRunAsNobody(dir)) GTEST_SKIP() << "needs root and setpriv, to run as another user";
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::writeBytes(dir.path("private.txt"), {'m', 'i', 'n', 'e'});
    ASSERT_EQ(chmod(dir.path("private.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("private.txt", dir.path("link.mid").c_str()), 0);
    EXPECT_EQ(runAsNobody(dir, "a.mus link.mid").status, 0);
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
    EXPECT_EQ(runAsNobody(dir, "a.mus shared/song.mid").status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("shared/song.mid")), fixtures::readBytes(dir.path("plain.mid")));
    EXPECT_EQ(stateOf(dir.path("shared/song.mid")).inode, before);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("shared")), std::vector<std::string>{});
}

// ---- Written in place ---------------------------------------------------------

// The ways a good file at the name is written in place, because no new file
// can take its place.
enum class Fixed { Immutable, AppendOnly, ReadOnlyAsNobody, OthersFileInAStickyFolderAsNobody };

struct InPlaceCase {
    const char* name;
    Fixed how;
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

bool runsAsRoot(Fixed how) { return how == Fixed::Immutable || how == Fixed::AppendOnly; }

// chattr +i or +a on a folder, and off again; chattr comes with e2fsprogs.
std::string attributeChange(Fixed how, bool on, const std::string& folder) {
    return std::string("chattr ") + (on ? "+" : "-") + (how == Fixed::Immutable ? "i" : "a") + " '" + folder + "'";
}

class InPlace : public ::testing::TestWithParam<InPlaceCase> {
protected:
    void SetUp() override {
        fixtures::writeBytes(dir.path("bad.mus"), {'n', 'o', 't', ' ', 'm', 'u', 's', '!'});
        fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
        fixtures::writeBytes(dir.path("b.mus"), fixtures::musFile({0x11, 0x40, 0x81, 0x40, 0x20, 0x60}));
        ASSERT_EQ(fixtures::runScorvert({"a.mus", "a.mid"}, dir.root).status, 0);
        ASSERT_EQ(fixtures::runScorvert({"b.mus", "b.mid"}, dir.root).status, 0);
        std::filesystem::create_directory(dir.path("fixed"));
        std::filesystem::copy_file(dir.path("a.mid"), dir.path("fixed/song.mid"));
    }
    void TearDown() override {
        if (attributeSet) {
            ASSERT_EQ(std::system((attributeChange(GetParam().how, false, dir.path("fixed"))).c_str()), 0);
        }
        chmod(dir.path("fixed").c_str(), 0755);
    }
    // Makes the folder take no new file in the case's way; false, with the
    // reason, where this machine cannot.
    bool fix(std::string& reason) {
        Fixed how = GetParam().how;
        if (runsAsRoot(how)) {
            if (geteuid() != 0) return reason = "needs root, to set a folder's attributes", false;
            if (std::system("command -v chattr >/dev/null") != 0)
                return reason = "chattr is missing (e2fsprogs)", false;
            if (std::system((attributeChange(how, true, dir.path("fixed")) + " 2>/dev/null").c_str()) != 0)
                return reason = "no folder attributes on this file system", false;
            attributeSet = true;
            return true;
        }
        if (!canRunAsNobody(dir)) return reason = "needs root and setpriv, to run as another user", false;
        chmod(dir.path("fixed/song.mid").c_str(), 0666);
        return chmod(dir.path("fixed").c_str(), how == Fixed::ReadOnlyAsNobody ? 0555 : 01777) == 0;
    }
    fixtures::RunResult run(const std::string& arguments) {
        if (!runsAsRoot(GetParam().how)) return runAsNobody(dir, arguments);
        std::vector<std::string> split;
        for (std::size_t at = 0; at < arguments.size();) {
            std::size_t end = arguments.find(' ', at);
            if (end == std::string::npos) end = arguments.size();
            split.push_back(arguments.substr(at, end - at));
            at = end + 1;
        }
        return fixtures::runScorvert(split, dir.root);
    }
    fixtures::TempDir dir;
    bool attributeSet = false;
};

// A rejected score costs the file nothing; a good one is written into it,
// the same file, and no hidden file is left.
TEST_P(InPlace, ARejectedScoreKeepsTheFileAndAGoodOneIsWrittenIntoIt) {
    std::string reason;
    if (!fix(reason)) GTEST_SKIP() << reason;
    FileState before = stateOf(dir.path("fixed/song.mid"));
    EXPECT_EQ(run("bad.mus fixed/song.mid").status, 255);
    EXPECT_EQ(stateOf(dir.path("fixed/song.mid")).bytes, before.bytes) << "a rejected header emptied the file";
    EXPECT_EQ(run("missing.mus fixed/song.mid").status, 1);
    EXPECT_EQ(stateOf(dir.path("fixed/song.mid")).bytes, before.bytes);
    fixtures::RunResult good = run("b.mus fixed/song.mid");
    EXPECT_EQ(good.status, 0) << good.output;
    FileState after = stateOf(dir.path("fixed/song.mid"));
    EXPECT_EQ(after.bytes, fixtures::readBytes(dir.path("b.mid")));
    EXPECT_EQ(after.inode, before.inode) << "written in place";
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("fixed")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InPlace,
    ::testing::Values(InPlaceCase{"Immutable", Fixed::Immutable}, InPlaceCase{"AppendOnly", Fixed::AppendOnly},
                      InPlaceCase{"ReadOnlyAsNobody", Fixed::ReadOnlyAsNobody},
                      InPlaceCase{"OthersFileInAStickyFolderAsNobody", Fixed::OthersFileInAStickyFolderAsNobody}),
    [](const ::testing::TestParamInfo<InPlaceCase>& test) { return std::string(test.param.name); });

class AppendOnlyFolder : public InPlace {};

// A folder that renames and removes nothing (chattr +a) gets each new file
// at its name: a good run's whole, a rejected score's empty file; a run
// that fails part-way says which file it could not remove.
TEST_P(AppendOnlyFolder, GetsItsNewFilesAtTheirNames) {
    std::string reason;
    if (!fix(reason)) GTEST_SKIP() << reason;
    EXPECT_EQ(run("b.mus fixed/new.mid").status, 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("fixed/new.mid")), fixtures::readBytes(dir.path("b.mid")));
    EXPECT_EQ(run("bad.mus fixed/empty.mid").status, 255);
    EXPECT_EQ(stateOf(dir.path("fixed/empty.mid")).bytes, Bytes{});
    EXPECT_FALSE(holdsNothing(dir.path("fixed/empty.mid")));
    fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
    fixtures::RunOptions options;
    options.workingDirectory = dir.root;
    options.fileSizeLimit = 3000;
    fixtures::RunResult cut = fixtures::runScorvert({"long.mus", "fixed/cut.mid"}, options);
    EXPECT_EQ(cut.status, 1);
    const std::string tail =
        "Error : Write Failed [<<Unknown Error # 27>>].\n"
        "Error : Remove File [fixed/cut.mid] Failed [Permission denied].\n";
    ASSERT_GE(cut.output.size(), tail.size());
    EXPECT_EQ(cut.output.substr(cut.output.size() - tail.size()), tail);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("fixed")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, AppendOnlyFolder, ::testing::Values(InPlaceCase{"AppendOnly", Fixed::AppendOnly}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& test) {
                             return std::string(test.param.name);
                         });

// ---- Links where the run may not replace them --------------------------------------

struct LinkCase {
    const char* name;
    mode_t folderMode;
    bool linkIsNobodys;  // else root's
    int goodStatus;      // of a run of a good score over the link
    int badStatus;       // of a run of no score
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkAsNobody : public ::testing::TestWithParam<LinkCase> {};

// As nobody, a link at the name to root's writable file: replaced where
// nobody may replace it, refused where not; its target never written.
TEST_P(LinkAsNobody, IsReplacedOrRefusedNeverFollowed) {
    const LinkCase& c = GetParam();
    fixtures::TempDir dir;
    if (!canRunAsNobody(dir)) GTEST_SKIP() << "needs root and setpriv, to run as another user";
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::writeBytes(dir.path("bad.mus"), {'n', 'o', 't', ' ', 'm', 'u', 's', '!'});
    const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
    fixtures::writeBytes(dir.path("victim.mid"), victim);
    ASSERT_EQ(chmod(dir.path("victim.mid").c_str(), 0666), 0);
    std::filesystem::create_directory(dir.path("folder"));
    ASSERT_EQ(symlink("../victim.mid", dir.path("folder/link.mid").c_str()), 0);
    if (c.linkIsNobodys) {
        ASSERT_EQ(lchown(dir.path("folder/link.mid").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.path("folder").c_str(), c.folderMode), 0);
    fixtures::RunResult bad = runAsNobody(dir, "bad.mus folder/link.mid");
    EXPECT_EQ(bad.status, c.badStatus) << bad.output;
    EXPECT_EQ(fixtures::readBytes(dir.path("victim.mid")), victim) << "written through the link";
    EXPECT_TRUE(S_ISLNK(stateOf(dir.path("folder/link.mid")).mode));
    fixtures::RunResult good = runAsNobody(dir, "a.mus folder/link.mid");
    EXPECT_EQ(good.status, c.goodStatus) << good.output;
    EXPECT_EQ(fixtures::readBytes(dir.path("victim.mid")), victim) << "written through the link";
    if (c.goodStatus == 0) {
        EXPECT_TRUE(S_ISREG(stateOf(dir.path("folder/link.mid")).mode));
    } else {
        EXPECT_EQ(afterBanner(good.output), "Error : Open File [folder/link.mid] Failed [Permission denied].\n");
        EXPECT_TRUE(S_ISLNK(stateOf(dir.path("folder/link.mid")).mode));
    }
    chmod(dir.path("folder").c_str(), 0755);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("folder")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkAsNobody,
                         ::testing::Values(LinkCase{"OwnLinkInAStickyFolder", 01777, true, 0, 255},
                                           LinkCase{"AnotherUsersLinkInAStickyFolder", 01777, false, 1, 1},
                                           LinkCase{"LinkInAReadOnlyFolder", 0555, false, 1, 1}),
                         [](const ::testing::TestParamInfo<LinkCase>& test) { return std::string(test.param.name); });

// ---- What a replaced file keeps ----------------------------------------------------

std::string shellOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
    pclose(pipe);
    return text;
}

std::string accessListOf(const std::string& path) {
    return shellOutput("getfacl --omit-header --absolute-names '" + path + "' 2>&1");
}

std::string attributeOf(const std::string& path, const char* name) {
    char value[256];
    ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<std::size_t>(length));
}

// The ACL, the other attributes and the bits of the old file are the new
// one's; a folder's default ACL is not given to a file that had none.
TEST_F(FinishedRun, TheOldFilesAccessListAndAttributesAreKept) {
    if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl and getfacl are missing (acl)";
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "song.mid"}, dir.root).status, 0);
    ASSERT_EQ(chmod(dir.path("song.mid").c_str(), 0660), 0);
    std::string song = dir.path("song.mid");
    if (std::system(("setfacl -m u:1000:rw-,g::--- '" + song + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no ACLs on this file system";
    ASSERT_EQ(setxattr(song.c_str(), "user.origin", "mine", 4, 0), 0);
    std::string list = accessListOf(song);
    mode_t mode = stateOf(song).mode;
    std::filesystem::create_directory(dir.path("shared"));
    ASSERT_EQ(std::system(("setfacl -d -m u:1000:rwx '" + dir.path("shared") + "'").c_str()), 0);
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    ASSERT_EQ(rename(dir.path("plain.mid").c_str(), dir.path("shared/plain.mid").c_str()), 0);
    ASSERT_EQ(chmod(dir.path("shared/plain.mid").c_str(), 0640), 0);
    std::string plainList = accessListOf(dir.path("shared/plain.mid"));

    EXPECT_EQ(fixtures::runScorvert({"b.mus", "song.mid"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::runScorvert({"b.mus", "shared/plain.mid"}, dir.root).status, 0);
    EXPECT_EQ(fixtures::readBytes(song), converted);
    EXPECT_EQ(accessListOf(song), list);
    EXPECT_EQ(attributeOf(song, "user.origin"), "mine");
    EXPECT_EQ(stateOf(song).mode, mode);
    EXPECT_EQ(accessListOf(dir.path("shared/plain.mid")), plainList) << "the folder's default ACL was given";
    EXPECT_EQ(stateOf(dir.path("shared/plain.mid")).mode & 07777, 0640u);
}

struct GroupCase {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string nobodysGroups;
    const char* message;  // nullptr: replaced
    gid_t groupAfter = 0;
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class GroupAsNobody : public ::testing::TestWithParam<GroupCase> {};

// As nobody: the old file's group is kept where nobody belongs to it;
// where not, and its members had more access than everyone, the run fails
// and the old file stays.
TEST_P(GroupAsNobody, IsKeptOrTheOldFileStays) {
    const GroupCase& c = GetParam();
    fixtures::TempDir dir;
    if (!canRunAsNobody(dir)) GTEST_SKIP() << "needs root and setpriv, to run as another user";
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "plain.mid"}, dir.root).status, 0);
    std::filesystem::create_directory(dir.path("music"));
    ASSERT_EQ(chmod(dir.path("music").c_str(), 0777), 0);
    const Bytes old = {'M', 'T', 'h', 'd', 'o', 'l', 'd'};
    fixtures::writeBytes(dir.path("music/song.mid"), old);
    ASSERT_EQ(chown(dir.path("music/song.mid").c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(dir.path("music/song.mid").c_str(), c.mode), 0);
    fixtures::RunResult run = runAsNobody(dir, "a.mus music/song.mid", c.nobodysGroups);
    FileState after = stateOf(dir.path("music/song.mid"));
    if (c.message == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(after.bytes, fixtures::readBytes(dir.path("plain.mid")));
        struct stat status {};
        ASSERT_EQ(stat(dir.path("music/song.mid").c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, c.groupAfter);
        EXPECT_EQ(status.st_uid, 65534u) << "a user cannot give a file away";
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(afterBanner(run.output),
                  std::string("Error : Open File [music/song.mid] Failed [") + c.message + "].\n");
        EXPECT_EQ(after.bytes, old);
    }
    EXPECT_EQ(after.mode & 07777, c.mode);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("music")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupAsNobody,
                         ::testing::Values(GroupCase{"AGroupOfNobodysIsKept", 100, 0660, "100", nullptr, 100},
                                           GroupCase{"AnotherGroupWithMoreAccessIsNotLost", 4, 0676, "",
                                                     "Its group cannot be kept"},
                                           GroupCase{"AnotherGroupWithNoMoreAccessMayGo", 4, 0606, "", nullptr, 65534}),
                         [](const ::testing::TestParamInfo<GroupCase>& test) { return std::string(test.param.name); });

// ---- The console into an input ---------------------------------------------------

struct ConsoleCase {
    const char* name;
    std::string arguments;
    std::string redirection;  // of standard output, into an input or a file the run would write
    std::string input;        // the file it names
    std::string shownName;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class ConsoleIntoAnInput : public ::testing::TestWithParam<ConsoleCase> {};

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing is written into the file, nor to standard output at all; the one
// message goes to standard error, and nothing is made at the MIDI name.
TEST_P(ConsoleIntoAnInput, IsRefusedBeforeAnything) {
    const ConsoleCase& c = GetParam();
    fixtures::TempDir dir;
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("a.mus"), score);
    fixtures::writeBytes(dir.path("b.mus"), score);
    fixtures::writeBytes(dir.path("t.wad"), fixtures::wadFile({{"D_A", score}}));
    std::filesystem::create_directory(dir.path("music"));
    // Good MIDI files where the run would write.
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "out.mid"}, dir.root).status, 0);
    for (const char* name : {"music/a.mid", "music/b.mid", "music/d_a.mid"})
        std::filesystem::copy_file(dir.path("out.mid"), dir.path(name));
    std::vector<std::string> musicBefore = entriesOf(dir.path("music"));
    Bytes input = fixtures::readBytes(dir.path(c.input));
    std::string script = "cd '" + dir.root + "' && " SCORVERT_BINARY " " + c.arguments + " " + c.redirection +
                         " 2>errors.txt </dev/null; echo $? > status";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n");
    EXPECT_EQ(fixtures::readBytes(dir.path(c.input)), input) << "the file was written";
    EXPECT_EQ(fixtures::readText(dir.path("errors.txt")),
              "Error : Open File [" + c.shownName + "] Failed [Same file as the console output].\n");
    EXPECT_TRUE(holdsNothing(dir.path("x.mid")));
    EXPECT_EQ(entriesOf(dir.path("music")), musicBefore);
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, ConsoleIntoAnInput,
    ::testing::Values(
        ConsoleCase{"ReadAndWriteOnTheScore", "a.mus x.mid", "1<>a.mus", "a.mus", "a.mus"},
        ConsoleCase{"AppendedToTheScore", "-V a.mus x.mid", ">>a.mus", "a.mus", "a.mus"},
        ConsoleCase{"TheWadOfAFolderRun", "-T160 t.wad music", "1<>t.wad", "t.wad", "t.wad"},
        ConsoleCase{"TheWadOfALump", "t.wad:D_A x.mid", ">>t.wad", "t.wad", "t.wad:D_A"},
        ConsoleCase{"ReadAndWriteOnTheMidiFile", "a.mus out.mid", "1<>out.mid", "out.mid", "out.mid"},
        ConsoleCase{"AppendedToTheMidiFile", "-T160 a.mus out.mid", ">>out.mid", "out.mid", "out.mid"},
        ConsoleCase{"AFileOfAFolderRun", "a.mus b.mus music/", "1<>music/b.mid", "music/b.mid", "music/b.mid"},
        ConsoleCase{"AFileOfAWadIntoAFolder", "t.wad music", ">>music/d_a.mid", "music/d_a.mid", "music/d_a.mid"},
        ConsoleCase{"TheFileOfARunIntoAFolder", "a.mus music", "1<>music/a.mid", "music/a.mid", "music/a.mid"}),
    [](const ::testing::TestParamInfo<ConsoleCase>& test) { return std::string(test.param.name); });

// Standard error sent with standard output into the file (2>&1) gets no
// message either: the status alone tells, and every file stays whole.
TEST(ConsoleIntoAnInput, StandardErrorSentAlongGetsNothing) {
    fixtures::TempDir dir;
    Bytes score = fixtures::musFile({0x10, 0x3C, 0x60});
    fixtures::writeBytes(dir.path("a.mus"), score);
    ASSERT_EQ(fixtures::runScorvert({"a.mus", "out.mid"}, dir.root).status, 0);
    struct Case {
        const char* arguments;
        const char* redirection;
        const char* file;
    };
    for (const Case& c : {Case{"a.mus x.mid", "1<>a.mus", "a.mus"}, Case{"a.mus out.mid", ">>out.mid", "out.mid"},
                          Case{"-M out.mid x.mus", "1<>out.mid", "out.mid"}}) {
        Bytes before = fixtures::readBytes(dir.path(c.file));
        std::string script = "cd '" + dir.root + "' && " SCORVERT_BINARY " " + c.arguments + " " + c.redirection +
                             " 2>&1 </dev/null; echo $? > status";
        ASSERT_EQ(std::system(script.c_str()), 0);
        EXPECT_EQ(fixtures::readText(dir.path("status")), "1\n") << c.redirection;
        EXPECT_EQ(fixtures::readBytes(dir.path(c.file)), before) << c.redirection << ": the file was written";
        EXPECT_TRUE(holdsNothing(dir.path("x.mid")));
        EXPECT_TRUE(holdsNothing(dir.path("x.mus")));
    }
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

// ---- The folder and the name under a run -------------------------------------------

// The folder moved while the run writes: the file is finished in the folder
// the run opened, wherever it is now, and no hidden file stays.
TEST(FolderUnderTheRun, MovedAwayTheFileIsFinishedInIt) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "plain.mid"}, dir.root).status, 0);
    std::filesystem::create_directory(dir.path("d"));
    fixtures::BlockedRun run = fixtures::startBlockedRun(dir, {"-v", "long.mus", "d/x.mid"});
    fixtures::waitUntilBlocked(run);
    ASSERT_EQ(rename(dir.path("d").c_str(), dir.path("e").c_str()), 0);
    EXPECT_EQ(fixtures::finishBlockedRun(run), 0);
    EXPECT_EQ(fixtures::readBytes(dir.path("e/x.mid")), fixtures::readBytes(dir.path("plain.mid")));
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.path("e")), std::vector<std::string>{});
}

std::string namedFolder;

void putAFolderAtTheName(const char*, bool opened) {
    if (!opened) return;
    ASSERT_EQ(rename((namedFolder + "/song.mid").c_str(), (namedFolder + "/moved.mid").c_str()), 0);
    ASSERT_EQ(mkdir((namedFolder + "/song.mid").c_str(), 0755), 0);
}

// A rename that fails (a folder has taken the name) fails the run with 255,
// and the new file goes.
TEST(FolderUnderTheRun, AFailedRenameFailsTheRun) {
    fixtures::TempDir dir;
    namedFolder = dir.root;
    fixtures::writeBytes(dir.path("a.mus"), fixtures::musFile({0x10, 0x3C, 0x60}));
    fixtures::writeBytes(dir.path("song.mid"), {'o', 'l', 'd'});
    platform::pauseAroundOpeningForWriting(putAFolderAtTheName);
    fixtures::RunResult run = fixtures::runInProcess({dir.path("a.mus"), dir.path("song.mid")});
    platform::pauseAroundOpeningForWriting(nullptr);
    EXPECT_EQ(run.status, 255);
    const std::string tail = "Error : Close File [" + dir.path("song.mid") + "] Failed [Permission denied].\n";
    ASSERT_GE(run.output.size(), tail.size());
    EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("song.mid")));
    EXPECT_EQ(fixtures::readBytes(dir.path("moved.mid")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(fixtures::unfinishedFilesIn(dir.root), std::vector<std::string>{});
}

}  // namespace
