/*
 * Makes a WAD of the fuzzer's bytes, reads it with a small parser of its own, and predicts from
 * that reading what the program must do. readDirectory gives the entries and songsOf picks the
 * songs with their file names; then come a run into a folder, a listing, and a run of one lump by
 * name, stopping at the first fault. The runs share files in the work folder, and the listing is
 * held against what the folder run left there. Expected scores come from a single-file run of the
 * same program, so the handling of the WAD is tested here, not the conversion itself.
 */
#include "fuzz/fuzz_wad.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "support/fixtures.h"

namespace fuzzing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- An independent reading of the WAD ------------------------------------------

struct Entry {
    std::string name;  // up to its first zero byte
    Bytes data;
};

enum class Kind { Other, Score, Midi };

// Reads four bytes, lowest first; FF FF FF FF gives -1, which lets readDirectory refuse negative
// fields. The caller makes sure that four bytes are there.
std::int64_t signed32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

// The entries, or false when the directory, or a lump, lies outside the file.
bool readDirectory(const Bytes& wad, std::vector<Entry>& entries) {
    // The size and all sums are 64-bit, so adding or multiplying 32-bit fields cannot overflow.
    auto size = static_cast<std::int64_t>(wad.size());
    if (size < 12) return false;
    std::int64_t count = signed32(wad, 4), directory = signed32(wad, 8);
    // Dividing the room left by the entry size bounds the count: a 28-byte file with its directory
    // at 12 has room for (28 - 12) / 16 = 1 entry. The directory is tested against the size first,
    // so the difference is not negative.
    if (count < 0 || directory < 0 || directory > size || count > (size - directory) / 16) return false;
    for (std::int64_t i = 0; i < count; ++i) {
        auto at = static_cast<std::size_t>(directory + 16 * i);
        std::int64_t offset = signed32(wad, at), length = signed32(wad, at + 4);
        // An empty lump may start right at the end of the file. On a bad lump, entries keeps those
        // read before it, which callers must not use.
        if (offset < 0 || length < 0 || offset > size || length > size - offset) return false;
        Entry entry;
        // A name of all eight characters has no zero byte to end it, hence the bound.
        for (std::size_t c = 0; c < 8 && wad[at + 8 + c] != 0; ++c) entry.name += static_cast<char>(wad[at + 8 + c]);
        entry.data.assign(wad.begin() + offset, wad.begin() + offset + length);
        entries.push_back(entry);
    }
    return true;
}

std::string upper(std::string name) {
    for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// The kind comes from the first bytes of the data, never from the lump's name.
Kind kindOf(const Bytes& data) {
    if (data.size() < 4) return Kind::Other;
    if (data[0] == 'M' && data[1] == 'U' && data[2] == 'S' && data[3] == 0x1A) return Kind::Score;
    if (data[0] == 'M' && data[1] == 'T' && data[2] == 'h' && data[3] == 'd') return Kind::Midi;
    // A RIFF RMID file is a MIDI file too.
    if (data.size() >= 12 && std::string(data.begin(), data.begin() + 4) == "RIFF" &&
        std::string(data.begin() + 8, data.begin() + 12) == "RMID")
        return Kind::Midi;
    return Kind::Other;
}

// Of entries with the same name, whatever their case, only the last counts. Its kind does not
// matter: a later text lump hides an earlier song of that name.
bool isLastOfName(const std::vector<Entry>& entries, std::size_t number) {
    for (std::size_t later = number + 1; later < entries.size(); ++later)
        if (upper(entries[later].name) == upper(entries[number].name)) return false;
    return true;
}

// A song and the file name a run into a folder gives it: its name cleaned,
// and past the names given before it.
struct Song {
    // Points into the vector given to songsOf, which must outlive the songs and not grow.
    const Entry* entry;
    Kind kind;
    std::string file;
};

// Different names can end up alike: A.B and A+B both become a_b, which is why songsOf adds
// suffixes.
std::string cleaned(const std::string& name) {
    std::string stem;
    for (char c : name) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        stem += kept ? c : '_';
    }
    return stem;
}

std::vector<Song> songsOf(const std::vector<Entry>& entries) {
    std::vector<Song> songs;
    std::vector<std::pair<std::string, unsigned>> given;
    std::set<std::string> names;
    auto rendered = [](const std::string& stem, unsigned suffix) {
        return suffix > 1 ? stem + "-" + std::to_string(suffix) : stem;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Kind kind = kindOf(entries[i].data);
        if (kind == Kind::Other || !isLastOfName(entries, i)) continue;
        std::string stem = cleaned(entries[i].name);
        // Starts past the highest suffix given to this stem, then skips names already taken. A.B,
        // A+B and A_B-2 in turn become a_b, a_b-2 and a_b-2-2, as the third one's own stem is the
        // second one's full name.
        unsigned suffix = 1;
        for (const auto& [givenStem, givenSuffix] : given)
            if (givenStem == stem && givenSuffix >= suffix) suffix = givenSuffix + 1;
        while (names.count(rendered(stem, suffix)) != 0) ++suffix;
        given.emplace_back(stem, suffix);
        names.insert(rendered(stem, suffix));
        songs.push_back({&entries[i], kind, rendered(stem, suffix) + ".mid"});
    }
    return songs;
}

// ---- The runs -----------------------------------------------------------------------

std::string at(const std::string& name) { return workFolder() + "/" + name; }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

// A file that cannot be opened reads as empty, so callers that must tell the two apart also ask
// whether it exists.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

