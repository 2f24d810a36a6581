// One MIDI input made a MUS file: the whole input read, converted in
// memory, and written only when it converted, so that a file refused as no
// MIDI file, or as damaged, leaves nothing at the name; then the figures of
// the conversion on one line.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "frontend/song.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "runstate/runstate.h"

namespace frontend {
namespace {

constexpr std::size_t firstRoom = 64 * 1024;  // for an input of no known size
constexpr std::size_t largestScore = 65535;

struct InputBytes {
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    std::size_t room = 0;
};

// The input to its end, in memory of its own that grows as it fills.
InputBytes readWholeInput() {
    InputBytes input;
    // One byte more than the input holds, so that its end is a short read.
    auto size = static_cast<std::size_t>(resources::inputSize(runState.musFile));
    input.room = size > 0 ? size + 1 : firstRoom;
    input.bytes = static_cast<std::uint8_t*>(resources::allocTable(input.room, "MidiFile"));
    for (;;) {
        std::size_t got =
            resources::readChecked(runState.musFile, input.bytes + input.length, input.room - input.length);
        input.length += got;
        if (got == 0 || input.length < input.room) {
            if (got == 0) break;
            continue;
        }
        auto* larger = static_cast<std::uint8_t*>(resources::allocTable(input.room * 2, "MidiFile"));
        std::memcpy(larger, input.bytes, input.length);
        resources::releaseTable(input.bytes, input.room);
        input.bytes = larger;
        input.room *= 2;
    }
    return input;
}

[[noreturn]] void refuseInput(const char* midiName, const convert::MusConversion& conversion, midi::SmfFault fault) {
    closeMusFile();
    platform::startMessage();
    if (fault == midi::SmfFault::notMidi) {
        platform::consolePrintf("\n\n>> INVALID HEADER INFORMATION IN MIDI FILE [%s] <<\n", midiName);
        platform::consoleText(">> UNABLE TO CONVERT. CHECK FILE AND TRY AGAIN <<\n");
        platform::endProcess(resources::rejectedHeaderStatus);
    }
    char reason[64];
    if (fault == midi::SmfFault::formatAboveOne) {
        std::snprintf(reason, sizeof reason, "Format %u", static_cast<unsigned>(conversion.format));
    } else {
        std::snprintf(reason, sizeof reason, "%s", midi::smfFaultText(fault));
    }
    platform::consolePrintf("Error : Read MIDI [%s] Failed [%s].\n", midiName, reason);
    platform::endProcess(resources::failureStatus);
}

void addDropped(char*& at, const char* end, std::size_t count, const char* one, const char* many, bool& first) {
    if (count == 0) return;
    int written = std::snprintf(at, static_cast<std::size_t>(end - at), "%s%zu %s", first ? "; dropped: " : ", ", count,
                                count == 1 ? one : many);
    if (written > 0 && at + written < end) at += written;
    first = false;
}

// "120 events on 3 channels, 517 bytes, timing within 3.5 ms; dropped: ..."
void showFigures(const convert::MusConversion& conversion, std::size_t fileBytes) {
    char dropped[256] = "";
    char* at = dropped;
    bool first = true;
    const convert::DroppedEvents& d = conversion.dropped;
    addDropped(at, dropped + sizeof dropped, d.otherControllers, "other controller", "other controllers", first);
    addDropped(at, dropped + sizeof dropped, d.keyPressure, "key pressure", "key pressures", first);
    addDropped(at, dropped + sizeof dropped, d.channelPressure, "channel pressure", "channel pressures", first);
    addDropped(at, dropped + sizeof dropped, d.systemExclusive, "system exclusive", "system exclusives", first);
    addDropped(at, dropped + sizeof dropped, d.metaEvents, "meta event", "meta events", first);
    platform::consolePrintf("%zu %s on %u %s, %zu bytes, timing within %.1f ms%s.\n", conversion.eventsWritten,
                            conversion.eventsWritten == 1 ? "event" : "events", conversion.channels,
                            conversion.channels == 1 ? "channel" : "channels", fileBytes, conversion.largestErrorMs,
                            dropped);
    if (conversion.notesSounding > 0)
        platform::consolePrintf("Warning : %zu %s still sounding at the score's end.\n", conversion.notesSounding,
                                conversion.notesSounding == 1 ? "note" : "notes");
}

// A score that no MUS file can hold: a rest longer than a delay's 32 bits,
// or more bytes than the header's 16-bit length.
void refuseUnwritable(const convert::MusConversion& conversion, const char* musName) {
    if (conversion.restTooLong) {
        platform::startMessage();
        platform::consolePrintf("Error : Write MUS [%s] Failed [A rest of more than 4294967295 ticks].\n",
                                platform::shownName(musName));
        platform::endProcess(resources::failureStatus);
    }
    if (conversion.scoreLength > largestScore) {
        platform::startMessage();
        platform::consolePrintf("Error : Write MUS [%s] Failed [Score of %zu bytes, the most is 65535].\n",
                                platform::shownName(musName), conversion.scoreLength);
        platform::endProcess(resources::failureStatus);
    }
}

// The input read whole and converted, or refused with the run's messages.
convert::MusConversion convertInput(const char* midiName) {
    InputBytes input = readWholeInput();
    convert::MusConversion conversion;
    midi::SmfFault fault = convert::convertToMus(input.bytes, input.length, conversion);
    resources::releaseTable(input.bytes, input.room);
    if (fault != midi::SmfFault::none) refuseInput(midiName, conversion, fault);
    return conversion;
}

// -V: the score written, read back from its file and listed as a verbose
// run of the other way lists a score: its header, then each event once.
void listWrittenScore(const char* musName) {
    runState.musFile = resources::openChecked(musName, resources::OpenMode::ReadOnly);
    if (!platform::isRegularFile(runState.musFile) || !mus::readMusHeader(platform::shownName(musName))) {
        closeMusFile();
        return;
    }
    mus::showMusHeader();
    resources::seekChecked(runState.musFile, runState.musHeader.bufOffset);
    convert::listScore(runState.musHeader.bufSize);
    closeMusFile();
}

}  // namespace

void checkMidiInput(const char* midiName, const char* musName) {
    convert::MusConversion conversion = convertInput(midiName);
    refuseUnwritable(conversion, musName);
    convert::releaseConversion(conversion);
}

void makeMusFile(const char* midiName, const char* musName, resources::LinkAtName link) {
    convert::MusConversion conversion = convertInput(midiName);
    if (conversion.trackCutShort)
        platform::consolePrintf("Warning : A track of [%s] runs past the file's end: read to its end.\n", midiName);
    if (conversion.tracksRead < conversion.tracksNamed)
        platform::consolePrintf("Warning : [%s] holds %zu of the %u tracks its header names.\n", midiName,
                                conversion.tracksRead, static_cast<unsigned>(conversion.tracksNamed));
    refuseUnwritable(conversion, musName);
    openMidiFile(musName, link);
    resources::claimMidiFile();
    std::uint8_t header[16 + 2 * 256];
    std::size_t headerBytes = mus::headerLength(conversion.instrumentCount);
    mus::composeHeader(header, static_cast<std::uint16_t>(conversion.scoreLength), conversion.primaryChannels,
                       conversion.instruments, conversion.instrumentCount);
    resources::writePairChecked(runState.midiFile, header, headerBytes, conversion.score, conversion.scoreLength);
    convert::releaseConversion(conversion);
    closeMusFile();
    resources::finishMidiFile();
    if (runState.verbose) listWrittenScore(musName);
    showFigures(conversion, headerBytes + conversion.scoreLength);
    // Esc halts a run of many between its songs.
    convert::checkForHalt();
}

}  // namespace frontend
