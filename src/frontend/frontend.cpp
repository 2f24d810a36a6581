// The front end: the command line, the banner and help texts, and what the
// names ask for: one song, many songs into a folder, or a listing.
#include "frontend/frontend.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "frontend/song.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/wad.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

constexpr std::uint16_t largestTempo = 32767;  // above it the division reads as SMPTE time

constexpr std::size_t longestFileNameInFolder = platform::longestFileName;

// The name of the file in a folder that a single run writes.
SCORVERT_LARGE_BUFFER char folderFileName[longestPath + 1];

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

enum class OptionAction { Help, Tempo, Verbose, List, Quiet, ToMus };

struct Option {
    char letter;
    OptionAction action;
};

constexpr auto optionTable = std::to_array<Option>({
    {'?', OptionAction::Help},
    {'H', OptionAction::Help},
    {'L', OptionAction::List},
    {'M', OptionAction::ToMus},
    {'Q', OptionAction::Quiet},
    {'T', OptionAction::Tempo},
    {'V', OptionAction::Verbose},
    {'h', OptionAction::Help},
    {'l', OptionAction::List},
    {'m', OptionAction::ToMus},
    {'q', OptionAction::Quiet},
    {'t', OptionAction::Tempo},
    {'v', OptionAction::Verbose},
});
static_assert(optionTable.size() == 13);

// The long options of a Unix command line, beside the letters.
enum class LongOption { Help, Version };
struct LongOptionName {
    const char* name;
    LongOption option;
};
constexpr auto longOptionTable = std::to_array<LongOptionName>({
    {"--help", LongOption::Help},
    {"--version", LongOption::Version},
});
static_assert(longOptionTable.size() == 2);

constexpr auto usageLines = std::to_array<const char*>({
    "Usage: scorvert [options] MUS-FILE MIDI-FILE\n",
    "       scorvert [options] MUS-FILE FOLDER\n",
    "       scorvert [options] INPUT... FOLDER\n",
    "       scorvert -L INPUT...\n",
    "       scorvert -M [options] MIDI-FILE MUS-FILE, and every form above\n",
    "Converts the MUS music of DOOM-engine games to Standard MIDI Files, and\n",
    "with -M Standard MIDI Files to MUS.\n",
    "\n",
    "An INPUT is a MUS file (a MIDI file with -M), a WAD file (all its music)\n",
    "or WAD:LUMP (one lump of a WAD); a lump already of the kind made is\n",
    "copied as it is. A FOLDER is a folder, or a name ending with '/', which\n",
    "is made; a song's file there is named after the song (song.mus gives\n",
    "song.mid, D_RUNNIN gives d_runnin.mid, or .mus with -M).\n",
    "\n",
    "  scorvert -T160 song.mus song.mid          one file\n",
    "  scorvert -T160 song.mus music/            one file into a folder\n",
    "  scorvert -T160 *.mus doom2.wad music/     many inputs into one folder\n",
    "  scorvert -T160 doom2.wad:D_RUNNIN r.mid   one lump of a WAD\n",
    "  scorvert -T160 doom2.wad music/           a WAD's music into a folder\n",
    "  scorvert -L doom2.wad                     what the inputs hold, written nowhere\n",
    "\n",
    "Options, a letter after '-' or '/' in either case:\n",
    "  -T<number>  the MIDI division, ticks a quarter note: 1 to 32767, default 96;\n",
    "              -T160 plays the score at the game's own speed\n",
    "  -V          verbose: the MUS header, the patch list and every event\n",
    "  -L          list each song the inputs hold: name, kind, size and file\n",
    "              name, separated by tabs, then a count line; nothing is written\n",
    "  -M          the other way: MIDI files made MUS files (a WAD's MIDI lumps\n",
    "              converted, its MUS lumps copied); each song's line is followed\n",
    "              by what was written and dropped; -T has no use with it\n",
    "  -Q          quiet: no banner, progress bar or \"all done!\"; song lines,\n",
    "              warnings and errors are still printed\n",
    "  -H, -?      the program's own help screen (status 1)\n",
    "  --          the parameters after it are names, even those that start with '-'\n",
    "  --help      this text\n",
    "  --version   the program's version\n",
    "\n",
    "The MIDI file is replaced whole or not at all. In a run of many songs a\n",
    "song that fails is reported and the run goes on; a damaged WAD ends that\n",
    "WAD, a full disk the run.\n",
    "Exit status: 0 when every song was converted (also after Esc), 1 for a\n",
    "usage error or a failed file operation, 255 for a score that is no MUS\n",
    "file or a failed close; in a run of many, that of the first failure;\n",
    "128 + N for an ending signal N.\n",
});

constexpr const char* versionLine = "scorvert " SCORVERT_VERSION "\n";

// The names of the command line in their order, apart from its options.
struct FileNames {
    char** names = nullptr;
    std::size_t count = 0;
    bool listing = false;  // -L: what the inputs hold, nothing written
    bool quiet = false;    // -Q: no banner
    bool toMus = false;    // -M: MIDI files made MUS files
    // The last of three names or more names the folder that all the names
    // before it go into.
    bool intoOneFolder = false;
    // --help or --version, before any "--".
    const LongOptionName* longOption = nullptr;
};

