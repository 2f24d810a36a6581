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
    std::uint32_t time;  // RTQ: MUS ticks from the start of the score
    std::uint8_t key;    // the event type, with the delay flag as bit 3
    std::uint8_t channel;
    std::uint8_t first;   // note, bend, system value or controller number
    std::uint8_t second;  // volume or controller value
    std::uint8_t message[3];
    std::uint8_t messageLength : 2;
    std::uint8_t startVelocity : 1;  // a note before its channel's first volume byte
    std::uint8_t written : 1;        // it has a MIDI form: its channel's track gets it
    std::uint8_t shared : 1;         // seen by every pass: a score end or a reported event
};
static_assert(sizeof(ScoreEvent) == 12);

// Every event takes at least one byte of a score of at most 65535 bytes.
constexpr std::size_t largestEventCount = 65535;
std::array<ScoreEvent, largestEventCount> events;
std::uint32_t eventCount = 0;

// The numbers of the events of each channel's track in score order (groups
// 0 to 15), then of the events every pass must see: score ends and the
// reported ones. Those have no MIDI form, so no event is in two groups.
constexpr unsigned sharedGroup = channelCount;
std::array<std::uint32_t, channelCount + 2> groupStart{};
std::array<std::uint16_t, largestEventCount> groupMembers;

// The decoder's running velocity table, and whether a volume byte set it.
std::array<std::uint8_t, channelCount> decodedVolume{};
std::array<bool, channelCount> volumeSeen{};

// ---- Listing lines -------------------------------------------------------

// Listing lines are written straight into the console, a cursor at a time:
// the texts of printf's formats without its cost per call, since the listing
// prints every event sixteen times. Room for the longest, three report lines
// and a listing line, with eight spaces to spare past its end.
constexpr std::size_t longestListing = 256;

template <std::size_t N>
char* append(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

char* appendName(char* out, const char* name) {
    while (*name != '\0') *out++ = *name++;
    return out;
}

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[gnu::always_inline]] inline unsigned digitCount(std::uint32_t value) {
    unsigned count = 1;
    for (; value >= 100; value /= 100) count += 2;
    return value >= 10 ? count + 1 : count;
}

// As printf's %<width>u, for widths up to 8. The spaces are stored eight at
// a time: what lands past the number is overwritten by the rest of the line.
[[gnu::always_inline]] inline char* appendNumber(char* out, std::uint32_t value, unsigned width) {
    unsigned count = digitCount(value);
    std::memcpy(out, "        ", 8);
    char* end = out + (width > count ? width : count);
    char* digit = end;
    for (; value >= 100; value /= 100) {
        digit -= 2;
        std::memcpy(digit, digitPairs + value % 100 * 2, 2);
    }
    if (value >= 10) {
        digit -= 2;
        std::memcpy(digit, digitPairs + value * 2, 2);
    } else {
        *--digit = static_cast<char>('0' + value);
    }
    return end;
}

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

// Type 6, the score end, is written by writeScoreEnd() in every track.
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

// What follows the event byte, before any delay.
enum class Operands : std::uint8_t { none, note, oneByte, twoBytes };

