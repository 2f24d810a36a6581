// The console text of the passes: the progress bar, the verbose listing of
// every event, the reports of odd events and the halt line. Listing lines
// are written straight into the console: the listing shows every event
// sixteen times, so printf's cost per call would dominate a verbose run.
#include "convert/listing.h"

#include <array>
#include <cstring>

#include "convert/decoder.h"
#include "platform/platform.h"
#include "runstate/runstate.h"

namespace convert {
namespace {

// Names of controllers (0 to 9) and system events (10 to 14) in the listing.
constexpr auto eventNames = std::to_array<const char*>({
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
});
static_assert(eventNames.size() == 15);

const char* eventName(unsigned number) { return number < eventNames.size() ? eventNames[number] : "Unknown"; }

// Room for the longest text of one event, three report lines and a listing
// line, with eight spaces to spare past its end.
constexpr std::size_t longestEventText = 256;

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

char* startLine(char* out, const ScoreEvent& event) {
    out = append(out, "RTQ:");
    out = appendNumber(out, event.time, 5);
    out = append(out, " DLY:");
    out = appendNumber(out, event.delay, 5);
    out = append(out, " │ CHANNEL:");
    out = appendNumber(out, event.channel, 2);
    return append(out, " │ ");
}

char* listReleaseNote(char* out, const ScoreEvent& event) {
    out = startLine(out, event);
    out = append(out, "NOTE OFF:");
    out = appendNumber(out, event.first, 3);
    return append(out, "\n");
}

char* listPlayNote(char* out, const ScoreEvent& event) {
    out = startLine(out, event);
    out = append(out, "NOTE ON :");
    out = appendNumber(out, event.first, 3);
    out = append(out, "  VELOCITY:");
    out = appendNumber(out, event.second, 3);
    return append(out, "\n");
}

char* listPitchBend(char* out, const ScoreEvent& event) {
    out = startLine(out, event);
    out = append(out, "PITCH BEND CHANGE Val:");
    out = appendNumber(out, event.first, 0);
    return append(out, "\n");
}

char* listSystemEvent(char* out, const ScoreEvent& event) {
    out = startLine(out, event);
    out = appendName(out, eventName(event.first));
    return append(out, "\n");
}

char* listControllerChange(char* out, const ScoreEvent& event) {
    out = startLine(out, event);
    out = append(out, "Ctrl:");
    out = appendNumber(out, event.first, 2);
    out = append(out, "(");
    out = appendName(out, eventName(event.first));
    out = append(out, ") Val:");
    out = appendNumber(out, event.second, 2);
    return append(out, "\n");
}

char* listScoreEnd(char* out, const ScoreEvent& event) {
    if (event.channel == 0) {
        out = append(out, "RTQ:");
        out = appendNumber(out, event.time, 5);
        out = append(out, " DLY:");
        out = appendNumber(out, event.delay, 5);
        return append(out, " │ ====== END OF TRACK ======\n");
    }
    out = append(out, "(RTQ:");
    out = appendNumber(out, event.time, 4);
    out = append(out, ")(DLY:");
    out = appendNumber(out, event.delay, 4);
    out = append(out, ")│ ERROR:====== END OF TRACK ====== :");
    out = appendNumber(out, event.channel, 0);
    return append(out, "\n");
}

char* reportScoreEndWithDelayFlag(char* out, std::uint8_t) {
    return append(out,
                  "ERROR. Encounter Event Type 0xE.\n"
                  "This event should NEVER happen.\n"
                  "Final MIDI file MAY be corrupt!\n");
}

char* reportUndefinedEvent(char* out, std::uint8_t key) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    out = append(out, " <<Unknown MUS Event type 0x");
    *out++ = hexDigits[key >> 4];
    *out++ = hexDigits[key & 0xF];
    return append(out, ">>\n");
}

struct EventText {
    // Each writes its text at out and returns where the text ends.
    char* (*list)(char* out, const ScoreEvent& event);  // verbose only, or nullptr
    char* (*report)(char* out, std::uint8_t key);       // every mode, or nullptr
};

// By key, the event type with the delay flag as bit 3.
constexpr auto eventTexts = std::to_array<EventText>({
    {listReleaseNote, nullptr},
    {listPlayNote, nullptr},
    {listPitchBend, nullptr},
    {listSystemEvent, nullptr},
    {listControllerChange, nullptr},
    {nullptr, reportUndefinedEvent},
    {listScoreEnd, nullptr},
    {nullptr, reportUndefinedEvent},
    {listReleaseNote, nullptr},
    {listPlayNote, nullptr},
    {listPitchBend, nullptr},
    {listSystemEvent, nullptr},
    {listControllerChange, nullptr},
    {nullptr, reportUndefinedEvent},
    {listScoreEnd, reportScoreEndWithDelayFlag},
    {nullptr, reportUndefinedEvent},
});
static_assert(eventTexts.size() == 16);

// The keys with a report are those the decoding passes report.
constexpr bool reportsAgree() {
    for (unsigned key = 0; key < eventTexts.size(); ++key) {
        if ((eventTexts[key].report != nullptr) != isReported(key)) return false;
    }
    return true;
}
static_assert(reportsAgree());

}  // namespace

void showEvent(const ScoreEvent& event) {
    const EventText& text = eventTexts[event.key];
    if (text.report == nullptr && !runState.verbose) return;
    if (platform::consoleQuiet()) return;  // its reader has gone: nothing is formatted
    char* end = platform::consoleSpace(longestEventText);
    if (text.report != nullptr) end = text.report(end, event.key);
    if (runState.verbose && text.list != nullptr) end = text.list(end, event);
    platform::consoleCommit(end);
}

void showReport(std::uint8_t key) {
    char* end = platform::consoleSpace(longestEventText);
    platform::consoleCommit(eventTexts[key].report(end, key));
}

void showProgressBar() {
    platform::consoleText(" Extracting MIDI Track Status [");
    for (unsigned i = 0; i < channelCount; ++i) platform::consoleText("■");
    platform::consoleText("]");
    for (unsigned i = 0; i <= channelCount; ++i) platform::consoleText("\b");
    platform::consoleFlush();
}

bool progressShown() { return !runState.verbose && !runState.quiet; }

void showPassStart(unsigned channel) {
    if (runState.verbose) {
        verbosePrint("-=- Track Scan #%d of 16 -=-\n", static_cast<int>(channel + 1));
        return;
    }
    if (!progressShown()) return;
    // Covers the next mark of the bar.
    platform::consoleText("░");
    platform::consoleFlush();
}

void showHalt() { platform::consoleText("\n[USER instigated Program HALT]\n"); }

void showAllDone() { platform::consoleText("\n\nall done!\n"); }

}  // namespace convert
