/*
 * Runs the scorvert program under controlled conditions and builds the inputs and expected texts
 * that its tests compare against. A run takes one of three routes: fork and exec of the binary
 * with pipes or a pseudo-terminal, a fork that calls a function, or a call of the frontend inside
 * the test process. The forking helpers that return a RunResult drain the output before they wait
 * for the child, because a child blocked on a full pipe would never end. The in-process route
 * borrows process-wide state (console target, keyboard, SIGPIPE action, jump buffer) and puts it
 * back before returning, so such runs must not overlap.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "runstate/runstate.h"

namespace fixtures {

const char* const bannerText =
    "\n\n"
    " SCORVERT v1.0 - by the SCORVERT developers, 2026\n"
    " the first MUS -to-> MIDI file convertor available for DOOM music.\n"
    " \"One score in, one MIDI file out.\"\n"
    " -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";

const char* const helpText =
    " format :\n"
    "  SCORVERT -(options) <MUS file name> <MIDI file name>\n"
    " -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n"
    " options :\n"
    "           -? : Help screen (this help screen)\n"
    "           -V : Verbose MODE toggle. (Default OFF)\n"
    "        -T### : MIDI Tempo . (Default 192)\n"
    "                Please provide a NUMBER in place of '###'.\n"
    "                valid numbers are in the range 1-999.\n"
    "                (CRAWL)1 -to- (LIGHTSPEED)999\n"
    " Both filenames are required.  \n"
    " Both filenames require their repected EXTENSION.\n";

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scorvert-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and root can be taken from pattern only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the test process.
    std::filesystem::remove_all(root, ignored);
}

std::string TempDir::path(const std::string& name) const { return root + "/" + name; }

namespace {

// Appends the low byte first, so 0x1234 becomes 0x34 0x12.
void putWord(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Collects everything up to the end of the stream, which on a pipe comes only when every copy of
// its writing end is closed. A signal that interrupts the read is retried, any other error ends
// the text early, and the descriptor stays open for the caller to close.
std::string readAll(int descriptor) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Reads two pipes to their end without letting either fill up.
void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char chunk[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A read on a pipe with nothing to report could block while the other one fills. A
            // hang-up without data also sets revents, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? out : err).append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Folds both kinds of end into one number as a shell does: exit status 3 stays 3, and an end by
// SIGTERM (15) gives 143.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

// The signature and six words make 16 bytes, the figure musFile adds to the patch size to find
// where the score starts. The sizes are written as given, so a test can state ones that do not
// match its data.
Bytes musHeader(std::uint16_t bufSize, std::uint16_t bufOffset, MusFields fields) {
    Bytes bytes = {'M', 'U', 'S', 0x1A};
    putWord(bytes, bufSize);
    putWord(bytes, bufOffset);
    putWord(bytes, fields.primaryChannels);
    putWord(bytes, fields.unknown02);
    putWord(bytes, fields.patchCount);
    putWord(bytes, fields.unknown03);
    return bytes;
}

// With 4 patch bytes and a score of 10, bufOffset is 20 and bufSize is 10. Both fields have 16
// bits, so they are true only for a score of at most 65535 bytes and patches of at most 65519.
Bytes musFile(const Bytes& score, const Bytes& patches, MusFields fields) {
    Bytes bytes =
        musHeader(static_cast<std::uint16_t>(score.size()), static_cast<std::uint16_t>(16 + patches.size()), fields);
    bytes.insert(bytes.end(), patches.begin(), patches.end());
    bytes.insert(bytes.end(), score.begin(), score.end());
    return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives the same empty result as an empty file, and readText does
// likewise.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> unfinishedFilesIn(const std::string& folder, const std::string& midiBaseName) {
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range, and so an empty
    // result instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        std::string::size_type mark = name.rfind(".scorvert-");
        // The marker has 10 characters and the random part 6, hence 16. In
        // ".song.mid.scorvert-a1B2c3" the mark is at 9 and the size is 25, and the base name is
        // the 8 characters from position 1. Searching from the right keeps this correct when the
        // MIDI file's own name contains the marker.
        if (name[0] != '.' || mark == std::string::npos || name.size() != mark + 16) continue;
        if (!midiBaseName.empty() && name.substr(1, mark - 1) != midiBaseName) continue;
        found.push_back(entry.path().string());
    }
    return found;
}

std::string unfinishedFileOf(const std::string& midiPath) {
    std::filesystem::path path(midiPath);
    // A bare file name has no parent path, and an empty folder name could not be listed, so the
    // current folder stands in for it.
    std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    std::vector<std::string> found = unfinishedFilesIn(folder, path.filename().string());
    return found.empty() ? "" : found.front();
}

// Puts program in front of storage first and takes the pointers afterwards, since the insertion
// moves the strings. The caller must keep storage alive and unchanged for as long as the vector is
// used.
std::vector<char*> argumentVector(const std::string& program, std::vector<std::string>& storage) {
    storage.insert(storage.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// The child sets up its descriptors, folder, limits and signals in that order and then becomes the
// binary. Status 120 means the folder could not be entered and 121 that the binary could not be
// started.
RunResult runScorvert(const std::vector<std::string>& arguments, const RunOptions& options) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv = argumentVector(SCORVERT_BINARY, storage);
    pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        if (options.outputPath.empty()) {
            dup2(out[1], 1);
        } else {
            // This happens before the change of folder, so a relative outputPath is resolved
            // against the test's own folder, where the parent reads it back after the run.
            int output = open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(output, 1);
        }
        dup2(err[1], 2);
        // Drops the pipe ends and other descriptors inherited from the test, leaving the program
        // with its three standard ones. It has to follow the dup2 calls, which still need the
        // originals.
        for (int descriptor = 3; descriptor < 64; ++descriptor) close(descriptor);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(120);
        // Comes after all the redirections, so the list may name 0, 1 or 2 and the program starts
        // without them.
        for (int descriptor : options.closedDescriptors) close(descriptor);
        // The limits come after the child's own opens, so they do not hinder its setup, and they
        // survive execv.
        if (options.addressSpaceLimit != 0) {
            rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.fileSizeLimit != 0) {
            rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.openFileLimit != 0) {
            rlimit limit{options.openFileLimit, options.openFileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // An ignored signal stays ignored across execv, whereas a handler would be reset to the
        // default.
        for (int signalNumber : options.ignoredSignals) signal(signalNumber, SIG_IGN);
        execv(argv[0], argv.data());
        // _exit leaves out the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written a second time.
        _exit(121);
    }
    // While the parent held its own copies of the writing ends, readBoth would never see the end
    // of either pipe.
    close(out[1]);
    close(err[1]);
    RunResult result;
    readBoth(out[0], err[0], result.output, result.errors);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    result.status = statusOf(waitStatus);
    if (!options.outputPath.empty()) result.output = readText(options.outputPath);
    return result;
}

RunResult runScorvert(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    RunOptions options;
    options.workingDirectory = workingDirectory;
    return runScorvert(arguments, options);
}

namespace {

// What a terminal shows until the run closes its side (EIO) or ten seconds pass.
std::string readTerminal(int master) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd readable{master, POLLIN, 0};
        // The ten seconds start again with each poll, so they limit a silence and not the whole
        // run.
        if (poll(&readable, 1, 10000) <= 0) break;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

// The child waits for one byte on the go pipe, which gives beforeStart time to prepare the
// terminal before the program sees it. workingDirectory must name a folder, because chdir fails on
// an empty string and the child then ends with 126; 127 means that execv failed.
RunResult runOnTerminal(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                        const std::function<void(int master, const char* terminal)>& beforeStart,
                        const std::function<void(int master)>& afterStart) {
    RunResult result;
    int go[2];
    if (pipe(go) != 0) return result;
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv = argumentVector(SCORVERT_BINARY, storage);
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) return result;
    if (child == 0) {
        // Without this the child would hold a writing end itself, and its read could not end if
        // the parent went away without sending the byte.
        close(go[1]);
        char ready = 0;
        if (read(go[0], &ready, 1) != 1 || chdir(workingDirectory.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(go[0]);
    if (beforeStart) beforeStart(master, ptsname(master));
    if (write(go[1], "g", 1) != 1) result.errors = "the run did not start";
    close(go[1]);
    if (afterStart) afterStart(master);
    // The terminal is drained before the wait, since a run with more output than the terminal
    // holds would otherwise never end.
    result.output = readTerminal(master);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    close(master);
    result.status = statusOf(waitStatus);
    return result;
}

RunResult runInChild(const std::function<void()>& body) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered in stdio would be copied by fork and could then be printed by both
    // processes.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // A capture set up in the test process is inherited by the child, where it would collect
        // text in the child's own memory instead of sending it through the pipe.
        platform::captureConsole(nullptr);
        platform::setConsoleDescriptor(out[1]);
        body();
        // _exit does no flushing, so text still in the console's buffer would be lost without
        // this.
        platform::consoleFlush();
        _exit(0);
    }
    close(out[1]);
    RunResult result;
    result.output = readAll(out[0]);
    close(out[0]);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    result.status = statusOf(waitStatus);
    return result;
}

BlockedRun startBlockedRun(const TempDir& dir, const std::vector<std::string>& arguments, bool fillPipeFirst,
                           const std::vector<int>& ignoredSignals) {
    BlockedRun run;
    int ends[2];
    if (pipe(ends) != 0) return run;
    if (fillPipeFirst) {
        // Non-blocking mode lets the filling loop stop with an error when the pipe is full. The
        // flag belongs to the open pipe that the child shares, so it is cleared again below;
        // otherwise the run's write would fail instead of waiting. The zero bytes stay in the pipe
        // and come first in what finishBlockedRun reads.
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
    }
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv = argumentVector(SCORVERT_BINARY, storage);
    run.pid = fork();
    if (run.pid == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(ends[1], 1);
        // The test must hold the only reading end, so that closing it leaves the pipe without a
        // reader.
        close(ends[0]);
        if (chdir(dir.root.c_str()) != 0) _exit(120);
        for (int signalNumber : ignoredSignals) signal(signalNumber, SIG_IGN);
        execv(argv[0], argv.data());
        _exit(121);
    }
    close(ends[1]);
    run.listing = ends[0];
    return run;
}

// Polls for at most about five seconds (1000 times 5 ms) and then goes on without reporting
// whether the pipe filled.
void waitUntilBlocked(const BlockedRun& run) {
    for (int i = 0; i < 1000; ++i) {
        int waiting = 0;
        ioctl(run.listing, FIONREAD, &waiting);
        // A Linux pipe holds 65536 bytes by default, and a writer may block before the last of
        // them is used, so the threshold lies a little lower.
        if (waiting >= 60000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int interruptBlockedRun(BlockedRun& run, int signalNumber) {
    // A run that never started has no process: kill(-1) would signal every
    // process of the user, the other tests' runs among them.
    if (run.pid <= 0) return -1;
    kill(run.pid, signalNumber);
    int status = 0;
    waitpid(run.pid, &status, 0);
    // Closed only after the run has ended: closing it earlier would break the pipe under the
    // blocked write, and SIGPIPE could end the run in place of the signal under test.
    close(run.listing);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

int finishBlockedRun(BlockedRun& run, std::string* console) {
    if (run.pid <= 0) return -1;
    // Reading to the end is what frees the blocked run, so it must come before the wait.
    std::string rest = readAll(run.listing);
    if (console != nullptr) *console = rest;
    close(run.listing);
    int status = 0;
    waitpid(run.pid, &status, 0);
    return statusOf(status);
}

namespace {

std::jmp_buf processEnd;

// A process end comes back here by a jump over the program's own frames.
// Those hold only trivially destructible objects (the program allocates
// nothing and owns no object with a destructor), so nothing is skipped;
// every object of the caller lives in the frames above this one.
int runTrapped(int argc, char** argv) {
    int jumped = setjmp(processEnd);
    if (jumped != 0) {
        // The jump buffer is valid only while runTrapped is active, so both ways out remove the
        // trap.
        platform::trapProcessEnd(nullptr);
        frontend::abandonRun();
        // setjmp returns 0 for the direct call and a jump can never deliver 0, so statuses travel
        // one higher: a jump value of 1 is status 0.
        return jumped - 1;
    }
    platform::trapProcessEnd(&processEnd);
    int status = frontend::runScorvert(argc, argv);
    platform::trapProcessEnd(nullptr);
    return status;
}

// Opened before the first run, and standard input from then on, so that no
// run in this process takes a terminal's keyboard.
int devNull() {
    static const int descriptor = [] {
        // Opened for writing too, because runInProcess also uses it as the console when output is
        // discarded.
        int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (opened < 0 || dup2(opened, STDIN_FILENO) < 0) std::abort();
        return opened;
    }();
    return descriptor;
}

// A run that ended early leaves its files open.
void closeIfOpen(int file) {
    // The F_GETFD query fails on a descriptor that is already closed, so a file the run closed
    // itself is left alone.
    if (file >= 0 && fcntl(file, F_GETFD) != -1) close(file);
}

bool noKeyWaiting() { return false; }
int noKey() { return -1; }

// The console hook receives only text and length, so its target has to be kept here. It is null
// while nothing is captured.
std::string* capturedText = nullptr;
void appendToCapture(const char* text, std::size_t length) { capturedText->append(text, length); }
}  // namespace

void captureConsole(std::string* text) {
    // Set before the hook is installed, so that the hook does not meet a null target. The string
    // must stay alive until captureConsole(nullptr).
    capturedText = text;
    platform::captureConsole(text == nullptr ? nullptr : appendToCapture);
}

const platform::Keyboard idleKeyboard = {noKeyWaiting, noKey};

namespace {

// A pipe whose reading end is closed: a write to it fails with EPIPE.
int deadPipe() {
    static const int descriptor = [] {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        close(ends[0]);
        // Programs started later by exec do not inherit this end.
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        return ends[1];
    }();
    return descriptor;
}

// The program ignores the broken pipe's signal; so does this process while
// a run writes into the dead pipe.
struct IgnoredBrokenPipe {
    IgnoredBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
    }
    // Restores the action found at construction rather than the default, so a test's own SIGPIPE
    // setting survives the run.
    ~IgnoredBrokenPipe() { sigaction(SIGPIPE, &previous, nullptr); }
    struct sigaction previous {};
};

// The console meets a reader that has gone, as a run behind | head does.
void silenceConsole() {
    platform::setConsoleDescriptor(deadPipe());
    platform::consoleText("\n");
    platform::consoleFlush();
}

}  // namespace

// Borrows the keyboard, the console and the SIGPIPE action, runs the program through runTrapped,
// and then undoes each of them. The result's errors stay empty, as standard error is not captured.
RunResult runInProcess(const std::vector<std::string>& arguments, const InProcessOptions& options) {
    int discard = devNull();
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv = argumentVector("scorvert", storage);
    RunResult result;
    platform::replaceKeyboard(options.keyboard);
    IgnoredBrokenPipe ignored;
    switch (options.console) {
        case Console::Kept:
            captureConsole(&result.output);
            break;
        case Console::Discarded:
            platform::setConsoleDescriptor(discard);
            break;
        case Console::Quiet:
            silenceConsole();
            break;
        case Console::ReaderLeaves:
            platform::setConsoleDescriptor(deadPipe());
            break;
    }
    // argc leaves out the closing null pointer: two arguments give a vector of four and an argc of
    // 3.
    result.status = runTrapped(static_cast<int>(argv.size() - 1), argv.data());
    // Buffered text must reach its target before the capture is removed; after that, the capture
    // must not outlive result, whose string it points to.
    platform::consoleFlush();
    captureConsole(nullptr);
    platform::setConsoleDescriptor(STDOUT_FILENO);
    platform::replaceKeyboard(nullptr);
    closeIfOpen(runState.musFile);
    closeIfOpen(runState.midiFile);
    return result;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Adds 20000 groups of three bytes, exactly 60000, which still fits the 16-bit size field that
// musFile writes. Group 17, for example, is 0x91, 57, 1.
Bytes longScore() {
    Bytes score;
    for (unsigned i = 0; score.size() < 60000; ++i)
        score.insert(score.end(), {std::uint8_t(0x90 | (i % 16)), std::uint8_t(40 + i % 40), 0x01});
    return score;
}

std::string progressBar() {
    std::string bar = " Extracting MIDI Track Status [";
    for (int i = 0; i < 16; ++i) bar += "■";
    // The 17 backspaces step over the bracket and the 16 blocks, so the next character lands on
    // the first block. progressText relies on this to draw its 16 lighter blocks over them.
    return bar + "]" + std::string(17, '\b');
}

std::string progressText() {
    std::string text = progressBar();
    for (int i = 0; i < 16; ++i) text += "░";
    return text + "\n\nall done!\n";
}

std::string midoListing(const std::string& path) {
    // The quotes keep a path with spaces as one shell argument, and 2>&1 puts the script's error
    // messages into the listing.
    std::string command = "/usr/bin/python3 " SCORVERT_SOURCE_DIR "/tests/support/midi_check.py '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "error popen";
    std::string text = readAll(fileno(pipe));
    pclose(pipe);
    return text;
}

}  // namespace fixtures
