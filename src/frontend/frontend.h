// The program's front end: command line, banner and help, run sequence.
#pragma once

namespace frontend {

void showBanner();
void showHelp();

// One whole run. Returns 0 after a finished conversion; every failure ends
// the process on the spot with its own status.
int runScorvert(int argc, char** argv);

}  // namespace frontend
