/*
 * Answers format queries and opens conversion streams from two sources: the catalogue, which says
 * which formats exist, and the ffmpeg openers, which do the converting. One private rule,
 * Converts, decides which pairs a single step can handle; enumeration, suggestion and opening all
 * consult it, so a suggested format is one that OpenStream does not refuse for lack of a
 * conversion. The registry has no data members, and callers share one const instance.
 */
#include "platform/acm/CodecCatalogue.h"
#include "platform/acm/CodecRegistry.h"
#include "platform/acm/FfmpegCodecStreams.h"

#include <algorithm>

namespace sorvane::acm {

namespace {

using catalogue::Canonical;
using catalogue::IsKnownFormat;

// The codecs of the machine's libraries under the catalogue's formats.
class SystemRegistry final : public CodecRegistry {
public:
    std::vector<FormatTagDetails> FormatTags() const override { return catalogue::Tags(); }

    std::optional<FormatTagDetails> TagDetails(std::uint16_t tag) const override
    {
        // The entry is copied into the result, so the caller never holds a pointer into the
        // catalogue.
        if (const FormatTagDetails* d = catalogue::FindTag(tag))
            return *d;
        return std::nullopt;
    }

    std::uint32_t MaxFormatSize() const override
    {
        // The result never falls below 18, the same minimum that EnumerateFormats and Suggest
        // demand of a record.
        std::uint32_t largest = 18;
        for (const FormatTagDetails& d : catalogue::Tags())
            largest = std::max(largest, d.formatSize);
        return largest;
    }

    // False means only that a flag needs the pattern and the pattern is too short. No matches, or
    // a visitor that stops early, still give true.
    bool EnumerateFormats(const FormatRecord& pattern, std::uint32_t flags,
                          const std::function<bool(const FormatDetails&)>& visit) const override
    {
        const bool needsPattern = (flags & (kEnumTag | kEnumChannels | kEnumSamplesPerSec | kEnumBitsPerSample |
                                            kEnumConvert | kEnumSuggest)) != 0;
        if (needsPattern && pattern.size() < 18)
            return false;
        // This comes after the size check, so a short pattern with a flag that needs it fails even
        // when a device flag is also set.
        if ((flags & (kEnumHardware | kEnumInput | kEnumOutput)) != 0)
            return true; // no codec of this layer is a sound device
        const WaveFormatFields p = WaveFormatFields::Of(pattern);
        for (const FormatTagDetails& tag : catalogue::Tags()) {
            if ((flags & kEnumTag) != 0 && tag.tag != p.tag)
                continue;
            for (const FormatRecord& f : catalogue::Formats(tag.tag)) {
                const WaveFormatFields ff = WaveFormatFields::Of(f);
                if ((flags & kEnumChannels) != 0 && ff.channels != p.channels)
                    continue;
                if ((flags & kEnumSamplesPerSec) != 0 && ff.samplesPerSec != p.samplesPerSec)
                    continue;
                if ((flags & kEnumBitsPerSample) != 0 && ff.bitsPerSample != p.bitsPerSample)
                    continue;
                if ((flags & kEnumConvert) != 0 && !Converts(pattern, f))
                    continue;
                // Suggest is asked for this format's tag alone, and only the exact record it
                // returns passes. For a 16-bit PCM pattern at 44100 Hz stereo, the other PCM
                // rates, widths and channel counts are dropped.
                if ((flags & kEnumSuggest) != 0) {
                    const std::optional<FormatRecord> s = Suggest(pattern, f, kSuggestTag);
                    if (!s || *s != f)
                        continue;
                }
                if (!visit(FormatDetails{f, catalogue::Describe(f)}))
                    return true;
            }
        }
        return true;
    }

