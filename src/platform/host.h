// What the host layer's files share among themselves, and nothing above
// the layer uses: the terminal as the keyboard and the signals need it, and
// the helpers of signal masks and handlers.
#pragma once

#include <signal.h>

namespace platform {

// ---- The terminal (terminal.cpp) -------------------------------------------
// Takes the keyboard's terminal for the run, if the run owns it in the
// foreground and the console feeds no pipe: the run's mode set, Ctrl-Z and
// fg/bg watched. Returns whether it did.
bool takeTerminal();
// Whether the taken terminal may be read now (not while in the background).
bool terminalReadable();
// A run continued in the background that the terminal's foreground is
// given back to gets no signal for it: this looks, and takes the keyboard
// again if so.
void retakeTerminalInForeground();
bool terminalTaken();
// Gives the user's settings back, if they are still the run's; a handler may call it.
void restoreTerminal();
// The last restore: a Ctrl-Z after it must not set the run's mode again.
// Called with every signal blocked.
void releaseTerminal();

// ---- Signals (signals.cpp) ---------------------------------------------------
bool ignoredAtStart(int signalNumber);
// Every handler runs with all signals blocked, so no handler runs inside another.
void installHandler(int signalNumber, void (*handler)(int));
void blockAllSignals(sigset_t& previous);
void unblockSignals(const sigset_t& previous);

}  // namespace platform