// Room for the names: a few in place, more in a table kept from run to run
// of one process.
constexpr std::size_t namesInPlace = 32;
char* namesHere[namesInPlace];
struct NameRoom {
    char** names = nullptr;
    std::size_t room = 0;
};
NameRoom nameRoom;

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

// What one parameter is: "--" ends the options, after which every
// parameter is a name; an empty one names nothing.
enum class Parameter { Name, Option, LongOption, EndOfOptions, Nothing };

Parameter kindOf(const char* parameter, bool optionsEnded) {
    if (parameter[0] == '\0') return Parameter::Nothing;
    if (optionsEnded) return Parameter::Name;
    if (std::strcmp(parameter, "--") == 0) return Parameter::EndOfOptions;
    if (parameter[0] == '-' && parameter[1] == '-') return Parameter::LongOption;
    return isOption(parameter) ? Parameter::Option : Parameter::Name;
}

const LongOptionName* findLongOption(const char* parameter) {
    for (const LongOptionName& option : longOptionTable) {
        if (std::strcmp(option.name, parameter) == 0) return &option;
    }
    return nullptr;
}

// The names, whether -L or -Q is given, whether the names go into one
// folder, and --help or --version, before anything is shown.
FileNames collectNames(int argc, char** argv) {
    auto wanted = static_cast<std::size_t>(argc);
    if (wanted > namesInPlace && wanted > nameRoom.room) {
        resources::releaseTable(nameRoom.names, nameRoom.room * sizeof(char*));
        nameRoom.names = static_cast<char**>(resources::allocTable(wanted * sizeof(char*), "NameList"));
        nameRoom.room = wanted;
    }
    FileNames names;
    names.names = wanted > namesInPlace ? nameRoom.names : namesHere;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        switch (kindOf(argv[i], optionsEnded)) {
            case Parameter::Name:
                names.names[names.count++] = argv[i];
                break;
            case Parameter::Option:
                if (const Option* option = findOption(argv[i][1]); option != nullptr) {
                    names.listing = names.listing || option->action == OptionAction::List;
                    names.quiet = names.quiet || option->action == OptionAction::Quiet;
                    names.toMus = names.toMus || option->action == OptionAction::ToMus;
                }
                break;
            case Parameter::LongOption:
                if (names.longOption == nullptr) names.longOption = findLongOption(argv[i]);
                break;
            case Parameter::EndOfOptions:
                optionsEnded = true;
                break;
            case Parameter::Nothing:
                break;
        }
    }
    names.intoOneFolder = !names.listing && names.count >= 3 && namesAFolder(names.names[names.count - 1]);
    return names;
}

// The names of files the run reads: every name of a listing, every name
// before the folder of many inputs, else the first.
std::size_t inputCount(const FileNames& names) {
    if (names.listing) return names.count;
    if (names.intoOneFolder) return names.count - 1;
    return names.count < 1 ? 0 : 1;
}

bool tempoGiven = false;
bool settingsEchoed = true;  // not by a quiet run, nor by a listing, which is for scripts

void setTempo(const char* parameter) {
    tempoGiven = true;
    // Only the low 16 bits are kept; the range is checked after the scan.
    runState.tempo = static_cast<std::uint16_t>(std::strtol(parameter + 2, nullptr, 10));
    if (!settingsEchoed) return;
    platform::consoleText("Setting Tempo to : ");
    platform::consoleUnsigned(runState.tempo);
    noteOpenLine(true);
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
            noteOpenLine(false);
            break;
        case OptionAction::Tempo:
            setTempo(parameter);
            break;
        case OptionAction::List:
            break;  // taken with the names
        case OptionAction::Quiet:
        case OptionAction::ToMus:
            break;  // taken with the names
    }
}

[[noreturn]] void refuseLongOption(const char* parameter) {
    endOpenLine();
    platform::consolePrintf("!!Unknown option %s: see --help!!\n", parameter);
    platform::endProcess(resources::failureStatus);
}

void scanCommandLine(int argc, char** argv, const FileNames& names) {
    if (argc < 2) {
        platform::consoleText("!!Not enough parameters!!\n");
        endWithHelp();
    }
    bool optionsEnded = false;
    for (int i = 1; i < argc && !optionsEnded; ++i) {
        Parameter kind = kindOf(argv[i], optionsEnded);
        if (kind == Parameter::Option) applyOption(argv[i]);
        if (kind == Parameter::LongOption) refuseLongOption(argv[i]);
        optionsEnded = kind == Parameter::EndOfOptions;
    }
    if (names.count >= (names.listing ? 1u : 2u)) return;
    platform::consoleText("!!Missing a filename!!\n");
    platform::consolePrintf("MUS:[%s]  MIDI:[%s]\n", platform::shownName(names.count > 0 ? names.names[0] : ""),
                            platform::shownName(""));
    endWithHelp();
}

