// The front end: the command line, the banner and help texts, the checks of
// the MIDI name, and one song's run sequence from the open files to the end.
#include "frontend/frontend.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "frontend/song.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

constexpr std::uint16_t largestTempo = 32767;  // above it the division reads as SMPTE time

constexpr const char* separatorLine = " -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";
static_assert(__builtin_strlen(separatorLine) == 1 + 65 + 1);

constexpr auto bannerLines = std::to_array<const char*>({
    "\n\n",
    " SCORVERT v1.0 - by the SCORVERT developers, 2026\n",
    " the first MUS -to-> MIDI file convertor available for DOOM music.\n",
    " \"One score in, one MIDI file out.\"\n",
    separatorLine,
});
static_assert(bannerLines.size() == 5);

constexpr auto helpLines = std::to_array<const char*>({
    " format :\n",
    "  SCORVERT -(options) <MUS file name> <MIDI file name>\n",
    separatorLine,
    " options :\n",
    "           -? : Help screen (this help screen)\n",
    "           -V : Verbose MODE toggle. (Default OFF)\n",
    "        -T### : MIDI Tempo . (Default 192)\n",
    "                Please provide a NUMBER in place of '###'.\n",
    "                valid numbers are in the range 1-999.\n",
    "                (CRAWL)1 -to- (LIGHTSPEED)999\n",
    " Both filenames are required.  \n",
    " Both filenames require their repected EXTENSION.\n",
});
static_assert(helpLines.size() == 12);

enum class OptionAction { Help, Tempo, Verbose };

struct Option {
    char letter;
    OptionAction action;
};

constexpr auto optionTable = std::to_array<Option>({
    {'?', OptionAction::Help},
    {'H', OptionAction::Help},
    {'T', OptionAction::Tempo},
    {'V', OptionAction::Verbose},
    {'h', OptionAction::Help},
    {'t', OptionAction::Tempo},
    {'v', OptionAction::Verbose},
});
static_assert(optionTable.size() == 7);

// The names as the command line holds them; empty until given.
struct FileNames {
    const char* mus = "";
    const char* midi = "";
};

[[noreturn]] void endWithHelp() {
    showHelp();
    platform::endProcess(resources::failureStatus);
}

// Every absolute path starts with '/', as the options may: a parameter is
// taken as a path when it holds a second '/' or names something that exists.
bool isOption(const char* parameter) {
    if (parameter[0] == '-') return true;
    if (parameter[0] != '/') return false;
    if (parameter[1] == '\0') return true;
    return std::strchr(parameter + 1, '/') == nullptr && !platform::pathExists(parameter);
}

const Option* findOption(char letter) {
    for (const Option& option : optionTable) {
        if (option.letter == letter) return &option;
    }
    return nullptr;  // also for a lone "-" or "/", whose letter is the terminating zero
}

void setTempo(const char* parameter) {
    platform::consoleText("Setting Tempo to : ");
    // Only the low 16 bits are kept; the range is checked after the scan.
    runState.tempo = static_cast<std::uint16_t>(std::strtol(parameter + 2, nullptr, 10));
    platform::consoleUnsigned(runState.tempo);
}

void applyOption(const char* parameter) {
    const Option* option = findOption(parameter[1]);
    if (option == nullptr) return;  // unknown options are ignored
    switch (option->action) {
        case OptionAction::Help:
            endWithHelp();
        case OptionAction::Verbose:
            runState.verbose = true;
            platform::consoleText("VERBOSE:ON\n");
            break;
        case OptionAction::Tempo:
            setTempo(parameter);
            break;
    }
}

void takeFileName(FileNames& names, const char* parameter) {
    if (names.mus[0] == '\0') {
        names.mus = parameter;
    } else if (names.midi[0] == '\0') {
        names.midi = parameter;
    }  // a third name is ignored
}

FileNames scanCommandLine(int argc, char** argv) {
    if (argc < 2) {
        platform::consoleText("!!Not enough parameters!!\n");
        endWithHelp();
    }
    FileNames names;
    for (int i = 1; i < argc; ++i) {
        if (isOption(argv[i])) {
            applyOption(argv[i]);
        } else {
            takeFileName(names, argv[i]);
        }
    }
    if (names.mus[0] == '\0' || names.midi[0] == '\0') {
        platform::consoleText("!!Missing a filename!!\n");
        platform::consolePrintf("MUS:[%s]  MIDI:[%s]\n", platform::shownName(names.mus),
                                platform::shownName(names.midi));
        endWithHelp();
    }
    return names;
}

