// What the front end's files share: one song's run sequence, the names of
// the files a run reads and writes, and the runs over a whole WAD file.
#pragma once

#include <cstddef>

#include "resources/wad.h"

namespace frontend {

// The longest path the host takes, without its terminating zero.
constexpr std::size_t longestPath = 4095;

// The run sequence of one song, from the open MUS file (runState.musFile)
// to the closed MIDI file: guards, MIDI header, information track, passes.
void convertSong(const char* musName, const char* midiName);
// Guards and creates the MIDI file, watched until it is finished.
void openMidiFile(const char* midiName);

// Opens the MUS file of a MUS name: the file it names, or, when it names
// none, the lump of a WAD:LUMP name.
int openMusFile(const char* musName);
// The file a MUS name reads: the name itself, or the WAD of a WAD:LUMP name.
const char* inputFileOf(const char* musName);
// The MIDI file for the MIDI name: the name itself, or, when it names a
// folder, the file in it named after the MUS file (or its lump).
const char* midiNameFor(const char* musName, const char* midiName);

// A lump's name as a file's: lower case, every other byte than a-z 0-9 _ -
// as '_'; stem gets lumpNameLength + 1 bytes. Returns the length.
std::size_t lumpFileStem(const resources::WadLump& lump, char* stem);
// A lump's name as a text, its bytes as the WAD holds them, which the
// console shows as it shows any name; text gets lumpNameLength + 1 bytes.
void lumpNameText(const resources::WadLump& lump, char* text);
// folder, a '/' unless it ends with one, stem, "-suffix" when suffix is
// above 1, and ".mid", into name (of size bytes); a name longer than the
// host takes fails as opening it would.
void composeFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength,
                     unsigned suffix);

// Whether the run converts a whole WAD into a folder.
bool isWadIntoFolder(const char* musName, const char* midiName);
// Every music lump of the WAD into the folder; returns the run's status.
int convertWad(const char* wadPath, const char* folder);

}  // namespace frontend