void readNote(ScoreEvent& event) {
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

void readOperands(ScoreEvent& event, Operands operands) {
    switch (operands) {
        case Operands::none:
            break;
        case Operands::note:
            readNote(event);
            break;
        case Operands::oneByte:
            event.first = mus::nextScoreByte();
            break;
        case Operands::twoBytes:
            event.first = mus::nextScoreByte();
            event.second = mus::nextScoreByte();
            break;
    }
}

char* startLine(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = append(out, "RTQ:");
    out = appendNumber(out, event.time, 5);
    out = append(out, " DLY:");
    out = appendNumber(out, delay, 5);
    out = append(out, " │ CHANNEL:");
    out = appendNumber(out, event.channel, 2);
    return append(out, " │ ");
}

char* listReleaseNote(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = startLine(out, event, delay);
    out = append(out, "NOTE OFF:");
    out = appendNumber(out, event.first, 3);
    return append(out, "\n");
}

char* listPlayNote(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = startLine(out, event, delay);
    out = append(out, "NOTE ON :");
    out = appendNumber(out, event.first, 3);
    out = append(out, "  VELOCITY:");
    out = appendNumber(out, secondValueOf(event), 3);
    return append(out, "\n");
}

char* listPitchBend(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = startLine(out, event, delay);
    out = append(out, "PITCH BEND CHANGE Val:");
    out = appendNumber(out, event.first, 0);
    return append(out, "\n");
}

char* listSystemEvent(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = startLine(out, event, delay);
    out = appendName(out, eventName(event.first));
    return append(out, "\n");
}

char* listControllerChange(char* out, const ScoreEvent& event, std::uint32_t delay) {
    out = startLine(out, event, delay);
    out = append(out, "Ctrl:");
    out = appendNumber(out, event.first, 2);
    out = append(out, "(");
    out = appendName(out, eventName(event.first));
    out = append(out, ") Val:");
    out = appendNumber(out, event.second, 2);
    return append(out, "\n");
}

char* listScoreEnd(char* out, const ScoreEvent& event, std::uint32_t delay) {
    if (event.channel == 0) {
        out = append(out, "RTQ:");
        out = appendNumber(out, event.time, 5);
        out = append(out, " DLY:");
        out = appendNumber(out, delay, 5);
        return append(out, " │ ====== END OF TRACK ======\n");
    }
    out = append(out, "(RTQ:");
    out = appendNumber(out, event.time, 4);
    out = append(out, ")(DLY:");
    out = appendNumber(out, delay, 4);
    out = append(out, ")│ ERROR:====== END OF TRACK ====== :");
    out = appendNumber(out, event.channel, 0);
    return append(out, "\n");
}

// Reports are printed in every mode, once per pass.
char* reportScoreEndWithDelayFlag(char* out, const ScoreEvent&) {
    return append(out,
                  "ERROR. Encounter Event Type 0xE.\n"
                  "This event should NEVER happen.\n"
                  "Final MIDI file MAY be corrupt!\n");
}

char* reportUndefinedEvent(char* out, const ScoreEvent& event) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    out = append(out, " <<Unknown MUS Event type 0x");
    *out++ = hexDigits[event.key >> 4];
    *out++ = hexDigits[event.key & 0xF];
    return append(out, ">>\n");
}

struct EventKind {
    Operands operands;
    // Each writes its text at out and returns where the text ends.
    char* (*list)(char* out, const ScoreEvent& event, std::uint32_t delay);  // verbose only, or nullptr
    char* (*report)(char* out, const ScoreEvent& event);                     // every mode, or nullptr
    bool delayFollows;
};

constexpr std::array<EventKind, 16> eventKinds = {{
    {Operands::note, listReleaseNote, nullptr, false},
    {Operands::note, listPlayNote, nullptr, false},
    {Operands::oneByte, listPitchBend, nullptr, false},
    {Operands::oneByte, listSystemEvent, nullptr, false},
    {Operands::twoBytes, listControllerChange, nullptr, false},
    {Operands::none, nullptr, reportUndefinedEvent, false},
    {Operands::none, listScoreEnd, nullptr, false},
    {Operands::none, nullptr, reportUndefinedEvent, false},
    {Operands::note, listReleaseNote, nullptr, true},
    {Operands::note, listPlayNote, nullptr, true},
    {Operands::oneByte, listPitchBend, nullptr, true},
    {Operands::oneByte, listSystemEvent, nullptr, true},
    {Operands::twoBytes, listControllerChange, nullptr, true},
    {Operands::none, nullptr, reportUndefinedEvent, false},  // no bytes after an undefined key, not even a delay
    {Operands::none, listScoreEnd, reportScoreEndWithDelayFlag, false},
    {Operands::none, nullptr, reportUndefinedEvent, false},
}};
static_assert(eventKinds.size() == 16);