    // Each mask bit takes that field from the target; fields without a bit come from the source,
    // and the target's values for them are ignored. An empty result means that no single step
    // meets the request.
    std::optional<FormatRecord> Suggest(const FormatRecord& source, const FormatRecord& target,
                                        std::uint32_t mask) const override
    {
        if (!IsKnownFormat(source) || target.size() < 18)
            return std::nullopt;
        const WaveFormatFields s = WaveFormatFields::Of(source);
        const WaveFormatFields t = WaveFormatFields::Of(target);
        const std::uint16_t tag = (mask & kSuggestTag) != 0 ? t.tag : s.tag;
        const std::uint16_t channels = (mask & kSuggestChannels) != 0 ? t.channels : s.channels;
        const std::uint32_t rate = (mask & kSuggestSamplesPerSec) != 0 ? t.samplesPerSec : s.samplesPerSec;
        const bool wantsBits = (mask & kSuggestBitsPerSample) != 0;
        std::optional<FormatRecord> result;
        if (tag == kTagPcm) {
            // The PCM converter: from PCM to any PCM; a codec decodes to 16 bits at its own rate
            // and channels.
            const std::uint16_t bits = wantsBits ? t.bitsPerSample : s.tag == kTagPcm ? s.bitsPerSample : 16;
            result = Canonical(kTagPcm, rate, channels, bits);
        } else if (s.tag == kTagPcm) {
            // A codec encodes 16-bit PCM at the source's rate and channels.
            if (s.bitsPerSample != 16 || channels != s.channels || rate != s.samplesPerSec)
                return std::nullopt;
            if (wantsBits && t.bitsPerSample != catalogue::CodecBits(tag))
                return std::nullopt;
            // Codec to codec reaches neither branch, even for equal tags, so the result stays
            // empty and is refused below.
            result = Canonical(tag, rate, channels);
        }
        // This also catches PCM requests that a decoder cannot meet: a 44100 Hz codec source with
        // 22050 Hz or 8 bits forced by the mask gets a record above but fails here.
        if (!result || !Converts(source, *result))
            return std::nullopt;
        return result;
    }

    std::unique_ptr<CodecStream> OpenStream(const FormatRecord& source, const FormatRecord& destination,
                                            std::uint32_t flags, std::string* whyNot) const override
    {
        (void)flags; // every conversion of this layer runs faster than real time
        // Must precede Converts, which compares only fields and would accept any two records
        // tagged PCM.
        if (!IsKnownFormat(source) || !IsKnownFormat(destination)) {
            if (whyNot != nullptr)
                *whyNot = "the compression layer does not know the format";
            return nullptr;
        }
        if (!Converts(source, destination)) {
            if (whyNot != nullptr)
                *whyNot = "the compression layer has no conversion between the two formats";
            return nullptr;
        }
        const WaveFormatFields s = WaveFormatFields::Of(source);
        const WaveFormatFields d = WaveFormatFields::Of(destination);
        // Converts has ruled out codec to codec, so at least one side is PCM here and the last
        // return is always a decode.
        if (s.tag == kTagPcm && d.tag == kTagPcm)
            return ffmpeg::OpenPcmConverter(source, destination, whyNot);
        if (s.tag == kTagPcm)
            return ffmpeg::OpenEncoder(source, destination, whyNot);
        return ffmpeg::OpenDecoder(source, destination, whyNot);
    }

private:
    // Whether one step converts between two known formats: PCM to PCM, 16-bit PCM to a codec of
    // the same rate and channels, or back.
    static bool Converts(const FormatRecord& source, const FormatRecord& destination)
    {
        const WaveFormatFields s = WaveFormatFields::Of(source);
        const WaveFormatFields d = WaveFormatFields::Of(destination);
        if (s.tag == kTagPcm && d.tag == kTagPcm)
            return true;
        if (s.tag != kTagPcm && d.tag != kTagPcm)
            return false;
        // Rate and channels are compared symmetrically, so only the width depends on which side is
        // PCM. 8-bit PCM therefore needs a separate PCM step to 16 bits before it can be encoded.
        const WaveFormatFields& pcm = s.tag == kTagPcm ? s : d;
        return pcm.bitsPerSample == 16 && s.channels == d.channels && s.samplesPerSec == d.samplesPerSec;
    }
};

} // namespace

const CodecRegistry& SystemCodecRegistry()
{
    // Built on the first call, and the language makes that initialisation thread-safe. Callers get
    // a reference to it and must not delete it.
    static const SystemRegistry registry;
    return registry;
}

} // namespace sorvane::acm
