#pragma once
#include "platform/acm/CodecRegistry.h"

#include <optional>
#include <vector>

// The formats of each tag as the layer defines them: the records its codecs write (the standard
// extra bytes of each tag) and the fixed order in which they are listed.
namespace sorvane::acm::catalogue {

// Every tag's details, PCM first.
const std::vector<FormatTagDetails>& Tags();
const FormatTagDetails* FindTag(std::uint16_t tag);

// The listed formats of a tag, in the fixed order:
// - PCM: 8000, 11025, 22050, 44100, 48000 Hz; within a rate 8 then 16 bits; within those mono then
//   stereo.
// - A-law, u-law, IMA ADPCM, Microsoft ADPCM: 8000, 11025, 22050, 44100 Hz; mono then stereo.
// - GSM 6.10: 8000, 11025, 22050, 44100 Hz, mono.
// - MPEG Layer-3: 8000, 11025, 22050, 44100, 48000 Hz; mono then stereo; within those the bit
//   rates low to high (8000 and 11025 Hz: 8, 16, 24, 32 kbit/s; 22050 Hz: 32, 48, 64, 96;
//   44100 and 48000 Hz: 64, 96, 128, 160, 192, 256, 320).
std::vector<FormatRecord> Formats(std::uint16_t tag);

// The record a codec tag uses at a rate and channel count (for MPEG Layer-3 at a bit rate in
// kbit/s; 0 picks the default: 128 kbit/s stereo and 64 mono at 44100 and 48000 Hz, 64 and 32 at
// 22050, 32 and 16 below). nullopt when the tag has no such format. PCM is any rate from 1000 to
// 192000 Hz with 8 or 16 bits and 1 or 2 channels.
std::optional<FormatRecord> Canonical(std::uint16_t tag, std::uint32_t samplesPerSec, std::uint16_t channels,
                                      std::uint16_t pcmBits = 16, std::uint32_t kbps = 0);

// True when the record is one the layer can write or read: a canonical record of its tag.
bool IsKnownFormat(const FormatRecord& record);

// The bits per sample a tag's records carry (PCM: 0, meaning either).
std::uint16_t CodecBits(std::uint16_t tag);

// "44.100 kHz, 16 Bit, Stereo" and the like.
std::string Describe(const FormatRecord& record);

// Samples per block of a codec record (from its fields; 1 for PCM and G.711).
std::uint32_t SamplesPerBlock(const FormatRecord& record);

} // namespace sorvane::acm::catalogue
