/*
 * Turns wave format records into header fields and back, byte by byte with the low byte first, so
 * the result does not depend on the machine's byte order or struct layout. Record writes the
 * fields at the offsets from which Of reads them, and Pcm derives the dependent fields before
 * calling Record.
 */
#include "platform/acm/CodecRegistry.h"

namespace sorvane::acm {

namespace {
std::uint16_t Le16(const std::uint8_t* p, std::size_t size, std::size_t at)
{
    // A 16-byte header without the extra size field therefore reads as extraSize 0 instead of
    // being read past its end.
    if (at + 2 > size)
        return 0;
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p, std::size_t size, std::size_t at)
{
    if (at + 4 > size)
        return 0;
    return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
           (std::uint32_t(p[at + 3]) << 24);
}
void Put16(FormatRecord& r, std::uint16_t v)
{
    r.push_back(static_cast<std::uint8_t>(v));
    r.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(FormatRecord& r, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
} // namespace

WaveFormatFields WaveFormatFields::Of(const std::uint8_t* record, std::size_t size)
{
    WaveFormatFields f;
    f.tag = Le16(record, size, 0);
    f.channels = Le16(record, size, 2);
    f.samplesPerSec = Le32(record, size, 4);
    f.avgBytesPerSec = Le32(record, size, 8);
    f.blockAlign = Le16(record, size, 12);
    f.bitsPerSample = Le16(record, size, 14);
    f.extraSize = Le16(record, size, 16);
    return f;
}

FormatRecord WaveFormatFields::Record(const std::vector<std::uint8_t>& extra) const
{
    FormatRecord r;
    r.reserve(18 + extra.size());
    Put16(r, tag);
    Put16(r, channels);
    Put32(r, samplesPerSec);
    Put32(r, avgBytesPerSec);
    Put16(r, blockAlign);
    Put16(r, bitsPerSample);
    // The count comes from extra, whatever extraSize holds; the object itself stays unchanged.
    Put16(r, static_cast<std::uint16_t>(extra.size()));
    r.insert(r.end(), extra.begin(), extra.end());
    return r;
}

FormatRecord WaveFormatFields::Pcm(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample, std::uint16_t channels)
{
    WaveFormatFields f;
    f.tag = kTagPcm;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    // For 16-bit stereo this is 2 * (16 / 8) = 4 bytes per frame, and at 44100 Hz the next line
    // gives 176400 bytes per second.
    f.blockAlign = static_cast<std::uint16_t>(channels * (bitsPerSample / 8));
    f.avgBytesPerSec = f.blockAlign * samplesPerSec;
    f.bitsPerSample = bitsPerSample;
    return f.Record();
}

std::vector<FormatDetails> CodecRegistry::ListFormats(const FormatRecord& pattern, std::uint32_t flags) const
{
    std::vector<FormatDetails> all;
    // Returning true keeps the enumeration going, so the visitor itself cuts nothing short.
    EnumerateFormats(pattern, flags, [&](const FormatDetails& d) {
        all.push_back(d);
        return true;
    });
    return all;
}

} // namespace sorvane::acm
