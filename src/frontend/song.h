// What the front end's files share: one song's run, the names of the files
// a run reads and writes, the names given in a folder, and the runs of many
// songs into a folder.
#pragma once

#include <cstddef>

#include "resources/resources.h"
#include "resources/wad.h"

namespace frontend {

// The longest path the host takes, without its terminating zero.
constexpr std::size_t longestPath = 4095;

// What a song's bytes are: a MUS score (converted), a MIDI file (copied),
// or neither (converted, so that its header is rejected as a score's).
enum class SongKind { Other, Score, Midi };

// A MUS name as openMusFile opened it: a file, or the lump of a WAD:LUMP
// name. A file is always read as what the run converts: a score, or a MIDI
// file under -M.
struct MusInput {
    const char* name = "";  // as given, for the messages
    bool isLump = false;
    resources::WadLump lump;                            // when isLump
    char lumpName[resources::lumpNameLength + 1] = {};  // its name as the WAD holds it
    SongKind kind = SongKind::Score;
};

// ---- One song (song.cpp) ----------------------------------------------------
// The tempo text of the command line leaves its line open: a song's line
// that follows starts a new one.
void noteOpenLine(bool open);
// Ends the line the tempo's text left open, if it is.
void endOpenLine();
// Whether the run is of one song (two names), which leaves the empty MIDI
// file of a rejected score; true until said otherwise.
void noteSingleRun(bool single);
// Closes the input (runState.musFile), if one is open.
void closeMusFile();
// What a song ended by a jump left is closed and given back: its input,
// its MIDI file, its buffers.
void abandonSong();
// Whether a song of this kind is copied as it is, being what the run
// makes: a MIDI lump, or a MUS lump under -M.
bool isCopied(SongKind kind);
// "NAME -> FILE", with " (MIDI file, copied)" or " (MUS file, copied)" for a copy.
void showSongLine(const char* source, const char* file, SongKind kind);
// The run of one song from its open input (runState.musFile) to the
// finished MIDI file: converted, or copied when it is a MIDI file. A link
// at a MIDI name given by hand is followed; at a name of a file in a
// folder, which the run made, it is only ever replaced.
void runSong(const char* musName, SongKind kind, const char* midiName, resources::LinkAtName link);
// A file, or a lump by name, into a file of folder named after it: its
// line, then its run. The name is taken as it is (a single run) or given
// once across the run; fileName gets it (size bytes).
enum class FolderNaming { AsItIs, OnceInTheRun };
void runSongInFolder(const char* musName, const MusInput& input, const char* folder, FolderNaming naming,
                     char* fileName, std::size_t size);
// Guards and begins the MIDI file, watched until it is finished.
void openMidiFile(const char* midiName, resources::LinkAtName link);

// ---- A MIDI file made a MUS file (to_mus_song.cpp) ---------------------------
// The run of one MIDI input (runState.musFile) under -M: read whole,
// converted, and only then written to its MUS file; a refused input makes
// nothing.
void makeMusFile(const char* midiName, const char* musName, resources::LinkAtName link);
// What such a run would refuse of the input, refused alike, musName being
// the file it would make; for a listing.
void checkMidiInput(const char* midiName, const char* musName);

// ---- Names (names.cpp) ------------------------------------------------------
// Opens the input of a MUS name as runState.musFile: the file it names,
// or, when it names none, the lump of a WAD:LUMP name.
MusInput openMusFile(const char* musName);
// The lump as the MUS file: a descriptor of its own on the WAD, read as a
// file of the lump's length.
void openLumpAsMusFile(const resources::Wad& wad, const resources::WadLump& lump);
// The file a MUS name reads: the name itself, or the WAD of a WAD:LUMP name.
const char* inputFileOf(const char* musName);
SongKind kindOfLump(const resources::Wad& wad, const resources::WadLump& lump);
// The extension of a song's file in a folder: of the kind the run makes.
const char* songFileExtension();

// Whether a MIDI name asks for a folder: it names one, or ends with '/'.
bool namesAFolder(const char* midiName);
// Makes the folder that a name ending with '/' asks for, if it names
// nothing; a parent that is not there fails as the open would.
void makeFolderOf(const char* midiName);
// The stem a song's file gets: a lump's name cleaned (lower case, every
// other byte than a-z 0-9 _ - as '_'), or a file's base name without its
// extension. stem gets lumpNameLength + 1 bytes; returns where the stem is.
const char* songStem(const MusInput& input, char* stem, std::size_t& stemLength);
std::size_t lumpFileStem(const resources::WadLump& lump, char* stem);
// A lump's name as a text, its bytes as the WAD holds them, which the
// console shows as it shows any name; text gets lumpNameLength + 1 bytes.
void lumpNameText(const resources::WadLump& lump, char* text);
// folder, a '/' unless it ends with one (or is empty), stem, "-suffix" when suffix is
// above 1, and ".mid", into name (of size bytes); a name longer than the
// host takes, or a file name longer than a folder takes, fails as opening it would.
void composeFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength,
                     unsigned suffix);

// ---- Names given in a folder (given_names.cpp) ------------------------------
void forgetGivenNames();
// Whether a run that has given its names may take songs more.
bool roomForSongs(std::size_t songs);
// A file or a lump by name, counted against the same limit as the songs
// of WADs (which are counted before a WAD's first): past it, the run ends
// with "Too many songs".
void countNamedSong(const char* musName);
// Gives a song the next file name free for the stem in the folder ("" for
// none): the stem, else the stem with "-2", "-3", ...
void giveFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength);

// ---- Many songs into a folder (batch.cpp) -----------------------------------
// Every input into the folder: a WAD with all its music, a WAD:LUMP name
// with its lump, a file as itself. Returns the run's status.
int convertIntoFolder(char* const* inputs, std::size_t count, const char* folder);
// The songs of an open WAD that a folder run takes, in directory order:
// the music lumps that are the last of their names.
struct SongList {
    std::uint32_t* songs = nullptr;  // lump numbers, with midiSong set on MIDI lumps
    std::size_t count = 0;
    std::size_t room = 0;
};
constexpr std::uint32_t midiSong = 1u << 31;
inline std::uint32_t songLump(std::uint32_t song) { return song & ~midiSong; }
inline SongKind songKind(std::uint32_t song) { return (song & midiSong) != 0 ? SongKind::Midi : SongKind::Score; }
// A WAD without music, or with more songs than the run may still take,
// ends the run with its message before any song is written.
SongList listSongs(const resources::Wad& wad);
void releaseSongs(SongList& list);
// The WAD and its song list that a run ended by a jump left.
void abandonWadSongs();

// ---- What inputs hold (contents.cpp) ----------------------------------------
// One line for each song a run would take from each name, and a count.
int listContents(char* const* names, std::size_t count);

}  // namespace frontend
