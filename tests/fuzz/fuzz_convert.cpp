#include "fuzz/fuzz_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "runstate/runstate.h"
#include "support/fixtures.h"
#include "support/midi_bytes.h"
#include "support/reference.h"

namespace fuzzing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the runs read and write, made once. Standard input is /dev/null,
// so that no run takes a terminal's keyboard: without one, a normal run
// takes the program's fast way through the passes, and a verbose run the
// way that visits every event, and the two must agree.
struct Workspace {
    std::string folder;
    int devNull = -1;
};

const Workspace& workspace() {
    static const Workspace space = [] {
        Workspace made;
        char folder[] = "/tmp/scorvert-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        made.folder = folder;
        made.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (dup2(made.devNull, STDIN_FILENO) < 0) std::abort();
        return made;
    }();
    return space;
}

std::jmp_buf processEnd;

// A process end comes back here by a jump over the program's own frames.
// Those hold only trivially destructible objects (the program allocates
// nothing and owns no object with a destructor), so nothing is skipped;
// every object of the harness lives in the frames above this one.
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

struct Run {
    int status;
    Bytes midi;
};

Run runOnce(const std::string& musPath, const std::string& midiPath, bool verbose) {
    std::vector<std::string> arguments = {"-T160", musPath, midiPath};
    if (verbose) arguments.insert(arguments.begin(), "-v");
    std::vector<char*> argv = fixtures::argumentVector("scorvert", arguments);
    unlink(midiPath.c_str());
    int status = runTrapped(static_cast<int>(argv.size() - 1), argv.data());
    closeIfOpen(runState.musFile);
    closeIfOpen(runState.midiFile);
    return {status, status == 0 ? readOutput(midiPath) : Bytes{}};
}

std::string faultOf(const Bytes& input, const Run& normal, const Run& verbose) {
    for (int status : {normal.status, verbose.status}) {
        if (status != 0 && status != 1 && status != 255) return "status " + std::to_string(status);
    }
    if (normal.status != verbose.status) return "normal and verbose runs ended differently";
    if (normal.status != 0) return "";
    std::string why = fixtures::midiFileFault(normal.midi);
    if (!why.empty()) return "MIDI file: " + why;
    if (normal.midi != verbose.midi) return "normal and verbose runs wrote different MIDI files";
    fixtures::ReferenceRun reference =
        fixtures::referenceConversion(input, false, 160, fixtures::infoTrackChunk(normal.midi));
    if (normal.midi != reference.midiFile) return "the MIDI file differs from the reference";
    return "";
}

}  // namespace

InputCheck checkInput(const std::uint8_t* data, std::size_t size) {
    const Workspace& space = workspace();
    std::string musPath = space.folder + "/in.mus", midiPath = space.folder + "/out.mid";
    writeInput(musPath, data, size);
    platform::setConsoleDescriptor(space.devNull);
    Run normal = runOnce(musPath, midiPath, false);
    Run verbose = runOnce(musPath, midiPath, true);
    platform::consoleFlush();
    platform::setConsoleDescriptor(STDOUT_FILENO);
    InputCheck check;
    check.normalStatus = normal.status;
    check.verboseStatus = verbose.status;
    check.fault = faultOf(Bytes(data, data + size), normal, verbose);
    return check;
}

void checkOneInput(const std::uint8_t* data, std::size_t size) {
    InputCheck check = checkInput(data, size);
    if (check.fault.empty()) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", check.fault.c_str());
    std::abort();
}

}  // namespace fuzzing
