/*
 * Builds a WAD in memory and reads one back through its directory. wadFile writes header, lump
 * data and directory in that order, and wadLumps follows the header's count and directory offset
 * to recover names and data. Both go through the same little-endian integer helpers.
 */
#include "support/wad_writer.h"

#include <algorithm>
#include <stdexcept>

namespace fixtures {

// Lowest byte first, so -2 is stored as FE FF FF FF. The four bytes must already exist, or at()
// throws.
void setInt32(Bytes& bytes, std::size_t at, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t getInt32(const Bytes& bytes, std::size_t at) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

Bytes wadFile(const std::vector<Lump>& lumps, const std::string& id) {
    Bytes wad(id.begin(), id.end());
    // Reserves the header, whose count and offset are filled in once the lumps are placed. With
    // one lump of 5 bytes, the lump starts at 12 and the directory at 17.
    wad.resize(wadHeaderLength);
    std::vector<std::size_t> offsets;
    for (const Lump& lump : lumps) {
        offsets.push_back(wad.size());
        wad.insert(wad.end(), lump.data.begin(), lump.data.end());
    }
    setInt32(wad, wadCountField, static_cast<std::int32_t>(lumps.size()));
    setInt32(wad, wadDirectoryField, static_cast<std::int32_t>(wad.size()));
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        // A longer name would run past the 16-byte entry, where the name starts at byte 8.
        if (lumps[i].name.size() > 8) throw std::invalid_argument("a lump name has at most 8 bytes");
        std::size_t entry = wad.size();
        // The new bytes are zero, which pads names shorter than eight.
        wad.resize(entry + wadEntryLength);
        setInt32(wad, entry, static_cast<std::int32_t>(offsets[i]));
        setInt32(wad, entry + 4, static_cast<std::int32_t>(lumps[i].data.size()));
        std::copy(lumps[i].name.begin(), lumps[i].name.end(), wad.begin() + static_cast<long>(entry + 8));
    }
    return wad;
}

std::size_t wadEntryAt(const Bytes& wad, std::size_t number) {
    return static_cast<std::size_t>(getInt32(wad, wadDirectoryField)) + number * wadEntryLength;
}

std::vector<Lump> wadLumps(const Bytes& wad) {
    std::vector<Lump> lumps;
    auto count = static_cast<std::size_t>(getInt32(wad, wadCountField));
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = wadEntryAt(wad, i);
        auto offset = static_cast<std::size_t>(getInt32(wad, entry));
        auto size = static_cast<std::size_t>(getInt32(wad, entry + 4));
        Lump lump;
        // A name of eight bytes has no zero after it, so the count ends the loop.
        for (std::size_t c = 0; c < 8 && wad.at(entry + 8 + c) != 0; ++c)
            lump.name += static_cast<char>(wad[entry + 8 + c]);
        lump.data.assign(wad.begin() + static_cast<long>(offset), wad.begin() + static_cast<long>(offset + size));
        lumps.push_back(lump);
    }
    return lumps;
}

}  // namespace fixtures