// --help and --version answer at once, on standard output, with status 0.
void answerLongOption(const LongOptionName* option) {
    if (option == nullptr) return;
    if (option->option == LongOption::Help) {
        for (const char* line : usageLines) platform::consoleText(line);
    } else {
        platform::consoleText(versionLine);
    }
    platform::endProcess(resources::finishedStatus);
}

void checkTempo() {
    if (runState.toMus && tempoGiven) {
        endOpenLine();
        platform::consoleText("!!-T has no use with -M: a MIDI file carries its own division!!\n");
        platform::endProcess(resources::failureStatus);
    }
    if (runState.tempo != 0 && runState.tempo <= largestTempo) return;
    endOpenLine();
    platform::consolePrintf("!!Invalid tempo %u: use a number from 1 to 32767!!\n",
                            static_cast<unsigned>(runState.tempo));
    endWithHelp();
}

[[noreturn]] void refuseConsoleInto(const char* name) {
    platform::moveConsoleToErrorOutput();
    resources::failOpenWith(name, "Same file as the console output");
}

// A console written into a file the run reads (scorvert a.mus x.mid
// 1<>a.mus) would damage it before the run has begun: nothing at all is
// written to it, and the one message goes to standard error.
void refuseConsoleIntoAnInput(const FileNames& names) {
    std::size_t inputs = inputCount(names);
    for (std::size_t i = 0; i < inputs; ++i) {
        if (platform::consoleWritesInto(inputFileOf(names.names[i]))) refuseConsoleInto(names.names[i]);
    }
    // Each input's open file is checked again, in case a name is swapped.
}

// Nor into the file the run would replace (scorvert a.mus x.mid 1<>x.mid),
// nor into a file of a folder that the run may write: any file of the
// folder named as a song's file is (x.mid, or x.mus under -M).
void refuseConsoleIntoTheOutput(const FileNames& names) {
    if (names.listing || names.count < 2) return;
    const char* output = names.names[names.intoOneFolder ? names.count - 1 : 1];
    if (!namesAFolder(output)) {
        if (platform::consoleWritesInto(output)) refuseConsoleInto(output);
        return;
    }
    char fileName[longestFileNameInFolder + 1];
    std::size_t length = platform::consoleFileIn(output, fileName, sizeof fileName, songFileExtension());
    if (length == 0) return;
    composeFileName(folderFileName, sizeof folderFileName, output, fileName, length, 1);
    refuseConsoleInto(folderFileName);
}

// One MUS name into a MIDI file, or into a file of a folder named after it.
int convertOne(const char* musName, const char* midiName) {
    MusInput input = openMusFile(musName);
    if (namesAFolder(midiName)) {
        makeFolderOf(midiName);
        runSongInFolder(musName, input, midiName, FolderNaming::AsItIs, folderFileName, sizeof folderFileName);
        return resources::finishedStatus;
    }
    // A copy, and every song under -M, has its line.
    if (isCopied(input.kind) || runState.toMus)
        showSongLine(input.isLump ? input.lumpName : musName, midiName, input.kind);
    runSong(musName, input.kind, midiName, resources::LinkAtName::Followed);
    return resources::finishedStatus;
}

// Returns the run's status.
int convertFile(const FileNames& names) {
    if (names.listing) return listContents(names.names, names.count);
    if (names.intoOneFolder) return convertIntoFolder(names.names, names.count - 1, names.names[names.count - 1]);
    const char* musName = names.names[0];
    const char* midiName = names.names[1];
    // A WAD by its own name holds many songs: they go into a folder.
    if (!resources::isWadFile(musName)) return convertOne(musName, midiName);
    if (!namesAFolder(midiName)) resources::failWad(musName, "Name a folder, or one lump as WAD:LUMP");
    return convertIntoFolder(names.names, 1, midiName);
}

}  // namespace

void abandonRun() {
    abandonSong();
    abandonWadSongs();
}

void showBanner() {
    for (const char* line : bannerLines) platform::consoleText(line);
}

void showHelp() {
    for (const char* line : helpLines) platform::consoleText(line);
}

int runScorvert(int argc, char** argv) {
    runState = RunState{};
    noteOpenLine(false);
    noteSingleRun(true);
    platform::messagesOnTheirOwnLine(false);
    FileNames names = collectNames(argc, argv);
    answerLongOption(names.longOption);
    runState.quiet = names.quiet;
    runState.toMus = names.toMus;
    tempoGiven = false;
    settingsEchoed = !names.listing && !names.quiet;
    refuseConsoleIntoAnInput(names);
    refuseConsoleIntoTheOutput(names);
    platform::resetHeap();
    platform::startKeyboard();
    // A key pressed before the run must not halt it.
    platform::discardWaitingKeys();
    // A listing is for scripts, and a quiet run prints only what matters.
    if (!names.listing && !names.quiet) showBanner();
    scanCommandLine(argc, argv, names);
    checkTempo();
    return convertFile(names);
}

}  // namespace frontend
