#include "convert/convert.h"

#include <array>
#include <cstring>

#include "midi/midi.h"
#include "mus/mus.h"
#include "platform/platform.h"
#include "runstate/runstate.h"

namespace convert {
namespace {

constexpr unsigned channelCount = 16;
constexpr int escapeKey = 27;
constexpr std::uint8_t largestDataByte = 127;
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

// ---- The decoded score ---------------------------------------------------

// One event as the decoding of the score yields it. Every pass decodes the
// same bytes to the same events, so the score is decoded once and replayed.
// Only the pass of the event's channel writes it, so its MIDI message is
// fixed once the whole score is decoded.
struct ScoreEvent {
    std::uint32_t time;   // RTQ: MUS ticks from the start of the score
    std::uint8_t key;     // the event type, with the delay flag as bit 3
    std::uint8_t channel;
    std::uint8_t first;   // note, bend, system value or controller number
    std::uint8_t second;  // volume or controller value
    std::uint8_t message[3];
    std::uint8_t messageLength : 2;  // 0: the event has no MIDI form
    std::uint8_t startVelocity : 1;  // a note before its channel's first volume byte
};
static_assert(sizeof(ScoreEvent) == 12);

// Every event takes at least one byte of a score of at most 65535 bytes.
constexpr std::size_t largestEventCount = 65535;
std::array<ScoreEvent, largestEventCount> events;
std::uint32_t eventCount = 0;

// The events of each channel's track in score order (groups 0 to 15), then
// the events every pass must see: score ends and the reported ones.
constexpr unsigned sharedGroup = channelCount;
std::array<std::uint32_t, channelCount + 2> groupStart{};
std::array<std::uint16_t, 2 * largestEventCount> groupMembers;

// The decoder's running velocity table, and whether a volume byte set it.
std::array<std::uint8_t, channelCount> decodedVolume{};
std::array<bool, channelCount> volumeSeen{};

// ---- Listing lines -------------------------------------------------------

// A line of the listing built in place: the texts of printf's formats
// without its cost per call, since the listing prints every event sixteen times.
struct ListingLine {
    char text[256];
    std::size_t length = 0;
};

template <std::size_t N>
void append(ListingLine& line, const char (&literal)[N]) {
    std::memcpy(line.text + line.length, literal, N - 1);
    line.length += N - 1;
}

void appendName(ListingLine& line, const char* name) {
    std::size_t length = std::strlen(name);
    std::memcpy(line.text + line.length, name, length);
    line.length += length;
}

// As printf's %<width>u.
void appendNumber(ListingLine& line, std::uint32_t value, unsigned width) {
    char digits[10];
    unsigned count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (unsigned i = count; i < width; ++i) line.text[line.length++] = ' ';
    while (count > 0) line.text[line.length++] = digits[--count];
}

void show(const ListingLine& line) { platform::consoleText(line.text, line.length); }

const char* eventName(unsigned number) { return number < eventNames.size() ? eventNames[number] : "Unknown"; }

// ---- Event translation: MIDI messages by event type (key & 7) ------------

std::uint8_t dataByte(std::uint8_t value) {
    // A value above 127 would be read as a status byte and shift every later event.
    return value > largestDataByte ? largestDataByte : value;
}

std::uint32_t midiTimeOf(std::uint32_t musTime) {
    // One MIDI tick is 0.6 of a MUS tick: t / 0.6 truncated is t * 5 / 3 truncated.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(musTime) * 5 / 3);
}

std::uint8_t midiChannelOf(unsigned channel) {
    if (channel == percussionMusChannel) return percussionMidiChannel;
    if (channel == percussionMidiChannel) return percussionMusChannel;
    return static_cast<std::uint8_t>(channel);
}

bool always(std::uint8_t) { return true; }
bool never(std::uint8_t) { return false; }
bool isSystemEvent(std::uint8_t value) {
    return value >= firstSystemEvent && value < firstSystemEvent + systemControllers.size();
}
bool isController(std::uint8_t number) { return number < controllerNumbers.size(); }

// Each writer stores a channel message at out and returns its length. Every
// message carries its status byte: running status is never used.
std::size_t releaseNoteMessage(std::uint8_t* out, std::uint8_t m, std::uint8_t note, std::uint8_t velocity) {
    out[0] = static_cast<std::uint8_t>(0x80 + m);
    out[1] = dataByte(note);
    out[2] = dataByte(velocity);
    return 3;
}

std::size_t playNoteMessage(std::uint8_t* out, std::uint8_t m, std::uint8_t note, std::uint8_t velocity) {
    out[0] = static_cast<std::uint8_t>(0x90 + m);
    out[1] = dataByte(note);
    out[2] = dataByte(velocity);
    return 3;
}

std::size_t pitchBendMessage(std::uint8_t* out, std::uint8_t m, std::uint8_t bend, std::uint8_t) {
    // The 8-bit MUS value scaled to the 14-bit MIDI range, low 7 bits first.
    unsigned scaled = bend * 64u;
    out[0] = static_cast<std::uint8_t>(0xE0 + m);
    out[1] = static_cast<std::uint8_t>(scaled & 0x7F);
    out[2] = static_cast<std::uint8_t>((scaled >> 7) & 0x7F);
    return 3;
}

std::size_t systemEventMessage(std::uint8_t* out, std::uint8_t m, std::uint8_t value, std::uint8_t second) {
    out[0] = static_cast<std::uint8_t>(0xB0 + m);
    out[1] = systemControllers[value - firstSystemEvent];
    out[2] = dataByte(second);
    return 3;
}

std::size_t controllerChangeMessage(std::uint8_t* out, std::uint8_t m, std::uint8_t number, std::uint8_t value) {
    if (number == 0) {  // a program change has one data byte
        out[0] = static_cast<std::uint8_t>(0xC0 + m);
        out[1] = dataByte(value);
        return 2;
    }
    out[0] = static_cast<std::uint8_t>(0xB0 + m);
    out[1] = controllerNumbers[number];
    out[2] = dataByte(value);
    return 3;
}

std::size_t noMessage(std::uint8_t*, std::uint8_t, std::uint8_t, std::uint8_t) { return 0; }

struct MessageType {
    bool (*hasMidiForm)(std::uint8_t first);
    std::size_t (*message)(std::uint8_t* out, std::uint8_t midiChannel, std::uint8_t first, std::uint8_t second);
};

// Type 6, the score end, is written by endTrack() in every track.
constexpr std::array<MessageType, 8> messageTypes = {{
    {always, releaseNoteMessage},
    {always, playNoteMessage},
    {always, pitchBendMessage},
    {isSystemEvent, systemEventMessage},
    {isController, controllerChangeMessage},
    {never, noMessage},
    {never, noMessage},
    {never, noMessage},
}};
static_assert(messageTypes.size() == 8);
constexpr unsigned scoreEndType = 6;

// ---- Decoding and listing by event key (type with the delay flag) --------

std::uint8_t secondValueOf(const ScoreEvent& event) {
    return event.startVelocity ? runState.pass.startVelocity[event.channel] : event.second;
}

void decodeNote(ScoreEvent& event) {
    std::uint8_t note = mus::nextScoreByte();
    if ((note & 0x80) != 0) {
        decodedVolume[event.channel] = mus::nextScoreByte();
        volumeSeen[event.channel] = true;
        note &= 0x7F;
    }
    event.first = note;
    event.second = decodedVolume[event.channel];
    event.startVelocity = !volumeSeen[event.channel];
}

void decodeOneByte(ScoreEvent& event) { event.first = mus::nextScoreByte(); }

void decodeTwoBytes(ScoreEvent& event) {
    event.first = mus::nextScoreByte();
    event.second = mus::nextScoreByte();
}

void decodeNothing(ScoreEvent&) {}

void startLine(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    append(line, "RTQ:");
    appendNumber(line, event.time, 5);
    append(line, " DLY:");
    appendNumber(line, delay, 5);
    append(line, " │ CHANNEL:");
    appendNumber(line, event.channel, 2);
    append(line, " │ ");
}

void listReleaseNote(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    startLine(line, event, delay);
    append(line, "NOTE OFF:");
    appendNumber(line, event.first, 3);
    append(line, "\n");
}

void listPlayNote(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    startLine(line, event, delay);
    append(line, "NOTE ON :");
    appendNumber(line, event.first, 3);
    append(line, "  VELOCITY:");
    appendNumber(line, secondValueOf(event), 3);
    append(line, "\n");
}

void listPitchBend(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    startLine(line, event, delay);
    append(line, "PITCH BEND CHANGE Val:");
    appendNumber(line, event.first, 0);
    append(line, "\n");
}

void listSystemEvent(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    startLine(line, event, delay);
    appendName(line, eventName(event.first));
    append(line, "\n");
}

void listControllerChange(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    startLine(line, event, delay);
    append(line, "Ctrl:");
    appendNumber(line, event.first, 2);
    append(line, "(");
    appendName(line, eventName(event.first));
    append(line, ") Val:");
    appendNumber(line, event.second, 2);
    append(line, "\n");
}

void listScoreEnd(ListingLine& line, const ScoreEvent& event, std::uint32_t delay) {
    if (event.channel == 0) {
        append(line, "RTQ:");
        appendNumber(line, event.time, 5);
        append(line, " DLY:");
        appendNumber(line, delay, 5);
        append(line, " │ ====== END OF TRACK ======\n");
        return;
    }
    append(line, "(RTQ:");
    appendNumber(line, event.time, 4);
    append(line, ")(DLY:");
    appendNumber(line, delay, 4);
    append(line, ")│ ERROR:====== END OF TRACK ====== :");
    appendNumber(line, event.channel, 0);
    append(line, "\n");
}

// Reports are printed in every mode, once per pass.
void reportScoreEndWithDelayFlag(ListingLine& line, const ScoreEvent&) {
    append(line,
           "ERROR. Encounter Event Type 0xE.\n"
           "This event should NEVER happen.\n"
           "Final MIDI file MAY be corrupt!\n");
}

void reportUndefinedEvent(ListingLine& line, const ScoreEvent& event) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    append(line, " <<Unknown MUS Event type 0x");
    line.text[line.length++] = hexDigits[event.key >> 4];
    line.text[line.length++] = hexDigits[event.key & 0xF];
    append(line, ">>\n");
}

struct EventKind {
    void (*decode)(ScoreEvent& event);  // reads the bytes after the event byte
    void (*list)(ListingLine& line, const ScoreEvent& event, std::uint32_t delay);              // verbose only
    void (*report)(ListingLine& line, const ScoreEvent& event);  // every mode, or nullptr
    bool delayFollows;
};

constexpr std::array<EventKind, 16> eventKinds = {{
    {decodeNote, listReleaseNote, nullptr, false},
    {decodeNote, listPlayNote, nullptr, false},
    {decodeOneByte, listPitchBend, nullptr, false},
    {decodeOneByte, listSystemEvent, nullptr, false},
    {decodeTwoBytes, listControllerChange, nullptr, false},
    {decodeNothing, nullptr, reportUndefinedEvent, false},
    {decodeNothing, listScoreEnd, nullptr, false},
    {decodeNothing, nullptr, reportUndefinedEvent, false},
    {decodeNote, listReleaseNote, nullptr, true},
    {decodeNote, listPlayNote, nullptr, true},
    {decodeOneByte, listPitchBend, nullptr, true},
    {decodeOneByte, listSystemEvent, nullptr, true},
    {decodeTwoBytes, listControllerChange, nullptr, true},
    {decodeNothing, nullptr, reportUndefinedEvent, false},  // no bytes after an undefined key, not even a delay
    {decodeNothing, listScoreEnd, reportScoreEndWithDelayFlag, false},
    {decodeNothing, nullptr, reportUndefinedEvent, false},
}};
static_assert(eventKinds.size() == 16);

bool isScoreEnd(const ScoreEvent& event) { return (event.key & 7u) == scoreEndType; }

// Whether the event goes into its channel's track. An event with no MIDI
// form is skipped whole, so the next delta time covers its time.
bool isWritten(const ScoreEvent& event) { return event.messageLength != 0; }

// Score ends reach every track, and reports show in every pass.
bool isShared(const ScoreEvent& event) { return isScoreEnd(event) || eventKinds[event.key].report != nullptr; }

void composeMessage(ScoreEvent& event) {
    const MessageType& type = messageTypes[event.key & 7u];
    if (!type.hasMidiForm(event.first)) return;
    event.messageLength =
        type.message(event.message, midiChannelOf(event.channel), event.first, event.second) & 3u;
}

// Decodes the score from its first byte until scoreLength bytes were read,
// as every pass would; bytes after a score end are decoded like any others.
void decodeScore(std::uint32_t scoreLength) {
    runState.readPos = 0;
    runState.bytesRead = 0;
    decodedVolume.fill(largestDataByte);
    volumeSeen.fill(false);
    eventCount = 0;
    std::uint32_t time = 0, pendingDelay = 0;
    while (runState.bytesRead < scoreLength) {
        time += pendingDelay;
        pendingDelay = 0;
        std::uint8_t eventByte = mus::nextScoreByte();
        ScoreEvent& event = events[eventCount++];
        event = ScoreEvent{};
        event.time = time;
        event.key = static_cast<std::uint8_t>(eventByte >> 4);
        event.channel = static_cast<std::uint8_t>(eventByte & 0x0F);
        const EventKind& kind = eventKinds[event.key];
        kind.decode(event);
        composeMessage(event);
        if (kind.delayFollows) pendingDelay = mus::readDelay();
    }
    // A note before its channel's first volume byte carries what the pass of
    // its channel starts with: 127 in the first pass, the channel's last
    // volume in every later one.
    for (std::uint32_t i = 0; i < eventCount; ++i) {
        ScoreEvent& event = events[i];
        if (event.startVelocity && event.channel != 0) event.message[2] = dataByte(decodedVolume[event.channel]);
    }
}

// Sorts the event numbers into their groups, keeping score order in each.
void groupEvents() {
    groupStart.fill(0);
    for (std::uint32_t i = 0; i < eventCount; ++i) {
        if (isWritten(events[i])) ++groupStart[events[i].channel + 1];
        if (isShared(events[i])) ++groupStart[sharedGroup + 1];
    }
    for (unsigned group = 1; group < groupStart.size(); ++group) groupStart[group] += groupStart[group - 1];
    std::array<std::uint32_t, channelCount + 2> fill = groupStart;
    for (std::uint32_t i = 0; i < eventCount; ++i) {
        auto number = static_cast<std::uint16_t>(i);
        if (isWritten(events[i])) groupMembers[fill[events[i].channel]++] = number;
        if (isShared(events[i])) groupMembers[fill[sharedGroup]++] = number;
    }
}

// ---- One channel pass ----------------------------------------------------

void startPass(unsigned channel) {
    PassState& pass = runState.pass;
    pass.channel = channel;
    if (channel == 0) {
        pass.startVelocity.fill(largestDataByte);
    } else {
        for (unsigned c = 0; c < channelCount; ++c) pass.startVelocity[c] = decodedVolume[c];
    }
    pass.trackOpen = false;
    pass.trackEnded = false;
    pass.lastTime = 0;
}

// The delta time from the track's last event to musTime, stored at out.
std::size_t deltaTimeBytes(std::uint32_t musTime, std::uint8_t* out) {
    std::uint32_t midiTime = midiTimeOf(musTime);
    std::uint32_t delta = midiTime - runState.pass.lastTime;
    runState.pass.lastTime = midiTime;
    return midi::varLenBytes(delta, out);
}

// Writes one event into the pass's track, if it belongs there.
void emitEvent(const ScoreEvent& event) {
    PassState& pass = runState.pass;
    if (pass.trackEnded) return;
    if (isScoreEnd(event)) {
        if (!pass.trackOpen) return;  // the score end alone never opens a track
        std::uint8_t bytes[4];
        midi::putBytes(bytes, deltaTimeBytes(event.time, bytes));
        midi::putEndOfTrack();
        pass.trackEnded = true;
        return;
    }
    if (event.channel != pass.channel || !isWritten(event)) return;
    if (!pass.trackOpen) {
        midi::openTrack();
        pass.trackOpen = true;
    }
    // The delta time and the message go into the track in one go.
    std::uint8_t bytes[4 + 3];
    std::size_t count = deltaTimeBytes(event.time, bytes);
    for (unsigned i = 0; i < event.messageLength; ++i) bytes[count++] = event.message[i];
    midi::putBytes(bytes, count);
}

void showEvent(const ScoreEvent& event, std::uint32_t number) {
    const EventKind& kind = eventKinds[event.key];
    if (kind.report == nullptr && !runState.verbose) return;
    ListingLine line;
    if (kind.report != nullptr) kind.report(line, event);
    if (runState.verbose && kind.list != nullptr) {
        std::uint32_t delay = event.time - (number == 0 ? 0 : events[number - 1].time);
        kind.list(line, event, delay);
    }
    show(line);
}

void pollKeyboard() {
    if (!platform::keyWaiting()) return;
    if (platform::readKey() != escapeKey) return;
    runState.halted = true;
    platform::consoleText("\n[USER instigated Program HALT]\n");
}

void handleEvent(std::uint32_t number) {
    const ScoreEvent& event = events[number];
    showEvent(event, number);
    emitEvent(event);
    pollKeyboard();
}

// Without a listing and a keyboard, a pass need only see its own channel's
// events and the shared ones, merged back into score order.
void replayOwnAndShared(unsigned channel) {
    const std::uint16_t* own = groupMembers.data() + groupStart[channel];
    const std::uint16_t* ownEnd = groupMembers.data() + groupStart[channel + 1];
    const std::uint16_t* shared = groupMembers.data() + groupStart[sharedGroup];
    const std::uint16_t* sharedEnd = groupMembers.data() + groupStart[sharedGroup + 1];
    while (own != ownEnd || shared != sharedEnd) {
        bool takeOwn = shared == sharedEnd || (own != ownEnd && *own < *shared);
        // Reported events are all shared: an own event has nothing to show.
        std::uint32_t number = takeOwn ? *own++ : *shared++;
        if (!takeOwn) showEvent(events[number], number);
        emitEvent(events[number]);
    }
}

void showProgressBar() {
    platform::consoleText(" Extracting MIDI Track Status [");
    for (unsigned i = 0; i < channelCount; ++i) platform::consoleText("■");
    platform::consoleText("]");
    for (unsigned i = 0; i <= channelCount; ++i) platform::consoleText("\b");
    platform::consoleFlush();
}

void showPassStart(unsigned channel) {
    if (runState.verbose) {
        verbosePrint("-=- Track Scan #%d of 16 -=-\n", static_cast<int>(channel + 1));
        return;
    }
    platform::consoleText("░");
    platform::consoleFlush();
}

// One pass: the track of one MUS channel, with every event listed and the
// keyboard polled after each.
void runPass(unsigned channel) {
    startPass(channel);
    showPassStart(channel);
    midi::beginTrackOutput();
    if (runState.verbose || platform::keyboardPresent()) {
        for (std::uint32_t number = 0; number < eventCount && !runState.halted; ++number) handleEvent(number);
    } else {
        replayOwnAndShared(channel);
    }
    // A halt, a missing score end or events after it leave the track unfinished.
    if (runState.pass.trackOpen && !runState.pass.trackEnded) {
        midi::putByte(0x00);
        midi::putEndOfTrack();
    }
    midi::endTrackOutput();
    if (runState.pass.trackOpen) midi::closeTrack();
}

}  // namespace

void convertChannels(std::uint32_t scoreLength) {
    mus::loadScore();
    decodeScore(scoreLength);
    groupEvents();
    if (!runState.verbose) showProgressBar();
    for (unsigned channel = 0; channel < channelCount && !runState.halted; ++channel) runPass(channel);
    mus::releaseScore();
    if (!runState.verbose) platform::consoleText("\n\nall done!\n");
}

}  // namespace convert
