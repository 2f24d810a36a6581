// The heap: a stack of blocks in one fixed arena, so that the program
// allocates nothing from the C library and a release out of order shows.
#include <sys/mman.h>

#include <array>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform {
namespace {

// Room for the largest score with its slack plus one output buffer, and more.
constexpr std::size_t arenaSize = 256 * 1024;
constexpr std::size_t blockAlignment = 16;
constexpr std::size_t maximumBlocks = 8;

struct HeapBlock {
    std::size_t offset;
    bool released;
};

SCORVERT_LARGE_BUFFER alignas(blockAlignment) unsigned char arena[arenaSize];
std::size_t arenaLimit = arenaSize;
std::size_t arenaTop = 0;
std::array<HeapBlock, maximumBlocks> blocks{};
std::size_t blockCount = 0;

}  // namespace

void* heapAllocate(std::size_t size) {
    std::size_t rounded = (size + blockAlignment - 1) / blockAlignment * blockAlignment;
    if (blockCount == maximumBlocks || rounded > arenaLimit - arenaTop) return nullptr;
    blocks[blockCount++] = HeapBlock{arenaTop, false};
    void* block = arena + arenaTop;
    arenaTop += rounded;
    return block;
}

void heapRelease(void* block) {
    std::size_t offset = static_cast<std::size_t>(static_cast<unsigned char*>(block) - arena);
    for (std::size_t i = 0; i < blockCount; ++i) {
        if (blocks[i].offset == offset) blocks[i].released = true;
    }
    // Only the top of the stack can shrink; a block below it stays counted.
    while (blockCount > 0 && blocks[blockCount - 1].released) {
        arenaTop = blocks[--blockCount].offset;
    }
}

std::uint32_t heapFree() { return static_cast<std::uint32_t>(arenaLimit - arenaTop); }

void setHeapLimit(std::size_t bytes) { arenaLimit = (bytes == 0 || bytes > arenaSize) ? arenaSize : bytes; }

void resetHeap() {
    arenaTop = 0;
    blockCount = 0;
}

void* mapMemory(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void unmapMemory(void* memory, std::size_t bytes) {
    if (memory != nullptr) munmap(memory, bytes == 0 ? 1 : bytes);
}

}  // namespace platform