bool isScoreEnd(const ScoreEvent& event) { return (event.key & 7u) == scoreEndType; }

// The message of an event with a MIDI form. A note before its channel's
// first volume byte carries what the pass of its channel starts with: 127 in
// the first pass, the channel's last volume in every later one, known once
// the whole score is decoded.
void composeMessage(ScoreEvent& event) {
    const MessageType& type = messageTypes[event.key & 7u];
    std::uint8_t second = event.startVelocity && event.channel != 0 ? decodedVolume[event.channel] : event.second;
    event.messageLength = type.message(event.message, midiChannelOf(event.channel), event.first, second) & 3u;
}

// Decodes the score from its first byte until scoreLength bytes were read,
// as every pass would; bytes after a score end are decoded like any others.
// The groups get their sizes.
void decodeScore(std::uint32_t scoreLength) {
    runState.readPos = 0;
    runState.bytesRead = 0;
    decodedVolume.fill(largestDataByte);
    volumeSeen.fill(false);
    groupStart.fill(0);
    eventCount = 0;
    std::uint32_t time = 0, pendingDelay = 0;
    while (runState.bytesRead < scoreLength) {
        time += pendingDelay;
        pendingDelay = 0;
        std::uint8_t eventByte = mus::nextScoreByte();
        // Built in place: a copy of an event built byte by byte would stall
        // on reading back what was just stored.
        ScoreEvent& event = events[eventCount++];
        event = ScoreEvent{};
        event.time = time;
        event.key = static_cast<std::uint8_t>(eventByte >> 4);
        event.channel = static_cast<std::uint8_t>(eventByte & 0x0F);
        const EventKind& kind = eventKinds[event.key];
        readOperands(event, kind.operands);
        if (kind.delayFollows) pendingDelay = mus::readDelay();
        // An event with a MIDI form goes into its channel's track; one without
        // is skipped whole there, so the next delta time covers its time.
        // Score ends reach every track and reports show in every pass: those
        // have no MIDI form.
        if (messageTypes[event.key & 7u].hasMidiForm(event.first)) {
            event.written = 1;
            ++groupStart[event.channel + 1];
        } else if (kind.report != nullptr || isScoreEnd(event)) {
            event.shared = 1;
            ++groupStart[sharedGroup + 1];
        }
    }
}

