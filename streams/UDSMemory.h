#pragma once
#include "streams/UDSArea.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvane {

// Memory routines of the stream library; areas over memory hold the address in Start.
class HDSMemory {
public:
    // Both copy Count bytes; overlapping blocks are handled like a memory move.
    static void Copy(const void* source, void* dest, std::uint64_t count);
    static void Move(const void* source, void* dest, std::uint64_t count);
    static void Zero(void* dest, std::uint64_t count);
};

TDSArea MemoryArea(const void* p, std::uint64_t size);
TDSArea MemoryAreaBetween(const void* p, const void* stop);
std::uint8_t* MemoryAreaStart(const TDSArea& area);
std::uint8_t* MemoryAreaEnd(const TDSArea& area);
// A new heap block of size bytes (not cleared); size 0 gives an empty area and allocates nothing.
TDSArea AllocMemoryArea(std::uint64_t size);
// Frees the block (when there is one) and empties the area.
void FreeMemoryArea(TDSArea& area);

// Owns one heap block.
class TDSMemChunk {
public:
    explicit TDSMemChunk(const TDSArea& memory) : Memory(memory) {}
    TDSMemChunk(const TDSMemChunk&) = delete;
    TDSMemChunk& operator=(const TDSMemChunk&) = delete;
    ~TDSMemChunk() { FreeMemoryArea(Memory); }

    static std::unique_ptr<TDSMemChunk> CreateSize(std::uint64_t size);

    TDSArea Memory;
};

} // namespace sorvane
