#include "fuzz/fuzz_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "runstate/runstate.h"
#include "support/midi_file_check.h"
#include "platform/platform.h"

namespace fuzzing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Verbose listings of large scores run to megabytes; both modes are tried
// for every score up to this size, normal mode alone above it.
constexpr std::uint16_t largestVerboseScore = 2048;

std::uint16_t statedScoreSize(const std::uint8_t* data, std::size_t size) {
    return size < 6 ? 0 : static_cast<std::uint16_t>(data[4] | (data[5] << 8));
}

// The names stay short enough to live inside their strings: a process end
// jumps out of the run past the destructors, and must leave nothing behind.
struct Workspace {
    std::string folder;
    std::string musPath = "in.mus";
    std::string midiPath = "out.mid";
    int devNull = -1;
};

Workspace& workspace() {
    static Workspace space = [] {
        Workspace made;
        char folder[] = "/tmp/scorvert-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        made.folder = folder;
        made.devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return made;
    }();
    return space;
}

// Runs in the workspace folder, coming back to where it was.
struct InWorkspace {
    int previous;
    InWorkspace() : previous(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (chdir(workspace().folder.c_str()) != 0) std::abort();
    }
    ~InWorkspace() {
        if (previous >= 0 && fchdir(previous) != 0) std::abort();
        if (previous >= 0) close(previous);
    }
};

bool noKey() { return false; }
int noKeyRead() { return -1; }
const platform::Keyboard silentKeyboard = {noKey, noKeyRead};

std::jmp_buf processEnd;

int runTrapped(int argc, char** argv) {
    int jumped = setjmp(processEnd);
    if (jumped != 0) {
        platform::trapProcessEnd(nullptr);
        return jumped - 1;
    }
    platform::trapProcessEnd(&processEnd);
    int status = frontend::runScorvert(argc, argv);
    platform::trapProcessEnd(nullptr);
    return status;
}

// A run that ended early leaves its files open.
void closeIfOpen(int file) {
    if (file >= 0 && fcntl(file, F_GETFD) != -1) close(file);
}

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) std::abort();
}

Bytes readOutput(const std::string& path) {
    Bytes bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    std::uint8_t chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);
    return bytes;
}

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
    std::abort();
}

void runOnce(bool verbose) {
    Workspace& space = workspace();
    std::string program = "scorvert", option = "-v";
    std::vector<char*> argv = {program.data()};
    if (verbose) argv.push_back(option.data());
    argv.push_back(space.musPath.data());
    argv.push_back(space.midiPath.data());
    argv.push_back(nullptr);
    unlink(space.midiPath.c_str());
    int status = runTrapped(static_cast<int>(argv.size() - 1), argv.data());
    closeIfOpen(runState.musFile);
    closeIfOpen(runState.midiFile);
    if (status != 0 && status != 1 && status != 255) fault("status", std::to_string(status));
    if (status != 0) return;
    std::string why = fixtures::midiFileFault(readOutput(space.midiPath));
    if (!why.empty()) fault("MIDI file", why);
}

}  // namespace

void checkOneInput(const std::uint8_t* data, std::size_t size) {
    Workspace& space = workspace();
    InWorkspace here;
    writeInput(space.musPath, data, size);
    platform::replaceKeyboard(&silentKeyboard);
    platform::setConsoleDescriptor(space.devNull);
    runOnce(false);
    if (statedScoreSize(data, size) <= largestVerboseScore) runOnce(true);
    platform::consoleFlush();
    platform::setConsoleDescriptor(STDOUT_FILENO);
    platform::replaceKeyboard(nullptr);
}

}  // namespace fuzzing
