// Checked buffers and files: sizes, zero fill, the release check, and the
// messages and statuses of every failure.
#include "resources/resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/testing.h"
#include "support/fixtures.h"

namespace {

// Tests the checked calls of resources. Calls expected to end the program run in a child through
// fixtures::runInChild, so that their console text and exit status can be compared, and the others
// run in the test process itself. Tables of codes and texts drive the error text tests. The buffer
// tests measure the heap through platform::heapFree and depend on buffers being released in the
// reverse order of their allocation. The last test runs the whole program under a file size limit
// instead of calling the functions directly.
struct TextCase {
    int code;
    const char* text;
};

TEST(ErrorText, KnownAndUnknownCodes) {
    // The codes sit on the edges of the known ones: 22 has a text and 23 has none, 32 has none and
    // 33 has one, 36 has one and 37 has none. An unknown code is printed in its text, sign
    // included, as -1 shows.
    const TextCase cases[] = {
        {0, "Error 0"},
        {2, "File not found"},
        {5, "Permission denied"},
        {22, "Cross-device link"},
        {23, "<<Unknown Error # 23>>"},
        {25, "<<Unknown Error # 25>>"},
        {32, "<<Unknown Error # 32>>"},
        {33, "Math argument"},
        {36, "Locking violation"},
        {37, "<<Unknown Error # 37>>"},
        {-1, "<<Unknown Error # -1>>"},
    };
    for (const TextCase& c : cases) EXPECT_STREQ(resources::errorText(c.code), c.text) << c.code;
}

TEST(ErrorText, HostErrorsByMeaning) {
    // Several host errors may share one text. The figures in the unknown texts are the Linux
    // values of the names beside them: ENOSPC is 28, ESPIPE 29 and EAGAIN 11.
    const TextCase cases[] = {
        {ENOENT, "File not found"},
        {ENOTDIR, "Path not found"},
        {EMFILE, "Too many open files"},
        {ENFILE, "Too many open files"},
        {EACCES, "Permission denied"},
        {EPERM, "Permission denied"},
        {EROFS, "Permission denied"},
        {EISDIR, "Permission denied"},
        {EBADF, "Bad file number"},
        {ENOMEM, "Not enough core"},
        {EINVAL, "Invalid argument"},
        {E2BIG, "Arg list too long"},
        {ENOEXEC, "Exec format error"},
        {EXDEV, "Cross-device link"},
        {EDOM, "Math argument"},
        {ERANGE, "Result too large"},
        {EEXIST, "File already exists"},
        {ENOLCK, "Locking violation"},
        {EDEADLK, "Locking violation"},
        {ENOSPC, "<<Unknown Error # 28>>"},
        {ESPIPE, "<<Unknown Error # 29>>"},
        // A host number that happens to be a DOS number keeps the host's meaning.
        {EAGAIN, "<<Unknown Error # 11>>"},
    };
    for (const TextCase& c : cases) EXPECT_STREQ(resources::hostErrorText(c.code), c.text) << c.code;
}

// The heap belongs to the whole process, so it is reset on both sides of each test, and a buffer
// left allocated by one cannot shift the figures of the next.
class Buffers : public ::testing::Test {
protected:
    void SetUp() override { platform::resetHeap(); }
    void TearDown() override {
        platform::resetHeap();
        platform::setHeapLimit(0);
    }
};

TEST_F(Buffers, AreZeroFilledWithSixteenBytesToSpare) {
    // With the 16 spare bytes, 65519 makes 65535, the most that 16 bits hold, and 65535 makes
    // 65551, which a 16-bit sum would wrap to 15.
    for (std::uint32_t size : {0u, 1u, 4096u, 65519u, 65535u}) {
        // The first buffer is filled with 0xAA, spare bytes included, and released, so that the
        // second is likely to get used memory. On fresh memory the zero check could pass without
        // any clearing.
        std::uint8_t* dirty = resources::allocBuffer(size, "MusBuf");
        std::memset(dirty, 0xAA, size + 16);
        resources::releaseBuffer(dirty, "MusBuf");
        std::uint32_t before = platform::heapFree();
        std::uint8_t* buffer = resources::allocBuffer(size, "MusBuf");
        // At least size + 16, not exactly: the test leaves room for an allocation that takes more
        // than it was asked for.
        EXPECT_GE(before - platform::heapFree(), size + 16);
        // ASSERT stops at the first byte that is not zero, so a bad buffer gives one message and
        // not thousands.
        for (std::uint32_t i = 0; i < size + 16; ++i) ASSERT_EQ(buffer[i], 0) << size << " at " << i;
        resources::releaseBuffer(buffer, "MusBuf");
        EXPECT_EQ(platform::heapFree(), before);
    }
}

TEST_F(Buffers, LargestScoreAndOutputBufferFitTogether) {
    std::uint32_t empty = platform::heapFree();
    std::uint8_t* score = resources::allocBuffer(65535, "MusBuf");
    std::uint8_t* output = resources::allocBuffer(4096, "MidiBuf");
    ASSERT_NE(score, nullptr);
    ASSERT_NE(output, nullptr);
    // The comparison expects the later allocation at the higher address, at least 65551 bytes
    // above the score.
    EXPECT_GE(output, score + 65535 + 16) << "the output buffer overlaps the score and its slack";
    // The two take at least 65551 + 4112 = 69663 bytes together.
    EXPECT_LE(platform::heapFree(), empty - (65535 + 16) - (4096 + 16));
    EXPECT_EQ(score[65535 + 15], 0);
    EXPECT_EQ(output[4096 + 15], 0);
    // The output buffer goes first because it was allocated last; releasing the score before it
    // would end the program, as ReleaseOutOfOrderFails shows.
    resources::releaseBuffer(output, "MidiBuf");
    resources::releaseBuffer(score, "MusBuf");
    EXPECT_EQ(platform::heapFree(), empty);
}

TEST_F(Buffers, FailedAllocationReportsSizeWithSlack) {
    fixtures::RunResult result = fixtures::runInChild([] {
        // The limit is below the 4096 + 16 = 4112 bytes really asked for, and the message gives
        // that sum, not the caller's size.
        platform::setHeapLimit(4000);
        resources::allocBuffer(4096, "MidiBuf");
    });
    EXPECT_EQ(result.output,
              "Error!!\nCould not allocate 4112 bytes for _MidiBuf.\n"
              "Free up some more Conventional (BASE) memory and try again.\nProgram HALTED !\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(Buffers, ReleaseOutOfOrderFails) {
    fixtures::RunResult result = fixtures::runInChild([] {
        std::uint8_t* score = resources::allocBuffer(100, "MusBuf");
        resources::allocBuffer(4096, "MidiBuf");
        std::uint32_t before = platform::heapFree();
        // The child prints its free figure so that the test can build the expected message without
        // knowing how large the heap is.
        platform::consolePrintf("free %u\n", before);
        // MidiBuf, allocated later, is still held, so this release gives nothing back: the message
        // shows the same figure before and after.
        resources::releaseBuffer(score, "MusBuf");
    });
    std::uint32_t before = 0;
    ASSERT_EQ(std::sscanf(result.output.c_str(), "free %u\n", &before), 1);
    std::string figure = std::to_string(before);
    EXPECT_EQ(result.output, "free " + figure +
                                 "\nError!!\nCould not free memory allocated for _MusBuf.\n"
                                 "before[" +
                                 figure + "]   after[" + figure + "]\nProgram HALTED !\n");
    EXPECT_EQ(result.status, 1);
}

class CheckedFiles : public ::testing::Test {
protected:
    fixtures::TempDir dir;
};

TEST_F(CheckedFiles, OpenFailureNamesThePath) {
    std::string path = dir.path("missing.mus");
    fixtures::RunResult result =
        fixtures::runInChild([&] { resources::openChecked(path.c_str(), resources::OpenMode::ReadOnly); });
    EXPECT_EQ(result.output, "Error : Open File [" + path + "] Failed [File not found].\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(CheckedFiles, CreateWriteTruncatesAndReadWriteKeeps) {
    std::string path = dir.path("file.bin");
    fixtures::writeBytes(path, {1, 2, 3});
    int file = resources::openChecked(path.c_str(), resources::OpenMode::ReadWrite);
    std::uint8_t bytes[3] = {};
    EXPECT_EQ(resources::readChecked(file, bytes, 3), 3u);
    EXPECT_EQ(bytes[2], 3);
    close(file);
    file = resources::openChecked(path.c_str(), resources::OpenMode::CreateWrite);
    // The old three bytes are gone, so nothing is left to read. The file must be open for reading
    // too, or this call would fail instead of returning 0.
    EXPECT_EQ(resources::readChecked(file, bytes, 3), 0u) << "a short read is no error";
    EXPECT_EQ(resources::writeChecked(file, bytes, 0), 0u);
    EXPECT_EQ(resources::writeChecked(file, "ab", 2), 2u);
    EXPECT_EQ(resources::positionChecked(file), 2);
    resources::closeMidiChecked(file, path.c_str());
    EXPECT_EQ(fixtures::readText(path), "ab");
}

TEST_F(CheckedFiles, ReadWriteSeekAndCloseFailures) {
    struct FailureCase {
        const char* name;
        void (*body)(int file);
        const char* message;
        int status;
    };
    // Each row makes one call on a bad descriptor. A failed close of the MIDI file ends with
    // status 255, the others with 1.
    const FailureCase cases[] = {
        {"read",
         [](int file) {
             std::uint8_t b;
             resources::readChecked(file, &b, 1);
         },
         "Error : Read Failed [Bad file number].\n", 1},
        {"write", [](int file) { resources::writeChecked(file, "x", 1); }, "Error : Write Failed [Bad file number].\n",
         1},
        {"seek", [](int file) { resources::seekChecked(file, 0); }, "Error : Seek Failed [Bad file number].\n", 1},
        {"position", [](int file) { resources::positionChecked(file); }, "Error : Seek Failed [Bad file number].\n", 1},
        {"close", [](int file) { resources::closeMidiChecked(file, "out.mid"); },
         "Error : Close File [out.mid] Failed [Bad file number].\n", 255},
    };
    for (const FailureCase& c : cases) {
        // 999 stands for a descriptor that is not open, hence the EBADF text in all rows.
        fixtures::RunResult result = fixtures::runInChild([&] { c.body(999); });
        EXPECT_EQ(result.output, c.message) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST_F(CheckedFiles, FullDeviceAndPipe) {
    fixtures::RunResult full = fixtures::runInChild([] {
        // Linux refuses each write to /dev/full with ENOSPC, number 28.
        int file = resources::openChecked("/dev/full", resources::OpenMode::CreateWrite);
        resources::writeChecked(file, "x", 1);
    });
    EXPECT_EQ(full.output, "Error : Write Failed [<<Unknown Error # 28>>].\n");
    EXPECT_EQ(full.status, 1);
    fixtures::RunResult pipeSeek = fixtures::runInChild([] {
        int ends[2];
        // Without a pipe the child returns silently, and the comparison of its output below fails.
        if (pipe(ends) != 0) return;
        resources::seekChecked(ends[1], 0);
    });
    EXPECT_EQ(pipeSeek.output, "Error : Seek Failed [<<Unknown Error # 29>>].\n");
    EXPECT_EQ(pipeSeek.status, 1);
}

// A write that stores only part of its bytes is a failed write: here the
// file size limit cuts a whole buffer short.
TEST_F(CheckedFiles, WritesCutShortByTheFileSizeLimitFail) {
    std::string path = dir.path("out.mid");
    for (bool atOffset : {false, true}) {
        fixtures::RunResult result = fixtures::runInChild([&] {
            // A write of 4096 bytes from offset 0 stores 100 and returns 100 without an error, so
            // only a check of the count notices it. The expected 27 is EFBIG on Linux.
            rlimit limit{100, 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            // By default SIGXFSZ ends the process at the limit, before any message could be
            // printed.
            signal(SIGXFSZ, SIG_IGN);
            int file = resources::openChecked(path.c_str(), resources::OpenMode::CreateWrite);
            std::uint8_t block[4096] = {};
            if (atOffset) {
                resources::writeAtChecked(file, block, sizeof block, 0);
            } else {
                resources::writeChecked(file, block, sizeof block);
            }
        });
        EXPECT_EQ(result.output, "Error : Write Failed [<<Unknown Error # 27>>].\n") << atOffset;
        EXPECT_EQ(result.status, 1) << atOffset;
        EXPECT_EQ(fixtures::readBytes(path).size(), 100u) << "the limit cut the write part-way";
    }
}

// The same in a whole run: wherever the limit falls, part-way through the
// last buffer of the last track included, the run fails.
TEST_F(CheckedFiles, ARunOverTheFileSizeLimitFails) {
    fixtures::writeBytes(dir.path("long.mus"), fixtures::musFile(fixtures::longScore()));
    ASSERT_EQ(fixtures::runScorvert({"long.mus", "whole.mid"}, dir.root).status, 0);
    const std::uint64_t whole = fixtures::readBytes(dir.path("whole.mid")).size();
    // More than 12288 bytes, so even the lowest limit, whole / 2, lies above 6144 and falls after
    // the first 4096 bytes.
    ASSERT_GT(whole, 3u * 4096);
    // SIGXFSZ ignored when the run starts, or at its default: the run ignores it.
    for (bool ignoredAtStart : {true, false}) {
        // The limit whole - 1 leaves out just the last byte of the file.
        for (std::uint64_t limit : {whole - 1, whole - 1000, whole / 2}) {
            fixtures::RunOptions options;
            options.workingDirectory = dir.root;
            options.fileSizeLimit = limit;
            if (ignoredAtStart) options.ignoredSignals = {SIGXFSZ};
            fixtures::RunResult run = fixtures::runScorvert({"long.mus", "out.mid"}, options);
            const std::string message = "Error : Write Failed [<<Unknown Error # 27>>].\n";
            // The size is checked first because the subtraction below is unsigned: with a shorter
            // output it would wrap, and substr would throw.
            ASSERT_GE(run.output.size(), message.size()) << limit << " " << ignoredAtStart << " " << run.status;
            EXPECT_EQ(run.output.substr(run.output.size() - message.size()), message) << limit;
            EXPECT_EQ(run.status, 1) << limit;
        }
    }
}

}  // namespace