void checkTempo() {
    if (runState.tempo != 0 && runState.tempo <= largestTempo) return;
    platform::consolePrintf("\n!!Invalid tempo %u: use a number from 1 to 32767!!\n",
                            static_cast<unsigned>(runState.tempo));
    endWithHelp();
}

[[noreturn]] void refuseMidiName(const char* name, const char* reason) {
    platform::consolePrintf("Error : Open File [%s] Failed [%s].\n", platform::shownName(name), reason);
    platform::endProcess(resources::failureStatus);
}

// The first name of the command line, as the scan will take it; "" for none.
const char* firstFileName(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!isOption(argv[i])) return argv[i];
    }
    return "";
}

// A console written into a file the run reads (scorvert a.mus x.mid
// 1<>a.mus) would damage it before the run has begun: nothing at all is
// written to it, and the one message goes to standard error.
void refuseConsoleIntoTheInput(int argc, char** argv) {
    const char* musName = firstFileName(argc, argv);
    if (musName[0] == '\0' || !platform::consoleWritesInto(inputFileOf(musName))) return;
    platform::moveConsoleToErrorOutput();
    refuseMidiName(musName, "Same file as the console output");
}

// The MIDI file must never take the place of the score being read, another
// score (scorvert *.mus names two) or a WAD file (scorvert *.wad), nor write
// into the console's own file, pipe or terminal, or the file another run
// is writing. Each check is made on the open file, so that no name swapped
// in meanwhile escapes it; a refused file stays as it was.
void checkMidiFile(const char* name, int file) {
    if (platform::sameFile(runState.musFile, file)) refuseMidiName(name, "Same file as the MUS file");
    std::uint8_t start[4] = {};
    long got = platform::readFileStart(file, start, sizeof start);
    if (got == static_cast<long>(sizeof start) && mus::hasMusId(start))
        refuseMidiName(name, "Would overwrite a MUS file");
    if (got == static_cast<long>(sizeof start) && resources::hasWadId(start))
        refuseMidiName(name, "Would overwrite a WAD file");
    if (platform::isConsole(file)) refuseMidiName(name, "Same file as the console output");
    if (!platform::lockFile(file)) refuseMidiName(name, "In use by another run");
}

}  // namespace

void openMidiFile(const char* name) {
    // A socket cannot be opened by name: the console's own is refused first.
    if (platform::namesConsoleSocket(name)) refuseMidiName(name, "Same file as the console output");
    // From the open until the new file is watched, an ending signal waits:
    // it would leave the new file behind.
    platform::holdEndingSignals();
    int present = resources::openPresentMidiFile(name);
    if (present >= 0) checkMidiFile(name, present);
    runState.midiFile = resources::beginMidiFile(name, present);
    platform::releaseEndingSignals();
}

void convertSong(const char* musName, const char* midiName) {
    openMidiFile(midiName);
    if (!mus::readMusHeader(platform::shownName(musName))) {
        resources::closeInput(runState.musFile);
        // Scripts may look for the empty MIDI file a rejected score leaves.
        resources::leaveEmptyMidiFile();
        platform::endProcess(resources::rejectedHeaderStatus);
    }
    mus::showMusHeader();
    verbosePrint("-=- Preparing Blank MIDI header.\n");
    runState.tracksWritten = 0;
    midi::writeMidiHeader(0);
    midi::writeInfoTrack();
    if (runState.verbose) mus::showPatches(runState.musHeader.patchCount);
    resources::seekChecked(runState.musFile, runState.musHeader.bufOffset);
    convert::convertChannels(runState.musHeader.bufSize);
    resources::seekChecked(runState.midiFile, 0);
    midi::writeMidiHeader(runState.tracksWritten);
    resources::closeInput(runState.musFile);
    resources::finishMidiFile();
}

namespace {

// Returns the run's status.
int convertFile(const FileNames& names) {
    if (isWadIntoFolder(names.mus, names.midi)) return convertWad(names.mus, names.midi);
    runState.musFile = openMusFile(names.mus);
    convertSong(names.mus, midiNameFor(names.mus, names.midi));
    return resources::finishedStatus;
}

}  // namespace

void showBanner() {
    for (const char* line : bannerLines) platform::consoleText(line);
}

void showHelp() {
    for (const char* line : helpLines) platform::consoleText(line);
}

int runScorvert(int argc, char** argv) {
    runState = RunState{};
    refuseConsoleIntoTheInput(argc, argv);
    platform::resetHeap();
    platform::startKeyboard();
    // A key pressed before the run must not halt it.
    platform::discardWaitingKeys();
    showBanner();
    FileNames names = scanCommandLine(argc, argv);
    checkTempo();
    return convertFile(names);
}

}  // namespace frontend
