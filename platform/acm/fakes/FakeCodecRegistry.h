#pragma once
#include "platform/acm/CodecRegistry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::acm {

// How the fake's conversion streams behave, and what they saw. A test scripts it before opening
// streams; streams share it with the registry.
struct FakeStreamScript {
    // Output bytes per source bytes: numerator / denominator (2 / 1 doubles, 1 / 2 halves).
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
    // Source bytes per block: block-aligned conversions take whole blocks only; a block's output
    // is block * numerator / denominator bytes, each output byte a copy of the source byte at its
    // proportional place (so a ratio of 1 copies).
    std::uint32_t sourceBlock = 1;
    // Answers of the size questions in place of the ratio, when set.
    std::function<std::optional<std::uint32_t>(std::uint32_t)> destinationSizeFor;
    std::function<std::optional<std::uint32_t>(std::uint32_t)> sourceSizeFor;
    // The conversion with this number (counted from 1 over all streams) fails.
    int failConversion = 0;
    // Bytes a stream delivers after the end of the audio (the codec's held-back output): that
    // many bytes of value 0xEE.
    std::uint32_t delayedBytes = 0;
    bool prepareFails = false;

    struct Conversion {
        std::uint32_t sourceLength = 0;
        std::uint32_t flags = 0;
        std::uint32_t sourceUsed = 0;
        std::uint32_t destinationUsed = 0;
    };
    std::vector<Conversion> conversions;
    int streamsOpened = 0;
    int streamsClosed = 0;
};

// A scripted compression layer: the tags, formats and suggestions a test gives, conversions that
// follow FakeStreamScript, and a log of every suggestion asked.
class FakeCodecRegistry : public CodecRegistry {
public:
    FakeCodecRegistry();

    std::vector<FormatTagDetails> FormatTags() const override { return tags; }
    std::optional<FormatTagDetails> TagDetails(std::uint16_t tag) const override;
    std::uint32_t MaxFormatSize() const override { return maxFormatSize; }
    // Lists `formats` that share the pattern's fields named by the flags (tag, channels, rate,
    // bits); the convert and suggest restrictions keep the formats `converts` accepts.
    bool EnumerateFormats(const FormatRecord& pattern, std::uint32_t flags,
                          const std::function<bool(const FormatDetails&)>& visit) const override;
    // Logs the call, then answers with `suggest` (nullopt when it is not set).
    std::optional<FormatRecord> Suggest(const FormatRecord& source, const FormatRecord& target,
                                        std::uint32_t mask) const override;
    // A stream when `converts` accepts the pair (every pair when it is not set).
    std::unique_ptr<CodecStream> OpenStream(const FormatRecord& source, const FormatRecord& destination,
                                            std::uint32_t flags, std::string* whyNot = nullptr) const override;

    std::vector<FormatTagDetails> tags;
    std::uint32_t maxFormatSize = 50;
    std::vector<FormatRecord> formats;
    std::function<std::optional<FormatRecord>(const FormatRecord& source, const FormatRecord& target,
                                              std::uint32_t mask)>
        suggest;
    std::function<bool(const FormatRecord& source, const FormatRecord& destination)> converts;

    struct SuggestCall {
        FormatRecord source;
        FormatRecord target;
        std::uint32_t mask = 0;
    };
    mutable std::vector<SuggestCall> suggestCalls;
    struct OpenCall {
        FormatRecord source;
        FormatRecord destination;
        std::uint32_t flags = 0;
    };
    mutable std::vector<OpenCall> openCalls;
    std::shared_ptr<FakeStreamScript> script = std::make_shared<FakeStreamScript>();
};

} // namespace sorvane::acm
