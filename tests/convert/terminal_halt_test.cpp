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

TEST(TerminalHalt, EscapeDuringANormalRunFinishesTheFile) {
    fixtures::TempDir dir;
    fixtures::writeBytes(dir.path("in.mus"), fixtures::musFile(manyNotes()));
    fixtures::RunResult run = fixtures::runOnTerminal(
        {"in.mus", "out.mid"}, dir.root, [](int, const char* terminal) { fillOutput(terminal); },
        [](int master) {
            // The run's first write, the progress bar, now waits; then Esc.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_EQ(write(master, "\x1b", 1), 1);
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("\r\n[USER instigated Program HALT]\r\n"), std::string::npos)
        << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
    EXPECT_NE(run.output.find("all done!"), std::string::npos);
    Bytes midi = fixtures::readBytes(dir.path("out.mid"));
    EXPECT_EQ(fixtures::midiFileFault(midi), "");
    ASSERT_GE(midi.size(), 12u);
    EXPECT_LT(fixtures::bigEndian(midi, 10, 2), 17u) << "the halt skipped the later passes";
}

}  // namespace
