// The run-wide state and the verbose printer.
#include "runstate/runstate.h"

#include <cstdarg>

#include "platform/platform.h"

RunState runState;

void verbosePrint(const char* format, ...) {
    // Nothing is formatted in normal mode, nor for a console whose reader
    // has gone: this sits on the per-event path.
    if (!runState.verbose || platform::consoleQuiet()) return;
    std::va_list arguments;
    va_start(arguments, format);
    platform::consoleVprintf(format, arguments);
    va_end(arguments);
}