int run(const std::vector<std::string>& arguments) {
    fixtures::InProcessOptions options;
    options.console = fixtures::Console::Discarded;
    return fixtures::runInProcess(arguments, options).status;
}

bool endedWell(int status) { return status == 0 || status == 1 || status == 255; }

// What a single run writes of a lump saved as a file.
Bytes singleRun(const Bytes& score) {
    writeFile(at("lump.mus"), score);
    // Removes the last result, so that a run that writes nothing cannot pass off an old file as
    // its own.
    std::filesystem::remove(at("single.mid"));
    // A failed run yields these four bytes instead of an empty result, so a missing or empty file
    // does not count as a match.
    if (run({at("lump.mus"), at("single.mid")}) != 0) return {'n', 'o', 'n', 'e'};
    return readFile(at("single.mid"));
}

// A MIDI lump must come out byte for byte, a RIFF RMID one with its wrapper.
Bytes expectedFile(const Song& song) {
    return song.kind == Kind::Midi ? song.entry->data : singleRun(song.entry->data);
}

std::string checkFolderRun(bool damaged, const std::vector<Song>& songs) {
    int status = run({at("t.wad"), at("out")});
    if (!endedWell(status)) return "folder run: status " + std::to_string(status);
    std::set<std::string> written = filesIn(at("out"));
    // A damaged WAD and one without songs must end alike: status 1 and an empty folder.
    if (damaged || songs.empty()) {
        if (status != 1) return "folder run: a WAD without songs ended with " + std::to_string(status);
        return written.empty() ? "" : "folder run: a WAD without songs wrote files";
    }
    if (status != 0) return "folder run: status " + std::to_string(status);
    std::set<std::string> expected;
    for (const Song& song : songs) expected.insert(song.file);
    // Comparing whole sets of names catches extra files as well as missing ones, before any
    // contents are read.
    if (written != expected) return "folder run: not the files of its songs";
    for (const Song& song : songs) {
        if (readFile(at("out/" + song.file)) != expectedFile(song)) return "folder run: " + song.file + " differs";
    }
    return "";
}

std::string checkListing(bool damaged, const std::vector<Song>& songs) {
    // Taken before the run, to show afterwards that the listing added or removed no file. Only
    // names are compared, not contents.
    std::set<std::string> before = filesIn(workFolder()), inFolder = filesIn(at("out"));
    int status = run({"-L", at("t.wad")});
    if (status != (damaged || songs.empty() ? 1 : 0)) return "listing: status " + std::to_string(status);
    if (filesIn(workFolder()) != before || filesIn(at("out")) != inFolder) return "listing: a file was written";
    return "";
}

// The first entry by its name, when the command line can give it.
std::string checkLumpRun(bool damaged, const std::vector<Entry>& entries) {
    // With a damaged directory any name will do, as the run must end with 1 and write nothing.
    std::string name = "D_X";
    if (!damaged) {
        if (entries.empty()) return "";
        name = entries.front().name;
    }
    if (name.empty() || name.find(':') != std::string::npos) return "";
    std::filesystem::remove(at("lump.mid"));
    int status = run({at("t.wad") + ":" + name, at("lump.mid")});
    if (!endedWell(status)) return "lump run: status " + std::to_string(status);
    if (damaged) return status == 1 && !std::filesystem::exists(at("lump.mid")) ? "" : "lump run of a damaged WAD";
    // Found in every case, since name came from the first entry. A later entry of the same name
    // wins, as in isLastOfName.
    const Entry* last = nullptr;
    for (const Entry& entry : entries)
        if (upper(entry.name) == upper(name)) last = &entry;
    Kind kind = kindOf(last->data);
    Bytes got = readFile(at("lump.mid"));
    if (kind == Kind::Other) {
        // A lump that is no score must end with 255 and leave an output file that exists but is
        // empty.
        bool rejected = status == 255 && got.empty() && std::filesystem::exists(at("lump.mid"));
        return rejected ? "" : "lump run: no score, yet not rejected";
    }
    if (status != 0) return "lump run: status " + std::to_string(status);
    // The lump's output was read before this, and the single run writes to other files.
    if (got != expectedFile({last, kind, ""})) return "lump run: the file differs";
    return "";
}

}  // namespace

WadCheck checkWadInput(const std::uint8_t* data, std::size_t size) {
    // Every input is a WAD: the id first, then the fuzzer's bytes.
    Bytes wad = {'P', 'W', 'A', 'D'};
    // These bytes start at offset 4, so the first eight become the entry count and the directory's
    // offset; with fewer, the WAD counts as damaged.
    wad.insert(wad.end(), data, data + size);
    writeFile(at("t.wad"), wad);
    // Starts each input with an empty folder, since checkFolderRun takes every file in it as
    // written by its run.
    std::filesystem::remove_all(at("out"));
    std::filesystem::create_directory(at("out"));
    std::vector<Entry> entries;
    WadCheck check;
    check.damaged = !readDirectory(wad, entries);
    // The songs point into entries, so entries must stay unchanged from here on.
    std::vector<Song> songs = check.damaged ? std::vector<Song>{} : songsOf(entries);
    check.songs = songs.size();
    check.fault = checkFolderRun(check.damaged, songs);
    if (check.fault.empty()) check.fault = checkListing(check.damaged, songs);
    if (check.fault.empty()) check.fault = checkLumpRun(check.damaged, entries);
    return check;
}

void checkOneWadInput(const std::uint8_t* data, std::size_t size) {
    WadCheck check = checkWadInput(data, size);
    if (!check.fault.empty()) abortWithFault("WAD fuzz check", check.fault);
}

}  // namespace fuzzing