// Sorts the event numbers into their groups, keeping score order in each,
// and gives each written event its message.
void groupEvents() {
    for (unsigned group = 1; group < groupStart.size(); ++group) groupStart[group] += groupStart[group - 1];
    std::array<std::uint32_t, channelCount + 2> fill = groupStart;
    for (std::uint32_t i = 0; i < eventCount; ++i) {
        ScoreEvent& event = events[i];
        auto number = static_cast<std::uint16_t>(i);
        if (event.written) {
            composeMessage(event);
            groupMembers[fill[event.channel]++] = number;
        }
        if (event.shared) groupMembers[fill[sharedGroup]++] = number;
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

// The delta time from the track's last event to musTime, as putVarLen's
// bytes packed in a word (count gets their number).
std::uint32_t deltaTimeWord(std::uint32_t musTime, std::uint32_t& lastTime, unsigned& count) {
    std::uint32_t midiTime = midiTimeOf(musTime);
    std::uint32_t delta = midiTime - lastTime;
    lastTime = midiTime;
    return midi::varLenWord(delta, count);
}

// Writes the events numbered first to last, all of the pass's channel and
// with a MIDI form, as far as the track is not ended. Their bytes are
// gathered in a local buffer, each event's delta time and message packed in
// a word, and handed to the track together.
void writeOwnEvents(const std::uint16_t* first, const std::uint16_t* last) {
    PassState& pass = runState.pass;
    if (first == last || pass.trackEnded) return;
    if (!pass.trackOpen) {
        midi::openTrack();
        pass.trackOpen = true;
    }
    constexpr std::size_t gathered = 512;
    std::uint8_t bytes[gathered + sizeof(std::uint64_t)];
    std::size_t length = 0;
    std::uint32_t lastTime = pass.lastTime;
    for (const std::uint16_t* number = first; number != last; ++number) {
        const ScoreEvent& event = events[*number];
        unsigned count = 0;
        std::uint64_t delta = deltaTimeWord(event.time, lastTime, count);
        std::uint64_t message = event.message[0] | (event.message[1] << 8) | (event.message[2] << 16);
        std::uint64_t run = delta | (message << (8 * count));
        std::memcpy(bytes + length, &run, sizeof run);  // what lies past the event is overwritten next
        length += count + event.messageLength;
        if (length >= gathered) {
            midi::putBytes(bytes, length);
            length = 0;
        }
    }
    midi::putBytes(bytes, length);
    pass.lastTime = lastTime;
}

void writeScoreEnd(const ScoreEvent& event) {
    PassState& pass = runState.pass;
    // The score end alone never opens a track, and ends it only once.
    if (!pass.trackOpen || pass.trackEnded) return;
    unsigned count = 0;
    std::uint64_t delta = deltaTimeWord(event.time, pass.lastTime, count);
    midi::putShortRun(delta, count);
    midi::putEndOfTrack();
    pass.trackEnded = true;
}

// Writes one event into the pass's track, if it belongs there.
void emitEvent(std::uint16_t number) {
    const ScoreEvent& event = events[number];
    if (isScoreEnd(event)) {
        writeScoreEnd(event);
    } else if (event.channel == runState.pass.channel && event.written) {
        writeOwnEvents(&number, &number + 1);
    }
}

void showEvent(const ScoreEvent& event, std::uint32_t number) {
    const EventKind& kind = eventKinds[event.key];
    if (kind.report == nullptr && !runState.verbose) return;  // a score end in normal mode
    char* end = platform::consoleSpace(longestListing);
    if (kind.report != nullptr) end = kind.report(end, event);
    if (runState.verbose && kind.list != nullptr) {
        std::uint32_t delay = event.time - (number == 0 ? 0 : events[number - 1].time);
        end = kind.list(end, event, delay);
    }
    platform::consoleCommit(end);
}

void pollKeyboard() {
    if (!platform::keyWaiting()) return;
    if (platform::readKey() != escapeKey) return;
    runState.halted = true;
    platform::consoleText("\n[USER instigated Program HALT]\n");
}

void handleEvent(std::uint32_t number) {
    const ScoreEvent& event = events[number];
    if (runState.verbose || event.shared) showEvent(event, number);  // only shared events are reported
    emitEvent(static_cast<std::uint16_t>(number));
    pollKeyboard();
}

// Without a listing and a keyboard, a pass need only see its own channel's
// events and the shared ones, merged back into score order.
void replayOwnAndShared(unsigned channel) {
    const std::uint16_t* own = groupMembers.data() + groupStart[channel];
    const std::uint16_t* ownEnd = groupMembers.data() + groupStart[channel + 1];
    const std::uint16_t* shared = groupMembers.data() + groupStart[sharedGroup];
    const std::uint16_t* sharedEnd = groupMembers.data() + groupStart[sharedGroup + 1];
    for (;;) {
        // The own events before the next shared one, then that one. No own
        // event is reported: all those are shared.
        std::uint32_t nextShared = shared == sharedEnd ? largestEventCount : *shared;
        const std::uint16_t* ownBefore = own;
        while (own != ownEnd && *own < nextShared) ++own;
        writeOwnEvents(ownBefore, own);
        if (shared == sharedEnd) return;
        showEvent(events[nextShared], nextShared);
        emitEvent(*shared++);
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
    // A halt, or a score without its end, leaves the track to be ended here.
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
