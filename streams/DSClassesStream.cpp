/*
 * Implements a byte stream in memory, where reading, writing and seeking share one position that
 * may lie beyond the end.
 */
#include "streams/DSClassesStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sorvane {

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    if (count < 0)
        return -1;
    const std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    // Past the end the difference is negative and becomes 0. With 10 bytes, position 8 and count
    // 5, two bytes are read.
    const std::int64_t n = std::clamp<std::int64_t>(size - position_, 0, count);
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count < 0)
        return -1;
    const std::size_t end = static_cast<std::size_t>(position_ + count);
    // A gap left by seeking past the end is filled with zeros: size 4, position 6 and count 2 give
    // 8 bytes.
    if (end > bytes_.size())
        bytes_.resize(end, 0);
    if (count > 0)
        std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, std::uint16_t origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case soFromBeginning: base = 0; break;
    case soFromCurrent: base = position_; break;
    case soFromEnd: base = static_cast<std::int64_t>(bytes_.size()); break;
    default: throw std::runtime_error("");
    }
    // A refused seek leaves the position unchanged.
    if (base + offset < 0)
        return -1;
    position_ = base + offset;
    return position_;
}

} // namespace sorvane
