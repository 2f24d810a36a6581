// Esc typed at a terminal halts a normal run, the way a user at a shell
// prompt meets it: the run owns the terminal as its controlling terminal and
// standard input and output. A normal run is over in a few milliseconds, so
// the test holds it at its first console write by filling the terminal's
// output first, types Esc, then lets it go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/midi_bytes.h"

namespace {

using fixtures::Bytes;

// Notes on every channel, far more events than the keyboard's first look needs.
Bytes manyNotes() {
    Bytes score;
    for (unsigned i = 0; i < 4000; ++i) score.insert(score.end(), {std::uint8_t(0x90 | (i % 16)), 60, 1});
    score.push_back(0x60);
    return score;
}

// Writes to the terminal until it takes no more: the next write waits until
// the other side reads. The terminal moves what it holds on to its reading
// side a little later, which makes room again: fill until a pause makes none.
void fillOutput(const char* terminal) {
    int slave = open(terminal, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    char filler = '.';
    for (int quietPauses = 0; quietPauses < 3;) {
        bool took = false;
        while (write(slave, &filler, 1) == 1) took = true;
        quietPauses = took ? 0 : quietPauses + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(slave);
}

std::string readUntilEnd(int master) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, 10000) <= 0) break;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the run has closed its side
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(TerminalHalt, EscapeDuringANormalRunFinishesTheFile) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(manyNotes()));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        char ready = 0;
        if (read(go[0], &ready, 1) != 1) _exit(126);
        if (chdir(dir.root.c_str()) != 0) _exit(126);
        execl(SCORVERT_BINARY, "scorvert", "in.mus", "out.mid", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(go[0]);
    fillOutput(ptsname(master));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    // The run's first write, the progress bar, now waits; then Esc.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    std::string output = readUntilEnd(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("\r\n[USER instigated Program HALT]\r\n"), std::string::npos)
        << output.substr(output.size() - 200);
    EXPECT_NE(output.find("all done!"), std::string::npos);
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    EXPECT_EQ(fixtures::midiFileFault(midi), "");
    ASSERT_GE(midi.size(), 12u);
    EXPECT_LT(fixtures::bigEndian(midi, 10, 2), 17u) << "the halt skipped the later passes";
}

}  // namespace
