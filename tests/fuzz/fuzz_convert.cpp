#include "fuzz/fuzz_convert.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "support/fixtures.h"
#include "support/midi_bytes.h"
#include "support/reference.h"

namespace fuzzing {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
    std::string console;
};

enum class Mode { Normal, NormalWithKeyboard, Verbose };

// Without a keyboard, a normal run takes the program's fast way through the
// passes; with one, and in verbose mode, the way that visits every event.
Run runOnce(const std::string& musPath, const std::string& midiPath, Mode mode, fixtures::Console console) {
    std::vector<std::string> arguments = {"-T160", musPath, midiPath};
    if (mode == Mode::Verbose) arguments.insert(arguments.begin(), "-v");
    fixtures::InProcessOptions options;
    options.console = console;
    if (mode == Mode::NormalWithKeyboard) options.keyboard = &fixtures::idleKeyboard;
    unlink(midiPath.c_str());
    fixtures::RunResult run = fixtures::runInProcess(arguments, options);
    return {run.status, run.status == 0 ? readOutput(midiPath) : Bytes{}, run.output};
}

// The text from where the channel passes start.
std::string passText(const std::string& console, bool verbose) {
    std::size_t start = console.find(verbose ? "-=- Track Scan #1 of 16 -=-\n" : " Extracting MIDI Track Status [");
    return start == std::string::npos ? "" : console.substr(start);
}

// The score size field of the header, its missing bytes read as zeros.
std::size_t statedScoreSize(const std::uint8_t* data, std::size_t size) {
    std::size_t low = size > 4 ? data[4] : 0, high = size > 5 ? data[5] : 0;
    return low | high << 8;
}

struct Runs {
    Run normal, withKeyboard, verbose;
    bool listed;  // the verbose listing was kept
};

std::string faultOf(const Bytes& input, const Runs& runs) {
    for (int status : {runs.normal.status, runs.withKeyboard.status, runs.verbose.status}) {
        if (status != 0 && status != 1 && status != 255) return "status " + std::to_string(status);
    }
    if (runs.normal.status != runs.verbose.status) return "normal and verbose runs ended differently";
    if (runs.normal.status != runs.withKeyboard.status) return "a keyboard changed how the normal run ended";
    if (runs.normal.console != runs.withKeyboard.console) return "a keyboard changed the normal run's console text";
    if (runs.normal.status != 0) return "";
    std::string why = fixtures::midiFileFault(runs.normal.midi);
    if (!why.empty()) return "MIDI file: " + why;
    if (runs.normal.midi != runs.withKeyboard.midi) return "a keyboard changed the normal run's MIDI file";
    if (runs.normal.midi != runs.verbose.midi) return "normal and verbose runs wrote different MIDI files";
    Bytes infoTrack = fixtures::infoTrackChunk(runs.normal.midi);
    fixtures::ReferenceRun reference = fixtures::referenceConversion(input, false, 160, infoTrack);
    if (runs.normal.midi != reference.midiFile) return "the MIDI file differs from the reference";
    if (passText(runs.normal.console, false) != reference.passText)
        return "the normal run's console text differs from the reference";
    if (!runs.listed) return "";
    fixtures::ReferenceRun listing = fixtures::referenceConversion(input, true, 160, infoTrack);
    if (passText(runs.verbose.console, true) != listing.passText) return "the listing differs from the reference";
    return "";
}

}  // namespace

InputCheck checkInput(const std::uint8_t* data, std::size_t size) {
    std::string musPath = workFolder() + "/in.mus", midiPath = workFolder() + "/out.mid";
    writeInput(musPath, data, size);
    Runs runs;
    runs.listed = statedScoreSize(data, size) <= largestListedScore;
    runs.normal = runOnce(musPath, midiPath, Mode::Normal, fixtures::Console::Kept);
    runs.withKeyboard = runOnce(musPath, midiPath, Mode::NormalWithKeyboard, fixtures::Console::Kept);
    // A long score's listing would cost more than all else: its verbose run
    // goes to a console whose reader has gone, and formats nothing; for a file
    // of odd length the reader leaves only at the first write, as behind
    // | head, so that the passes list until then. Either way the run must
    // write the same file.
    fixtures::Console unlisted = size % 2 == 0 ? fixtures::Console::Quiet : fixtures::Console::ReaderLeaves;
    runs.verbose = runOnce(musPath, midiPath, Mode::Verbose, runs.listed ? fixtures::Console::Kept : unlisted);
    InputCheck check;
    check.normalStatus = runs.normal.status;
    check.verboseStatus = runs.verbose.status;
    check.fault = faultOf(Bytes(data, data + size), runs);
    return check;
}

void checkOneInput(const std::uint8_t* data, std::size_t size) {
    InputCheck check = checkInput(data, size);
    if (!check.fault.empty()) abortWithFault("fuzz check", check.fault);
}

}  // namespace fuzzing
