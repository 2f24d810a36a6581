// Helpers shared by the tests: temporary folders, MUS files built from a few
// bytes, runs of the real binary and of code in a child process, and the
// independent MIDI reader.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/midi_bytes.h"

namespace platform {
struct Keyboard;
}

namespace fixtures {

// A build with AddressSanitizer links its run-time into the program and
// reserves terabytes of address space when the program starts.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
inline constexpr bool sanitizerBuild = __has_feature(address_sanitizer);
#else
inline constexpr bool sanitizerBuild = false;
#endif

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;
    std::string root;
};

struct MusFields {
    std::uint16_t primaryChannels = 1;
    std::uint16_t unknown02 = 0;
    std::uint16_t patchCount = 0;
    std::uint16_t unknown03 = 0;
};

// A MUS file: header, patch bytes, score; bufSize and bufOffset follow them.
Bytes musFile(const Bytes& score, const Bytes& patches = {}, MusFields fields = {});
// A MUS header with the given size and offset fields, followed by body.
Bytes musHeader(std::uint16_t bufSize, std::uint16_t bufOffset, MusFields fields = {});

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);
std::string readText(const std::string& path);

// The hidden files that runs write beside their MIDI files until they end
// (".NAME.scorvert-" and six characters): those in folder, or only those
// for the MIDI file named midiBaseName there.
std::vector<std::string> unfinishedFilesIn(const std::string& folder, const std::string& midiBaseName = "");
// The hidden file of a run writing midiPath, or "" when there is none.
std::string unfinishedFileOf(const std::string& midiPath);

struct RunResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output
    std::string errors;  // standard error
};

struct RunOptions {
    std::string workingDirectory;
    std::string outputPath;               // standard output into this file instead of a pipe
    std::vector<int> closedDescriptors;   // closed when the program starts
    std::uint64_t addressSpaceLimit = 0;  // bytes, as prlimit --as; 0 for none
    std::uint64_t fileSizeLimit = 0;      // bytes, as prlimit --fsize; 0 for none
    std::uint64_t openFileLimit = 0;      // descriptors, as prlimit --nofile; 0 for none
    std::vector<int> ignoredSignals;      // ignored when the program starts
};

// Runs the scorvert binary with standard input from /dev/null.
RunResult runScorvert(const std::vector<std::string>& arguments, const RunOptions& options);
RunResult runScorvert(const std::vector<std::string>& arguments, const std::string& workingDirectory = "");
// The argument vector of a run of program with arguments, ending in a null
// pointer; the strings live in storage.
std::vector<char*> argumentVector(const std::string& program, std::vector<std::string>& storage);
// A run of the binary at a terminal of its own: a new pseudo-terminal is its
// controlling terminal, standard input and output; beforeStart, when given,
// runs in the test with the terminal's name once the child waits to start.
// The output is what the terminal showed.
RunResult runOnTerminal(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                        const std::function<void(int master, const char* terminal)>& beforeStart = nullptr,
                        const std::function<void(int master)>& afterStart = nullptr);
// Runs body in a child process with the console captured; a body that
// returns ends the child with status 0.
RunResult runInChild(const std::function<void()>& body);

// A run of the binary whose standard output is a pipe nobody reads yet:
// once the pipe is full the run waits there. With fillPipeFirst its very
// first write waits.
struct BlockedRun {
    pid_t pid = -1;
    int listing = -1;  // the pipe's reading end
};
BlockedRun startBlockedRun(const TempDir& dir, const std::vector<std::string>& arguments, bool fillPipeFirst = false,
                           const std::vector<int>& ignoredSignals = {});
// Waits until the pipe is full and the run has had time to block on it.
void waitUntilBlocked(const BlockedRun& run);
// Sends the signal and waits for the end: the signal that ended the run, or -1.
int interruptBlockedRun(BlockedRun& run, int signalNumber);
// Reads the rest of the console text (into console, when given) and waits
// for the end: the exit status, or 128 + the signal.
int finishBlockedRun(BlockedRun& run, std::string* console = nullptr);

// A whole run of the program inside this process, as runScorvert would run
// the binary (paths must be absolute): output is its console text when the
// console is Kept. Discarded sends it to /dev/null. Quiet gives the run a
// console whose reader has gone, so that nothing is formatted for it;
// ReaderLeaves one whose reader goes at the first write that leaves the
// console's buffer, as behind | head. A keyboard replaces the real one for
// the run; without one no keyboard is present (standard input is /dev/null
// from the first run on).
enum class Console { Kept, Discarded, Quiet, ReaderLeaves };
struct InProcessOptions {
    const platform::Keyboard* keyboard = nullptr;
    Console console = Console::Kept;
};
RunResult runInProcess(const std::vector<std::string>& arguments, const InProcessOptions& options = {});
// A keyboard present all through the run whose keys are never pressed.
extern const platform::Keyboard idleKeyboard;

// Sends the program's console text to text (nullptr gives it back to the
// descriptor).
void captureConsole(std::string* text);

// The independent reader's listing of a MIDI file: a first line
// "format=F division=D tracks=N", then one line per channel message
// "track time type channel data..."; a line starting "error" if it refused.
std::string midoListing(const std::string& path);

// Whether two terminal settings agree in all the run may change.
bool sameSettings(const termios& a, const termios& b);

// A score whose verbose listing runs to megabytes: far more than a pipe or a
// terminal holds unread, so a run waits on its output until it is read.
Bytes longScore();

// The progress bar a normal run draws before its passes, and all a normal
// run prints from the bar on when no event is reported.
std::string progressBar();
std::string progressText();

// The banner every run prints first.
extern const char* const bannerText;
// The help screen, byte for byte.
extern const char* const helpText;

}  // namespace fixtures
