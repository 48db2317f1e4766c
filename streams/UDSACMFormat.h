#pragma once
#include "platform/acm/CodecRegistry.h"
#include "streams/UDSWaveFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

// Restrictions of the formats a format choice lists (bit i = member i).
enum EDSACMFormatEnum : std::uint32_t { feConvert = 0, feSuggest, feHardware, feInput, feOutput };
// What the codecs of a tag support (bit i = member i).
enum EDSACMSupport : std::uint32_t { suAsync = 0, suCodec, suConverter, suFilter, suHardware };

constexpr std::uint32_t FlagOf(EDSACMFormatEnum member) { return 1u << member; }
constexpr std::uint32_t FlagOf(EDSACMSupport member) { return 1u << member; }

// Name and support of one format tag; FormatTag 0 and an empty name when the compression layer
// does not know the tag.
class TDSACMFormatDetails {
public:
    virtual ~TDSACMFormatDetails() = default;
    std::uint32_t FormatTag = 0;
    std::uint32_t Support = 0; // set of EDSACMSupport
    std::string Name;          // at most 48 characters
};

class TDSACMFormatTagDetails : public TDSACMFormatDetails {
public:
    // Always an object; the empty one for an unknown tag.
    static std::unique_ptr<TDSACMFormatTagDetails> CreateForTag(int formatTag,
                                                                const acm::CodecRegistry& registry = acm::SystemCodecRegistry());
    // Every tag of the layer, in the order the layer lists them.
    static std::vector<TDSACMFormatTagDetails> AllTags(const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

    std::uint32_t FormatSize = 0; // the largest record of the tag, in bytes
};

// Records of the compression layer from and to wave formats.
acm::FormatRecord RecordOfFormat(TDSWaveFormat& format);
// A complete format holding the record; nullptr for a record shorter than its fields say.
std::unique_ptr<TDSWaveFormat> FormatOfRecord(const acm::FormatRecord& record);

// Format suggestions and the planning of the conversions between the audio at hand and the format
// of a file. Every format returned is new and the caller's; a path is a list of the formats to
// convert to, in order, the last being the file's. Each operation asks the given compression
// layer (the machine's by default).
class HDSACMFormat {
public:
    using Registry = acm::CodecRegistry;

    // The format the layer suggests for converting source (complete) that keeps target's valid
    // basic fields; nullptr when target has none of them or the layer suggests nothing.
    static std::unique_ptr<TDSWaveFormat> Suggest(TDSWaveFormat& source, TDSWaveFormat& target,
                                                  const Registry& registry = acm::SystemCodecRegistry());
    // The PCM format the layer suggests for decoding source.
    static std::unique_ptr<TDSWaveFormat> SuggestPCM(TDSWaveFormat& source,
                                                     const Registry& registry = acm::SystemCodecRegistry());
    // Suggest (source, target), else SuggestPCM (source).
    static std::unique_ptr<TDSWaveFormat> MultiSuggestPCM(TDSWaveFormat& source, TDSWaveFormat& target,
                                                          const Registry& registry = acm::SystemCodecRegistry());
    // A PCM format near pcm from which the layer suggests a format for target (incomplete, not
    // PCM). Tried in order: pcm with target's valid rate and channels put in (so that an 8 or
    // 22 kHz codec target is fed 16-bit PCM of its own rate); then pcm itself and the walk up the
    // ladder; then the walk down, which lowers channels, then the rate, and the bits only last.
    static std::unique_ptr<TDSWaveFormat> QueryPCM(TDSWaveFormat& target, TDSWaveFormat& pcm,
                                                   const Registry& registry = acm::SystemCodecRegistry());

    // One step on the PCM ladder (channels 1, 2; bits 8, 16; rates 8000, 11025, 22050, 44100) in
    // place: the first of channels, bits, rate that can still move. True when the format changed.
    static bool IncreasePCMFormat(TDSWaveFormat& format);
    static bool DecreasePCMFormat(TDSWaveFormat& format);
    // The downward step of QueryPCM: channels, then rate, then bits.
    static bool DecreasePCMFormatKeepingBits(TDSWaveFormat& format);
    static bool IncreaseChannels(TDSWaveFormat& format);
    static bool IncreaseBitsPerSample(TDSWaveFormat& format);
    static bool IncreaseFrequency(TDSWaveFormat& format);
    static bool DecreaseChannels(TDSWaveFormat& format);
    static bool DecreaseBitsPerSample(TDSWaveFormat& format);
    static bool DecreaseFrequency(TDSWaveFormat& format);

    // Appends a copy of format (complete, else raises) unless it equals the list's last entry.
    static void AddPathStep(TDSWaveFormatList& list, TDSWaveFormat& format);
    // The conversions from source (complete, else raises) to target; an empty list when none is
    // needed, nullptr when no path exists.
    static std::unique_ptr<TDSWaveFormatList> ConversionPath(TDSWaveFormat& source, TDSWaveFormat& target,
                                                             const Registry& registry = acm::SystemCodecRegistry());
};

} // namespace sorvane
