// The program's front end: command line, banner and help, run sequence.
#pragma once

namespace frontend {

void showBanner();
void showHelp();

// One whole run. Returns 0 after a finished conversion; every failure ends
// the process on the spot with its own status.
int runScorvert(int argc, char** argv);

// What a run ended by a jump (a test harness's) left is closed and given
// back: the input, the MIDI file, a WAD and its song list, the buffers.
void abandonRun();

}  // namespace frontend
