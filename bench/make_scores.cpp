// Writes a benchmark score as a MUS file:
//
//   make_scores dense dense.mus
//   make_scores song song.mus
//   make_scores delays delays.mus
//   make_scores wad 1000 songs.wad    (a PWAD of that many tiny MUS songs)
//   make_scores midi 65536 dense.mid  (a MIDI file of about that many bytes of notes)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scores.h"

namespace {

void putInt32(scores::Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Songs named S0, S1, ..., each a score of one note.
scores::Bytes wadOfSongs(std::uint32_t songs) {
    const scores::Bytes song = {'M', 'U', 'S', 0x1A, 3, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x3C, 0x60};
    scores::Bytes wad = {'P', 'W', 'A', 'D'};
    putInt32(wad, songs);
    putInt32(wad, 12 + songs * static_cast<std::uint32_t>(song.size()));
    for (std::uint32_t i = 0; i < songs; ++i) wad.insert(wad.end(), song.begin(), song.end());
    for (std::uint32_t i = 0; i < songs; ++i) {
        putInt32(wad, 12 + i * static_cast<std::uint32_t>(song.size()));
        putInt32(wad, static_cast<std::uint32_t>(song.size()));
        std::string name = "S" + std::to_string(i);
        name.resize(8, '\0');
        wad.insert(wad.end(), name.begin(), name.end());
    }
    return wad;
}

bool writeFile(const char* path, const scores::Bytes& file) {
    std::FILE* out = std::fopen(path, "wb");
    if (out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size() && std::fclose(out) == 0)
        return true;
    std::perror(path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "wad") == 0)
        return writeFile(argv[3], wadOfSongs(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)))) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "midi") == 0)
        return writeFile(argv[3], scores::denseMidi(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))))
                   ? 0
                   : 1;
    struct Kind {
        const char* name;
        scores::Bytes (*make)();
    };
    constexpr Kind kinds[] = {
        {"dense", scores::denseScore}, {"song", scores::largeSong}, {"delays", scores::longDelays}};
    const Kind* kind = nullptr;
    for (const Kind& each : kinds) {
        if (argc == 3 && std::strcmp(argv[1], each.name) == 0) kind = &each;
    }
    if (kind == nullptr) {
        std::fprintf(stderr,
                     "usage: make_scores dense|song|delays <output.mus>, make_scores wad <songs> <output.wad>, "
                     "make_scores midi <bytes> <output.mid>\n");
        return 1;
    }
    return writeFile(argv[2], kind->make()) ? 0 : 1;
}
