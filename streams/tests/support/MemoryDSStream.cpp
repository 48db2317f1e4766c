/*
 * An in-memory stream for tests that keeps its data in a byte vector and can be told to fail. Each
 * call is logged before any failure switch is looked at, so refused calls show up too. Reads and
 * writes advance the position by the bytes actually moved, and a failed call leaves it alone.
 */
#include "MemoryDSStream.h"

#include "streams/UDSMemory.h"

#include <algorithm>
#include <cstring>

namespace sorvane::testing {

std::int64_t TMemoryDSStream::Read(const TDSArea& area)
{
    calls.push_back("read " + std::to_string(area.Size));
    if (failReads)
        return -1;
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    // A position past the end makes the difference negative, which the clamp turns into 0: 10
    // bytes at position 12 read nothing.
    const std::int64_t n = std::clamp<std::int64_t>(size - position, 0, static_cast<std::int64_t>(area.Size));
    if (n > 0)
        std::memcpy(MemoryAreaStart(area), bytes.data() + position, static_cast<std::size_t>(n));
    position += n;
    return n;
}

std::int64_t TMemoryDSStream::Write(const TDSArea& area)
{
    calls.push_back("write " + std::to_string(area.Size));
    std::uint64_t n = area.Size;
    if (maxWrite)
        n = std::min(n, *maxWrite);
    if (capacity) {
        const std::uint64_t pos = static_cast<std::uint64_t>(position);
        if (pos >= *capacity)
            return -1;
        // A partly fitting write is cut short; only a full stream gives -1.
        n = std::min(n, *capacity - pos);
    }
    const std::size_t end = static_cast<std::size_t>(position) + n;
    if (end > bytes.size())
        bytes.resize(end, 0);
    if (n > 0)
        std::memcpy(bytes.data() + position, MemoryAreaStart(area), n);
    position += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

bool TMemoryDSStream::Seek(const TDSSeekSpec& spec)
{
    calls.push_back("seek " + std::to_string(spec.Offset) + "/" + std::to_string(int(spec.Origin)));
    if (failSeeks)
        return false;
    std::int64_t base = 0;
    switch (spec.Origin) {
    case dsBegin: base = 0; break;
    case dsEnd: base = static_cast<std::int64_t>(bytes.size()); break;
    case dsCurrent: base = position; break;
    default: return false;
    }
    if (base + spec.Offset < 0)
        return false;
    position = base + spec.Offset;
    return true;
}

} // namespace sorvane::testing
