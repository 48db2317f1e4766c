#include "streams/UDSMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sorvane {

void HDSMemory::Copy(const void* source, void* dest, std::uint64_t count)
{
    Move(source, dest, count);
}

void HDSMemory::Move(const void* source, void* dest, std::uint64_t count)
{
    if (count > 0)
        std::memmove(dest, source, static_cast<std::size_t>(count));
}

void HDSMemory::Zero(void* dest, std::uint64_t count)
{
    if (count > 0)
        std::memset(dest, 0, static_cast<std::size_t>(count));
}

TDSArea MemoryArea(const void* p, std::uint64_t size)
{
    return MakeArea(reinterpret_cast<std::uintptr_t>(p), size);
}

TDSArea MemoryAreaBetween(const void* p, const void* stop)
{
    return AreaBetween(reinterpret_cast<std::uintptr_t>(p), reinterpret_cast<std::uintptr_t>(stop));
}

std::uint8_t* MemoryAreaStart(const TDSArea& area)
{
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(area.Start));
}

std::uint8_t* MemoryAreaEnd(const TDSArea& area)
{
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(AreaEnd(area)));
}

TDSArea AllocMemoryArea(std::uint64_t size)
{
    if (size == 0)
        return EmptyArea();
    void* block = std::malloc(static_cast<std::size_t>(size));
    if (block == nullptr)
        throw std::bad_alloc();
    return MakeArea(reinterpret_cast<std::uintptr_t>(block), size);
}

void FreeMemoryArea(TDSArea& area)
{
    if (area.Start != 0 && area.Size != 0)
        std::free(MemoryAreaStart(area));
    area = EmptyArea();
}

std::unique_ptr<TDSMemChunk> TDSMemChunk::CreateSize(std::uint64_t size)
{
    return std::make_unique<TDSMemChunk>(AllocMemoryArea(size));
}

} // namespace sorvane
