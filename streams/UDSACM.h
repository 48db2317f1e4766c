#pragma once
#include <cstdint>
#include <optional>

namespace sorvane {

// Queries of the audio compression layer that the wave format model needs.
class HDSACM {
public:
    // Byte size of the largest format record (18-byte header plus extra bytes) that any codec of
    // the compression layer's registry uses; a buffer of this size holds every format it can
    // produce.
    static std::int32_t MaxFormatSize();

    // The largest record of one of the codec tags the compression layer's registry knows (PCM 1,
    // MS ADPCM 2, A-law 6, u-law 7, IMA ADPCM 0x11, GSM 6.10 0x31, MPEG Layer-3 0x55) with the
    // standard extra bytes of that tag; nullopt for any other tag.
    static std::optional<std::int32_t> StandardFormatSize(std::uint16_t formatTag);
};

} // namespace sorvane
