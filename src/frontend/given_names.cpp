// The file names a run has given its songs in a folder, so that no two
// songs of the run get one name: a stem taken again gets "-2", "-3", ...
// Both lookups (a name given as it is, the highest suffix of a stem) go
// through hash tables, so a run costs the same for each of its songs,
// however many there are.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "frontend/song.h"
#include "resources/resources.h"
#include "resources/wad.h"

namespace frontend {
namespace {

struct GivenName {
    std::size_t stemOffset;  // in the stem store
    std::uint32_t stemLength;
    std::uint32_t suffix;  // 1 for none, 2 for "-2", ...
};

// Open addressing: each slot holds a record number + 1, 0 when free.
struct HashSlots {
    std::uint32_t* slots = nullptr;
    std::size_t count = 0;  // a power of two
};

struct GivenNames {
    GivenName* records = nullptr;
    std::size_t recordCount = 0;
    std::size_t recordRoom = 0;
    char* stems = nullptr;
    std::size_t stemBytes = 0;
    std::size_t stemRoom = 0;
    HashSlots byName;  // the name as a file shows it, stem and suffix
    HashSlots byStem;  // the record with the highest suffix of a stem
};
GivenNames given;

constexpr std::size_t largestSongCount = 65536;
constexpr std::size_t firstRoom = 64;
constexpr std::size_t longestShownName = longestPath + 16;

// The name as a file shows it, without ".mid"; returns its length.
std::size_t renderName(const GivenName& name, char* text) {
    std::memcpy(text, given.stems + name.stemOffset, name.stemLength);
    std::size_t length = name.stemLength;
    if (name.suffix > 1) length += static_cast<std::size_t>(std::snprintf(text + length, 16, "-%u", name.suffix));
    text[length] = '\0';
    return length;
}

// The slot of a record whose key (by keyOf) is text, or the free one.
template <typename KeyOf>
std::uint32_t& slotFor(HashSlots& table, const char* text, std::size_t length, KeyOf keyOf) {
    std::size_t mask = table.count - 1;
    std::size_t slot = resources::nameHash(text, length, resources::LetterCase::Kept) & mask;
    char key[longestShownName + 1];
    while (table.slots[slot] != 0) {
        std::size_t keyLength = keyOf(given.records[table.slots[slot] - 1], key);
        if (keyLength == length && std::memcmp(key, text, length) == 0) break;
        slot = (slot + 1) & mask;
    }
    return table.slots[slot];
}

std::size_t stemKey(const GivenName& name, char* key) {
    std::memcpy(key, given.stems + name.stemOffset, name.stemLength);
    return name.stemLength;
}

std::uint32_t& nameSlot(const char* text, std::size_t length) {
    return slotFor(given.byName, text, length, renderName);
}
std::uint32_t& stemSlot(const char* text, std::size_t length) { return slotFor(given.byStem, text, length, stemKey); }

template <typename T>
T* grown(T* table, std::size_t count, std::size_t room, const char* label) {
    auto* larger = static_cast<T*>(resources::allocTable(room * sizeof(T), label));
    if (count > 0) std::memcpy(larger, table, count * sizeof(T));
    return larger;
}

void releaseSlots(HashSlots& table) {
    resources::releaseTable(table.slots, table.count * sizeof(std::uint32_t));
    table = HashSlots{};
}

// Both tables at four slots a record, rebuilt from the records.
void rebuildSlots(std::size_t recordRoom) {
    releaseSlots(given.byName);
    releaseSlots(given.byStem);
    for (HashSlots* table : {&given.byName, &given.byStem}) {
        table->count = recordRoom * 4;
        table->slots =
            static_cast<std::uint32_t*>(resources::allocTable(table->count * sizeof(std::uint32_t), "NameTable"));
    }
    char text[longestShownName + 1];
    for (std::size_t i = 0; i < given.recordCount; ++i) {
        const GivenName& name = given.records[i];
        nameSlot(text, renderName(name, text)) = static_cast<std::uint32_t>(i + 1);
        std::uint32_t& highest = stemSlot(given.stems + name.stemOffset, name.stemLength);
        if (highest == 0 || given.records[highest - 1].suffix < name.suffix)
            highest = static_cast<std::uint32_t>(i + 1);
    }
}

void makeRoom(std::size_t stemLength) {
    if (given.recordCount == given.recordRoom) {
        std::size_t room = given.recordRoom == 0 ? firstRoom : given.recordRoom * 2;
        GivenName* records = grown(given.records, given.recordCount, room, "NameTable");
        resources::releaseTable(given.records, given.recordRoom * sizeof(GivenName));
        given.records = records;
        given.recordRoom = room;
        rebuildSlots(room);
    }
    if (given.stems == nullptr || given.stemRoom - given.stemBytes < stemLength) {
        std::size_t room = given.stemRoom == 0 ? firstRoom * 16 : given.stemRoom;
        while (room - given.stemBytes < stemLength) room *= 2;
        char* stems = grown(given.stems, given.stemBytes, room, "NameTable");
        resources::releaseTable(given.stems, given.stemRoom);
        given.stems = stems;
        given.stemRoom = room;
    }
}

bool isGiven(const GivenName& candidate) {
    char text[longestShownName + 1];
    return nameSlot(text, renderName(candidate, text)) != 0;
}

}  // namespace

void forgetGivenNames() {
    releaseSlots(given.byName);
    releaseSlots(given.byStem);
    resources::releaseTable(given.records, given.recordRoom * sizeof(GivenName));
    resources::releaseTable(given.stems, given.stemRoom);
    given = GivenNames{};
}

bool roomForSongs(std::size_t songs) {
    return given.recordCount <= largestSongCount && songs <= largestSongCount - given.recordCount;
}

void countNamedSong(const char* musName) {
    if (roomForSongs(1)) return;
    resources::failureReaches(resources::FailureReach::Run);
    resources::failOpenWith(musName, "Too many songs");
}

namespace {

// A stem that an earlier song's file has takes the next suffix after the
// highest one given to it, and then one past any name given as it is
// ("d_x-2" of a lump D_X-2 is taken when a second D_X comes).
// Returns the suffix: 1 for none, 2 for "-2", ...
unsigned giveName(const char* stem, std::size_t stemLength) {
    makeRoom(stemLength);
    GivenName name{given.stemBytes, static_cast<std::uint32_t>(stemLength), 1};
    std::memcpy(given.stems + given.stemBytes, stem, stemLength);
    std::uint32_t& highest = stemSlot(stem, stemLength);
    if (highest != 0) name.suffix = given.records[highest - 1].suffix + 1;
    while (isGiven(name)) ++name.suffix;
    given.stemBytes += stemLength;
    auto number = static_cast<std::uint32_t>(given.recordCount + 1);
    given.records[given.recordCount++] = name;
    highest = number;
    char text[longestShownName + 1];
    nameSlot(text, renderName(name, text)) = number;
    return name.suffix;
}

}  // namespace

void giveFileName(char* name, std::size_t size, const char* folder, const char* stem, std::size_t stemLength) {
    composeFileName(name, size, folder, stem, stemLength, giveName(stem, stemLength));
}

}  // namespace frontend
