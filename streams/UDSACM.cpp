#include "streams/UDSACM.h"

#include <algorithm>
#include <array>

namespace sorvane {

namespace {

struct TagFormatSize {
    std::uint16_t tag;
    std::int32_t extraBytes;
};

// The standard extra bytes after the 18-byte record of each supported tag.
constexpr std::array<TagFormatSize, 7> kStandardTags{{
    {0x0001, 0},  // PCM
    {0x0002, 32}, // MS ADPCM: samples per block, coefficient count, 7 coefficient pairs
    {0x0006, 0},  // A-law
    {0x0007, 0},  // u-law
    {0x0011, 2},  // IMA ADPCM: samples per block
    {0x0031, 2},  // GSM 6.10: samples per block
    {0x0055, 12}, // MPEG Layer-3: id, flags, block size, frames per block, codec delay
}};

constexpr std::int32_t kRecordHeaderSize = 18;

} // namespace

std::optional<std::int32_t> HDSACM::StandardFormatSize(std::uint16_t formatTag)
{
    for (const TagFormatSize& entry : kStandardTags)
        if (entry.tag == formatTag)
            return kRecordHeaderSize + entry.extraBytes;
    return std::nullopt;
}

std::int32_t HDSACM::MaxFormatSize()
{
    std::int32_t largest = kRecordHeaderSize;
    for (const TagFormatSize& entry : kStandardTags)
        largest = std::max(largest, kRecordHeaderSize + entry.extraBytes);
    return largest;
}

} // namespace sorvane
