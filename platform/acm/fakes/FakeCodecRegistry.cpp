/*
 * Answers codec questions from data a test fills in, and runs conversions by plain arithmetic on
 * the bytes instead of a real codec. The registry filters its format list, logs suggestion and
 * open requests, and hands its current script to the streams it opens. A stream keeps no settings
 * of its own: it reads ratio, block size and failures from that script and writes its log and
 * counters back there. A test therefore sets the script first, converts, and reads the results
 * from the same object, even after the streams are gone.
 */
#include "platform/acm/fakes/FakeCodecRegistry.h"

#include <algorithm>

namespace sorvane::acm {

namespace {

class FakeCodecStream final : public CodecStream {
public:
    // Sharing ownership keeps the script alive for a stream that outlives the registry. Opened and
    // closed counts are equal once the streams have been destroyed.
    explicit FakeCodecStream(std::shared_ptr<FakeStreamScript> script) : script_(std::move(script))
    {
        ++script_->streamsOpened;
    }
    ~FakeCodecStream() override { ++script_->streamsClosed; }

    std::optional<std::uint32_t> DestinationSizeFor(std::uint32_t sourceBytes) const override
    {
        if (script_->destinationSizeFor)
            return script_->destinationSizeFor(sourceBytes);
        // Widening to 64 bits keeps the product from overflowing before the division. The quotient
        // rounds down: 3 bytes at 1 / 2 give 1. The denominator must not be zero.
        return static_cast<std::uint32_t>(std::uint64_t(sourceBytes) * script_->numerator / script_->denominator);
    }

    std::optional<std::uint32_t> SourceSizeFor(std::uint32_t destinationBytes) const override
    {
        if (script_->sourceSizeFor)
            return script_->sourceSizeFor(destinationBytes);
        // The inverse ratio, so here the numerator must not be zero: 100 destination bytes at 2 /
        // 1 need 50 source bytes.
        return static_cast<std::uint32_t>(std::uint64_t(destinationBytes) * script_->denominator / script_->numerator);
    }

    bool PrepareHeader(StreamHeader& header) override
    {
        // Preparing a header twice fails, as does unpreparing one that is not prepared, so
        // unbalanced calls show up in a test.
        if (header.prepared || script_->prepareFails)
            return false;
        header.prepared = true;
        return true;
    }

    bool UnprepareHeader(StreamHeader& header) override
    {
        if (!header.prepared)
            return false;
        header.prepared = false;
        return true;
    }

    bool Convert(StreamHeader& header, std::uint32_t flags) override
    {
        header.sourceLengthUsed = 0;
        header.destinationLengthUsed = 0;
        FakeStreamScript& s = *script_;
        // The log is also the counter. Failed calls are logged too and take a number, and as
        // numbers start at 1, a failConversion of 0 matches none.
        const int number = static_cast<int>(s.conversions.size()) + 1;
        FakeStreamScript::Conversion log{header.sourceLength, flags, 0, 0};
        if (!header.prepared || number == s.failConversion) {
            s.conversions.push_back(log);
            return false;
        }
        const bool end = (flags & kConvertEnd) != 0;
        // With blocks of 4, 10 source bytes give 8, and the last 2 stay with the caller. At a
        // ratio of 2 / 1 and room for 10 bytes, those 8 would need 16, so one more block is
        // dropped and 4 are taken. An end conversion steps down by single bytes instead.
        std::uint32_t take = header.sourceLength;
        if (!end)
            take = take / s.sourceBlock * s.sourceBlock;
        // No more source than the destination has room for.
        while (take > 0 && std::uint64_t(take) * s.numerator / s.denominator > header.destinationLength)
            take -= end ? 1 : s.sourceBlock;
        std::uint32_t out = 0;
        const std::uint32_t produced = static_cast<std::uint32_t>(std::uint64_t(take) * s.numerator / s.denominator);
        for (std::uint32_t i = 0; i < produced; ++i)
            header.destination[out++] = header.source[std::uint64_t(i) * s.denominator / s.numerator];
        // Held-back bytes follow only when the source is used up, and only as far as room remains.
        // With 5 delayed bytes and room for 3, successive end calls deliver 3, 2 and then 0.
        if (end && take == header.sourceLength) {
            const std::uint32_t delayed = std::min(s.delayedBytes - delayedSent_, header.destinationLength - out);
            std::fill_n(header.destination + out, delayed, std::uint8_t(0xEE));
            out += delayed;
            delayedSent_ += delayed;
        }
        header.sourceLengthUsed = take;
        header.destinationLengthUsed = out;
        log.sourceUsed = take;
        log.destinationUsed = out;
        s.conversions.push_back(log);
        return true;
    }

private:
    std::shared_ptr<FakeStreamScript> script_;
    // Counted per stream, so each stream delivers the full delayed amount.
    std::uint32_t delayedSent_ = 0;
};

} // namespace

FakeCodecRegistry::FakeCodecRegistry()
{
    tags = {{kTagPcm, kSupportConverter, 18, "PCM"}, {kTagImaAdpcm, kSupportCodec, 20, "IMA ADPCM"}};
}

std::optional<FormatTagDetails> FakeCodecRegistry::TagDetails(std::uint16_t tag) const
{
    for (const FormatTagDetails& d : tags)
        if (d.tag == tag)
            return d;
    return std::nullopt;
}

bool FakeCodecRegistry::EnumerateFormats(const FormatRecord& pattern, std::uint32_t flags,
                                         const std::function<bool(const FormatDetails&)>& visit) const
{
    // False means an unusable pattern; a visitor that stops the listing early still gives true.
    if (flags != 0 && pattern.size() < 18)
        return false;
    const WaveFormatFields p = WaveFormatFields::Of(pattern);
    for (const FormatRecord& f : formats) {
        const WaveFormatFields ff = WaveFormatFields::Of(f);
        if (((flags & kEnumTag) != 0 && ff.tag != p.tag) || ((flags & kEnumChannels) != 0 && ff.channels != p.channels) ||
            ((flags & kEnumSamplesPerSec) != 0 && ff.samplesPerSec != p.samplesPerSec) ||
            ((flags & kEnumBitsPerSample) != 0 && ff.bitsPerSample != p.bitsPerSample))
            continue;
        if ((flags & (kEnumConvert | kEnumSuggest)) != 0 && converts && !converts(pattern, f))
            continue;
        // No listed format counts as a device, so these flags leave the list empty.
        if ((flags & (kEnumHardware | kEnumInput | kEnumOutput)) != 0)
            continue;
        if (!visit(FormatDetails{f, "fake " + std::to_string(ff.samplesPerSec)}))
            return true;
    }
    return true;
}

std::optional<FormatRecord> FakeCodecRegistry::Suggest(const FormatRecord& source, const FormatRecord& target,
                                                       std::uint32_t mask) const
{
    suggestCalls.push_back({source, target, mask});
    if (!suggest)
        return std::nullopt;
    return suggest(source, target, mask);
}

std::unique_ptr<CodecStream> FakeCodecRegistry::OpenStream(const FormatRecord& source, const FormatRecord& destination,
                                                           std::uint32_t flags, std::string* whyNot) const
{
    // Logged before the check, so refused requests are recorded as well. The flags go into the log
    // and have no other effect here.
    openCalls.push_back({source, destination, flags});
    if (converts && !converts(source, destination)) {
        if (whyNot != nullptr)
            *whyNot = "the fake has no such conversion";
        return nullptr;
    }
    return std::make_unique<FakeCodecStream>(script);
}

} // namespace sorvane::acm
