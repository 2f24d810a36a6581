// Writes a benchmark score as a MUS file:
//
//   make_scores dense dense.mus
//   make_scores song song.mus
//   make_scores delays delays.mus
#include <cstdio>
#include <cstring>

#include "scores.h"

int main(int argc, char** argv) {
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
        std::fprintf(stderr, "usage: make_scores dense|song|delays <output.mus>\n");
        return 1;
    }
    scores::Bytes file = kind->make();
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
