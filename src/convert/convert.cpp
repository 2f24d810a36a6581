#include "convert/convert.h"

#include <array>

#include "frontend/runstate.h"
#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"

namespace convert {
namespace {

constexpr unsigned channelCount = 16;
constexpr int escapeKey = 27;
constexpr std::uint16_t largestDataByte = 127;
constexpr std::uint8_t percussionMusChannel = 15;
constexpr std::uint8_t percussionMidiChannel = 9;

// Names of system events (10 to 14) and controllers (0 to 9) in the listing.
constexpr std::array<const char*, 15> eventNames = {
    "Program Change/Patch Change",
    "Bank Select",
    "Modulation",
    "Volume",
    "Panpot",
    "Expression",
    "Reverb Depth",
    "Chorus Depth",
    "Hold1",
    "Soft",
    "ALL SOUNDS OFF",
    "ALL NOTES OFF",
    "MONO",
    "POLY",
    "RESET ALL CONTROLLERS",
};
static_assert(eventNames.size() == 15);

// MIDI controllers of the MUS controller numbers 1 to 9 (0 is a program change).
constexpr std::array<std::uint8_t, 10> controllerNumbers = {0, 0, 1, 7, 10, 11, 91, 93, 64, 67};
static_assert(controllerNumbers.size() == 10);

// MIDI controllers of the MUS system events 10 to 14.
constexpr std::uint8_t firstSystemEvent = 10;
constexpr std::array<std::uint8_t, 5> systemControllers = {120, 123, 126, 127, 121};
static_assert(systemControllers.size() == 5);

// The velocity of each MUS channel, set by the volume byte of its notes. It
// is kept from pass to pass: a pass starts with what the one before left.
std::array<std::uint16_t, channelCount> velocity{};

// The decoding state of the pass in progress, reset by startPass().
struct PassState {
    unsigned pass;
    std::uint32_t RTQ;           // MUS time of the current event
    std::uint32_t DLY;           // the delay that preceded it
    std::uint32_t pendingDelay;  // the delay read after it
};
PassState current{};

const char* eventName(unsigned number) { return number < eventNames.size() ? eventNames[number] : "Unknown"; }

std::uint8_t dataByte(std::uint16_t value) {
    // A value above 127 would be read as a status byte and shift every later event.
    return static_cast<std::uint8_t>(value > largestDataByte ? largestDataByte : value);
}

unsigned long listed(std::uint32_t value) { return value; }

// ---- Event translation: MIDI messages by event type (key & 7) ------------

std::uint32_t midiTimeOf(std::uint32_t musTime) {
    // One MIDI tick is 0.6 of a MUS tick: t / 0.6 truncated is t * 5 / 3 truncated.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(musTime) * 5 / 3);
}

std::uint8_t midiChannelOf(unsigned pass) {
    if (pass == percussionMusChannel) return percussionMidiChannel;
    if (pass == percussionMidiChannel) return percussionMusChannel;
    return static_cast<std::uint8_t>(pass);
}

bool always(std::int16_t) { return true; }
bool never(std::int16_t) { return false; }
bool isSystemEvent(std::int16_t value) {
    return value >= firstSystemEvent && value < firstSystemEvent + static_cast<int>(systemControllers.size());
}
bool isController(std::int16_t number) { return number >= 0 && number < static_cast<int>(controllerNumbers.size()); }
bool isScoreEnd(std::int16_t first) { return first == scoreEndMark; }

// Every message carries its status byte: running status is never used.
void putChannelMessage(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData) {
    midi::putByte(status);
    midi::putByte(firstData);
    midi::putByte(secondData);
}

void writeReleaseNote(std::uint8_t m, std::int16_t note, std::uint16_t velocity) {
    putChannelMessage(static_cast<std::uint8_t>(0x80 + m), dataByte(static_cast<std::uint16_t>(note)),
                      dataByte(velocity));
}

void writePlayNote(std::uint8_t m, std::int16_t note, std::uint16_t velocity) {
    putChannelMessage(static_cast<std::uint8_t>(0x90 + m), dataByte(static_cast<std::uint16_t>(note)),
                      dataByte(velocity));
}

void writePitchBend(std::uint8_t m, std::int16_t bend, std::uint16_t) {
    // The 8-bit MUS value scaled to the 14-bit MIDI range, low 7 bits first.
    unsigned scaled = static_cast<unsigned>(bend) * 64;
    putChannelMessage(static_cast<std::uint8_t>(0xE0 + m), static_cast<std::uint8_t>(scaled & 0x7F),
                      static_cast<std::uint8_t>((scaled >> 7) & 0x7F));
}

void writeSystemEvent(std::uint8_t m, std::int16_t value, std::uint16_t second) {
    putChannelMessage(static_cast<std::uint8_t>(0xB0 + m),
                      systemControllers[static_cast<unsigned>(value - firstSystemEvent)], dataByte(second));
}

void writeControllerChange(std::uint8_t m, std::int16_t number, std::uint16_t value) {
    if (number == 0) {  // a program change has one data byte
        midi::putByte(static_cast<std::uint8_t>(0xC0 + m));
        midi::putByte(dataByte(value));
        return;
    }
    putChannelMessage(static_cast<std::uint8_t>(0xB0 + m), controllerNumbers[static_cast<unsigned>(number)],
                      dataByte(value));
}

void writeScoreEnd(std::uint8_t, std::int16_t, std::uint16_t) {
    midi::putEndOfTrack();
    runState.trackEnded = true;
}

void writeNothing(std::uint8_t, std::int16_t, std::uint16_t) {}

struct MessageType {
    bool (*hasMidiForm)(std::int16_t first);
    void (*write)(std::uint8_t midiChannel, std::int16_t first, std::uint16_t second);
};

constexpr std::array<MessageType, 8> messageTypes = {{
    {always, writeReleaseNote},
    {always, writePlayNote},
    {always, writePitchBend},
    {isSystemEvent, writeSystemEvent},
    {isController, writeControllerChange},
    {never, writeNothing},
    {isScoreEnd, writeScoreEnd},
    {never, writeNothing},
}};
static_assert(messageTypes.size() == 8);

// ---- Channel passes: decoding by event key (type with the delay flag) ----

std::uint8_t readNote(unsigned channel) {
    std::uint8_t note = mus::nextScoreByte();
    if ((note & 0x80) != 0) {
        velocity[channel] = mus::nextScoreByte();
        note &= 0x7F;
    }
    return note;
}

void releaseNote(unsigned key, unsigned channel) {
    std::uint8_t note = readNote(channel);
    verbosePrint("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ NOTE OFF:%3u\n", listed(current.RTQ), listed(current.DLY), channel,
                 note);
    emitEvent(key, current.RTQ, channel, note, velocity[channel], current.pass);
}

void playNote(unsigned key, unsigned channel) {
    std::uint8_t note = readNote(channel);
    verbosePrint("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ NOTE ON :%3u  VELOCITY:%3u\n", listed(current.RTQ),
                 listed(current.DLY), channel, note, velocity[channel]);
    emitEvent(key, current.RTQ, channel, note, velocity[channel], current.pass);
}

void pitchBend(unsigned key, unsigned channel) {
    std::uint8_t bend = mus::nextScoreByte();
    verbosePrint("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ PITCH BEND CHANGE Val:%u\n", listed(current.RTQ),
                 listed(current.DLY), channel, bend);
    emitEvent(key, current.RTQ, channel, bend, 0, current.pass);
}

void systemEvent(unsigned key, unsigned channel) {
    std::uint8_t value = mus::nextScoreByte();
    verbosePrint("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ %s\n", listed(current.RTQ), listed(current.DLY), channel,
                 eventName(value));
    emitEvent(key, current.RTQ, channel, value, 0, current.pass);
}

void controllerChange(unsigned key, unsigned channel) {
    std::uint8_t number = mus::nextScoreByte();
    std::uint8_t value = mus::nextScoreByte();
    verbosePrint("RTQ:%5lu DLY:%5lu │ CHANNEL:%2u │ Ctrl:%2u(%s) Val:%2u\n", listed(current.RTQ), listed(current.DLY),
                 channel, number, eventName(number), value);
    emitEvent(key, current.RTQ, channel, number, value, current.pass);
}

void scoreEnd(unsigned key, unsigned channel) {
    if (channel == 0) {
        verbosePrint("RTQ:%5lu DLY:%5lu │ ====== END OF TRACK ======\n", listed(current.RTQ), listed(current.DLY));
    } else {
        verbosePrint("(RTQ:%4lu)(DLY:%4lu)│ ERROR:====== END OF TRACK ====== :%u\n", listed(current.RTQ),
                     listed(current.DLY), channel);
    }
    // Handed on with the pass as its channel, so it reaches every track.
    emitEvent(key, current.RTQ, current.pass, scoreEndMark, 0, current.pass);
}

void scoreEndWithDelayFlag(unsigned key, unsigned channel) {
    platform::consoleText("ERROR. Encounter Event Type 0xE.\n");
    platform::consoleText("This event should NEVER happen.\n");
    platform::consoleText("Final MIDI file MAY be corrupt!\n");
    scoreEnd(key, channel);
}

void undefinedEvent(unsigned key, unsigned) { platform::consolePrintf(" <<Unknown MUS Event type 0x%02X>>\n", key); }

struct EventKind {
    void (*handle)(unsigned key, unsigned channel);
    bool delayFollows;
};

constexpr std::array<EventKind, 16> eventKinds = {{
    {releaseNote, false},
    {playNote, false},
    {pitchBend, false},
    {systemEvent, false},
    {controllerChange, false},
    {undefinedEvent, false},
    {scoreEnd, false},
    {undefinedEvent, false},
    {releaseNote, true},
    {playNote, true},
    {pitchBend, true},
    {systemEvent, true},
    {controllerChange, true},
    {undefinedEvent, false},  // no bytes are read after an undefined key, not even a delay
    {scoreEndWithDelayFlag, false},
    {undefinedEvent, false},
}};
static_assert(eventKinds.size() == 16);

void startPass(unsigned pass) {
    current = PassState{pass, 0, 0, 0};
    runState.readPos = 0;
    runState.bytesRead = 0;
    runState.lastTime = 0;
    runState.trackOpen = false;
    runState.trackEnded = false;
}

void pollKeyboard() {
    if (!platform::keyWaiting()) return;
    if (platform::readKey() != escapeKey) return;
    runState.halted = true;
    platform::consoleText("\n[USER instigated Program HALT]\n");
}

void handleEvent() {
    current.DLY = current.pendingDelay;
    current.RTQ += current.DLY;
    current.pendingDelay = 0;
    std::uint8_t eventByte = mus::nextScoreByte();
    unsigned key = eventByte >> 4;
    const EventKind& kind = eventKinds[key];
    kind.handle(key, eventByte & 0x0Fu);
    if (kind.delayFollows) current.pendingDelay = mus::readDelay();
    pollKeyboard();
}

void showProgressBar() {
    platform::consoleText(" Extracting MIDI Track Status [");
    for (unsigned i = 0; i < channelCount; ++i) platform::consoleText("■");
    platform::consoleText("]");
    for (unsigned i = 0; i <= channelCount; ++i) platform::consoleText("\b");
    platform::consoleFlush();
}

void showPassStart(unsigned pass) {
    if (runState.verbose) {
        verbosePrint("-=- Track Scan #%d of 16 -=-\n", static_cast<int>(pass + 1));
        return;
    }
    platform::consoleText("░");
    platform::consoleFlush();
}

void runPass(unsigned pass, std::uint32_t scoreLength) {
    startPass(pass);
    showPassStart(pass);
    midi::beginTrackOutput();
    while (runState.bytesRead < scoreLength && !runState.halted) handleEvent();
    // A halt, a missing score end or events after it leave the track unfinished.
    if (runState.trackOpen && !runState.trackEnded) {
        midi::putByte(0x00);
        midi::putEndOfTrack();
    }
    midi::endTrackOutput();
    if (runState.trackOpen) midi::closeTrack();
}

}  // namespace

void emitEvent(unsigned key, std::uint32_t time, unsigned channel, std::int16_t first, std::uint16_t second,
               unsigned pass) {
    if (channel != pass || runState.trackEnded) return;
    const MessageType& type = messageTypes[key & 7];
    // An event with no MIDI form is skipped whole, so the next delta covers its time.
    if (!type.hasMidiForm(first)) return;
    if (!runState.trackOpen) {
        if (first == scoreEndMark) return;  // the score end alone never opens a track
        midi::openTrack();
        runState.trackOpen = true;
    }
    std::uint32_t midiTime = midiTimeOf(time);
    midi::putVarLen(midiTime - runState.lastTime);
    runState.lastTime = midiTime;
    type.write(midiChannelOf(pass), first, second);
}

void convertChannels(std::uint32_t scoreLength) {
    mus::loadScore();
    velocity.fill(largestDataByte);
    if (!runState.verbose) showProgressBar();
    for (unsigned pass = 0; pass < channelCount && !runState.halted; ++pass) runPass(pass, scoreLength);
    mus::releaseScore();
    if (!runState.verbose) platform::consoleText("\n\nall done!\n");
}

}  // namespace convert
