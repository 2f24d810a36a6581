#include "fuzz/fuzz_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "runstate/runstate.h"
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
    std::string why = midiFileFault(readOutput(space.midiPath));
    if (!why.empty()) fault("MIDI file", why);
}

std::uint32_t bigEndian(const Bytes& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Reads a variable-length number of at most four bytes at position.
bool readVarLen(const Bytes& bytes, std::size_t end, std::size_t& position, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (position >= end) return false;
        std::uint8_t byte = bytes[position++];
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

std::string trackFault(const Bytes& file, std::size_t position, std::size_t end) {
    bool ended = false;
    while (position < end) {
        if (ended) return "data after the end-of-track event";
        std::uint32_t delta = 0;
        if (!readVarLen(file, end, position, delta)) return "delta time longer than four bytes or cut off";
        if (position >= end) return "event missing after a delta time";
        std::uint8_t status = file[position++];
        if (status == 0xFF) {
            if (position >= end) return "meta event cut off";
            std::uint8_t type = file[position++];
            std::uint32_t length = 0;
            if (!readVarLen(file, end, position, length) || length > end - position) return "meta event cut off";
            if (type == 0x2F) {
                if (length != 0) return "end-of-track event with data";
                ended = true;
            }
            position += length;
            continue;
        }
        if (status < 0x80 || status >= 0xF0) return "not a channel status byte";
        std::size_t dataBytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
        for (std::size_t i = 0; i < dataBytes; ++i) {
            if (position >= end) return "channel message cut off";
            if (file[position++] > 127) return "data byte above 127";
        }
    }
    return ended ? "" : "track without an end-of-track event";
}

}  // namespace

std::string midiFileFault(const Bytes& file) {
    if (file.size() < 14 || std::memcmp(file.data(), "MThd", 4) != 0) return "no header chunk";
    if (bigEndian(file, 4, 4) != 6 || bigEndian(file, 8, 2) != 1) return "header not of format 1";
    std::uint32_t stated = bigEndian(file, 10, 2);
    std::uint32_t chunks = 0;
    std::size_t position = 14;
    while (position < file.size()) {
        if (file.size() - position < 8 || std::memcmp(file.data() + position, "MTrk", 4) != 0)
            return "bad track header";
        std::uint32_t length = bigEndian(file, position + 4, 4);
        if (length > file.size() - position - 8) return "track length past the end of the file";
        std::string why = trackFault(file, position + 8, position + 8 + length);
        if (!why.empty()) return "track " + std::to_string(chunks) + ": " + why;
        position += 8 + length;
        ++chunks;
    }
    if (chunks != stated)
        return "header counts " + std::to_string(stated) + " tracks, file has " + std::to_string(chunks);
    return "";
}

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
