// WAD files built in the tests: a header, the lumps one after another, and
// the directory after them, with the fields at hand for damaging them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fixtures {

struct Lump {
    std::string name;  // up to 8 bytes, any bytes
    Bytes data;
};

// Where the writer put things, for tests that damage them.
constexpr std::size_t wadCountField = 4;
constexpr std::size_t wadDirectoryField = 8;
constexpr std::size_t wadHeaderLength = 12;
constexpr std::size_t wadEntryLength = 16;

Bytes wadFile(const std::vector<Lump>& lumps, const std::string& id = "PWAD");
// The offset of the directory entry of lump number in a WAD made by wadFile.
std::size_t wadEntryAt(const Bytes& wad, std::size_t number);
std::int32_t getInt32(const Bytes& bytes, std::size_t at);
void setInt32(Bytes& bytes, std::size_t at, std::int32_t value);

// An independent reading of a WAD's directory: every entry's name (up to
// its first zero) and bytes.
std::vector<Lump> wadLumps(const Bytes& wad);

}  // namespace fixtures
