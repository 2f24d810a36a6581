// The keyboard: single keys from the run's terminal, an escape sequence
// (an arrow or function key) read as one key, and the poll between events
// that looks at the terminal only once in many polls.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {
namespace {

constexpr int escapeKey = 27;
// What readKey gives for a whole escape sequence (an arrow, function or Alt
// key): like the extended keys of a PC keyboard, never 27.
constexpr int sequenceKey = 0;
// A terminal sends an escape sequence in one write: a 27 with more bytes
// behind it within this time is one key.
constexpr int sequenceMilliseconds = 50;
// Decoding runs far faster than keys arrive, so the terminal is looked at
// no more than once a millisecond, and the clock only every 64th poll.
constexpr unsigned pollsPerClockRead = 64;
constexpr long lookIntervalNanoseconds = 1'000'000;

// Read by the main flow alone.
struct KeyInput {
    const Keyboard* replacement = nullptr;
    int heldKey = -1;
    timespec lastLook{};
};
KeyInput keys;

// Looks at the terminal now, keeping one waiting key in hand.
bool lookForKey() {
    if (keys.heldKey >= 0) return true;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0) return false;
    unsigned char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) return false;
    keys.heldKey = key;
    return true;
}

// The next byte of an escape sequence, if one comes within its time.
bool nextSequenceByte(unsigned char& byte) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, sequenceMilliseconds) <= 0 || (input.revents & POLLIN) == 0) return false;
    return ::read(STDIN_FILENO, &byte, 1) == 1;
}

bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

// Reads the rest of one escape sequence, if more bytes follow the 27 soon:
// a CSI sequence up to its final byte (arrows, function keys), an SS3 one
// and its byte, or one byte (an Alt key). A 27 is never part of one: kept
// as the next key, so that an Esc typed after another key, or twice while
// the run could not read, still halts. What follows the sequence waits.
bool discardSequence() {
    unsigned char byte = 0;
    if (!nextSequenceByte(byte)) return false;
    if (byte == escapeKey) {
        keys.heldKey = byte;
        return false;
    }
    if (byte == '[') {
        while (nextSequenceByte(byte) && byte != escapeKey && byte >= 0x20 && !isFinalByte(byte)) {
        }
    } else if (byte == 'O') {
        nextSequenceByte(byte);
    }
    if (byte == escapeKey) keys.heldKey = byte;
    return true;
}

// Every pollsPerClockRead-th poll reads the clock.
bool lookIsDue() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - keys.lastLook.tv_sec) * 1'000'000'000L + (now.tv_nsec - keys.lastLook.tv_nsec);
    if (elapsed < lookIntervalNanoseconds) return false;
    keys.lastLook = now;
    return true;
}

}  // namespace

void startKeyboard() {
    if (keys.replacement == nullptr) takeTerminal();
}

bool keyboardPresent() { return keys.replacement != nullptr || terminalTaken(); }

KeyPoll pollKeyboard() {
    if (keys.replacement != nullptr) return {keys.replacement->keyWaiting(), 1};
    if (!terminalReadable()) {
        if (terminalTaken() && lookIsDue()) retakeTerminalInForeground();
        return {false, pollsPerClockRead};
    }
    if (keys.heldKey >= 0) return {true, 1};
    if (!lookIsDue() || !lookForKey()) return {false, pollsPerClockRead};
    return {true, 1};  // the key stays in hand until it is read
}

int readKey() {
    if (keys.replacement != nullptr) return keys.replacement->readKey();
    if (!terminalReadable() || !lookForKey()) return -1;
    int key = keys.heldKey;
    keys.heldKey = -1;
    if (key == escapeKey && discardSequence()) return sequenceKey;
    return key;
}

void discardWaitingKeys() {
    if (keys.replacement != nullptr) {
        while (keys.replacement->keyWaiting()) keys.replacement->readKey();
        return;
    }
    if (!terminalReadable()) return;
    while (lookForKey()) keys.heldKey = -1;
}

void replaceKeyboard(const Keyboard* keyboard) { keys.replacement = keyboard; }

}  // namespace platform
