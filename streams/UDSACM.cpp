/*
 * Answers format size queries from the system codec registry, converting its sizes to 32-bit
 * integers; a tag without details gives nullopt rather than a size of 0.
 */
#include "streams/UDSACM.h"

#include "platform/acm/CodecRegistry.h"

namespace sorvane {

std::optional<std::int32_t> HDSACM::StandardFormatSize(std::uint16_t formatTag)
{
    const std::optional<acm::FormatTagDetails> details = acm::SystemCodecRegistry().TagDetails(formatTag);
    if (!details)
        return std::nullopt;
    return static_cast<std::int32_t>(details->formatSize);
}

std::int32_t HDSACM::MaxFormatSize()
{
    return static_cast<std::int32_t>(acm::SystemCodecRegistry().MaxFormatSize());
}

} // namespace sorvane
