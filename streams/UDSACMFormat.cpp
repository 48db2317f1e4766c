/*
 * Converts wave formats to codec-layer records and back, asks the layer for suggested formats, and
 * plans the chain of conversions between two formats. ConversionPath sits on top: it picks a case
 * by whether source and target are PCM and complete, then builds the steps from Suggest,
 * SuggestPCM, MultiSuggestPCM and QueryPCM. Those all come down to Suggest, which packs the source
 * with RecordOfFormat and unpacks the answer with FormatOfRecord. QueryPCM searches by moving a
 * copy of a PCM format along fixed ladders, one field at a time.
 */
#include "streams/UDSACMFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace sorvane {

using namespace wave_record;

namespace {

constexpr std::array<std::uint16_t, 2> kLadderChannels{1, 2};
constexpr std::array<std::uint16_t, 2> kLadderBits{8, 16};
constexpr std::array<std::uint32_t, 4> kLadderRates{8000, 11025, 22050, 44100};

// Moves value one place up or down its ladder; false at the end or for a value not on it.
template <typename T, std::size_t N>
bool Step(const std::array<T, N>& ladder, T& value, int direction)
{
    const auto it = std::find(ladder.begin(), ladder.end(), value);
    if (it == ladder.end())
        return false;
    // The index is signed so that a step below the first entry gives -1 and fails the range test.
    // With direction -1, 22050 goes from index 2 to 1 and becomes 11025, while 8000 gives -1 and
    // is left as it was.
    const auto index = static_cast<std::ptrdiff_t>(it - ladder.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(N))
        return false;
    value = ladder[static_cast<std::size_t>(index)];
    return true;
}

// The setter runs only after a successful step, so a format at the end of the ladder, or with a
// value that is not on it, is left untouched. StepBits and StepRate follow the same pattern.
bool StepChannels(TDSWaveFormat& f, int direction)
{
    std::uint16_t v = f.Channels();
    if (!Step(kLadderChannels, v, direction))
        return false;
    f.SetChannels(v);
    return true;
}

bool StepBits(TDSWaveFormat& f, int direction)
{
    std::uint16_t v = f.BitsPerSample();
    if (!Step(kLadderBits, v, direction))
        return false;
    f.SetBitsPerSample(v);
    return true;
}

bool StepRate(TDSWaveFormat& f, int direction)
{
    std::uint32_t v = f.SamplesPerSec();
    if (!Step(kLadderRates, v, direction))
        return false;
    f.SetSamplesPerSec(v);
    return true;
}

// A result of 0 means that target fixes none of the basic fields; Suggest then returns without
// asking the layer.
std::uint32_t SuggestMask(const TDSWaveFormat& target)
{
    std::uint32_t mask = 0;
    if ((target.Valid & wfTag) != 0)
        mask |= acm::kSuggestTag;
    if ((target.Valid & wfChannels) != 0)
        mask |= acm::kSuggestChannels;
    if ((target.Valid & wfRate) != 0)
        mask |= acm::kSuggestSamplesPerSec;
    if ((target.Valid & wfBits) != 0)
        mask |= acm::kSuggestBitsPerSample;
    return mask;
}

bool IsPCM(const TDSWaveFormat& f)
{
    return f.HasFormatTag() && f.FormatTag() == kPcmTag;
}

} // namespace

std::unique_ptr<TDSACMFormatTagDetails> TDSACMFormatTagDetails::CreateForTag(int formatTag,
                                                                             const acm::CodecRegistry& registry)
{
    auto details = std::make_unique<TDSACMFormatTagDetails>();
    // The range test must come before the cast to 16 bits, which would otherwise wrap: 65537 would
    // be looked up as tag 1.
    if (formatTag <= 0 || formatTag > 0xFFFF)
        return details;
    const std::optional<acm::FormatTagDetails> found = registry.TagDetails(static_cast<std::uint16_t>(formatTag));
    if (!found)
        return details;
    details->FormatTag = found->tag;
    details->FormatSize = found->formatSize;
    details->Name = found->name.substr(0, 48);
    // The layer's support word carries the bits of the members: codec 0x01, converter 0x02,
    // filter 0x04, hardware 0x08, async 0x10; other bits are dropped.
    const std::uint32_t word = found->support;
    if (word & acm::kSupportAsync)
        details->Support |= FlagOf(suAsync);
    if (word & acm::kSupportCodec)
        details->Support |= FlagOf(suCodec);
    if (word & acm::kSupportConverter)
        details->Support |= FlagOf(suConverter);
    if (word & acm::kSupportFilter)
        details->Support |= FlagOf(suFilter);
    if (word & acm::kSupportHardware)
        details->Support |= FlagOf(suHardware);
    return details;
}

std::vector<TDSACMFormatTagDetails> TDSACMFormatTagDetails::AllTags(const acm::CodecRegistry& registry)
{
    std::vector<TDSACMFormatTagDetails> all;
    for (const acm::FormatTagDetails& tag : registry.FormatTags())
        all.push_back(*CreateForTag(tag.tag, registry));
    return all;
}

acm::FormatRecord RecordOfFormat(TDSWaveFormat& format)
{
    const std::uint8_t* data = format.GetWaveFormatEx();
    // An incomplete format contributes its basic header only. For a complete one the smaller of
    // the two sizes is taken, so the copy never runs past the buffer.
    std::size_t size = kHeaderSize;
    if (format.IsComplete())
        size = static_cast<std::size_t>(std::min(format.Size(), format.BufferSize()));
    return acm::FormatRecord(data, data + size);
}

std::unique_ptr<TDSWaveFormat> FormatOfRecord(const acm::FormatRecord& record)
{
    if (record.size() < static_cast<std::size_t>(kHeaderSize))
        return nullptr;
    auto format = TDSWaveFormat::CreateEmpty();
    // Space is reserved before the pointer is fetched, because the copy writes the whole record
    // and not just the header.
    format->Reserve(static_cast<std::int32_t>(record.size()));
    std::memcpy(format->GetWaveFormatEx(), record.data(), record.size());
    const acm::WaveFormatFields f = acm::WaveFormatFields::Of(record);
    // A codec record must really contain the extra bytes its header announces. PCM is exempt, so
    // its extra size field is not looked at.
    if (f.tag != kPcmTag && kHeaderSize + f.extraSize > static_cast<int>(record.size()))
        return nullptr;
    format->MarkLoaded();
    return format;
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::Suggest(TDSWaveFormat& source, TDSWaveFormat& target,
                                                     const Registry& registry)
{
    // Checked first because RecordOfFormat would otherwise quietly pack an incomplete source as a
    // bare header.
    source.CheckComplete();
    const std::uint32_t mask = SuggestMask(target);
    if (mask == 0)
        return nullptr;
    const acm::FormatRecord sourceRecord = RecordOfFormat(source);
    const std::uint8_t* t = target.GetWaveFormatEx();
    // The header is enough for the target, since the mask can name only tag, channels, rate and
    // bits.
    const acm::FormatRecord targetRecord(t, t + kHeaderSize);
    const std::optional<acm::FormatRecord> suggested = registry.Suggest(sourceRecord, targetRecord, mask);
    if (!suggested)
        return nullptr;
    return FormatOfRecord(*suggested);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::SuggestPCM(TDSWaveFormat& source, const Registry& registry)
{
    // With only the tag set, channels, rate and bits are left for the layer to choose.
    auto pcmTag = TDSWaveFormat::CreateEmpty();
    pcmTag->SetFormatTag(kPcmTag);
    return Suggest(source, *pcmTag, registry);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::MultiSuggestPCM(TDSWaveFormat& source, TDSWaveFormat& target,
                                                             const Registry& registry)
{
    if (auto exact = Suggest(source, target, registry))
        return exact;
    // The fallback drops target's channels, rate and bits, so the result can differ from what
    // target asked for; callers that need the exact target add it as a further step.
    return SuggestPCM(source, registry);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::QueryPCM(TDSWaveFormat& target, TDSWaveFormat& pcm, const Registry& registry)
{
    auto works = [&](TDSWaveFormat& candidate) { return Suggest(candidate, target, registry) != nullptr; };

    // The target's own rate and channels, the source's bits: nothing is lost that the target keeps.
    auto direct = pcm.CloneFormat();
    if ((target.Valid & wfRate) != 0)
        direct->SetSamplesPerSec(target.SamplesPerSec());
    if ((target.Valid & wfChannels) != 0)
        direct->SetChannels(target.Channels());
    direct->CheckComplete();
    // When nothing was changed the candidate is pcm itself, which the walk below asks about first
    // anyway.
    if (!direct->IsEqual(pcm) && works(*direct))
        return direct;

    auto candidate = pcm.CloneFormat();
    candidate->CheckComplete();
    bool found = works(*candidate);
    // Steps add up and never turn back, so the walk ends after at most five: one for channels, one
    // for bits, three for rate. A rate off the ladder, such as 48000, stays put while channels and
    // bits can still move.
    while (!found && IncreasePCMFormat(*candidate))
        found = works(*candidate);
    if (!found) {
        // The walk down starts again from pcm, because candidate now stands at the top of the walk
        // up. From 44100 Hz stereo 16-bit it tries mono, then 22050, 11025 and 8000 Hz, and last 8
        // bits.
        candidate = pcm.CloneFormat();
        while (!found && DecreasePCMFormatKeepingBits(*candidate))
            found = works(*candidate);
    }
    if (!found)
        return nullptr;
    candidate->CheckComplete();
    return candidate;
}

bool HDSACMFormat::IncreaseChannels(TDSWaveFormat& f) { return StepChannels(f, +1); }
bool HDSACMFormat::IncreaseBitsPerSample(TDSWaveFormat& f) { return StepBits(f, +1); }
bool HDSACMFormat::IncreaseFrequency(TDSWaveFormat& f) { return StepRate(f, +1); }
bool HDSACMFormat::DecreaseChannels(TDSWaveFormat& f) { return StepChannels(f, -1); }
bool HDSACMFormat::DecreaseBitsPerSample(TDSWaveFormat& f) { return StepBits(f, -1); }
bool HDSACMFormat::DecreaseFrequency(TDSWaveFormat& f) { return StepRate(f, -1); }

bool HDSACMFormat::IncreasePCMFormat(TDSWaveFormat& f)
{
    // The short-circuit makes this a single step: a later field moves only when the earlier ones
    // cannot.
    return IncreaseChannels(f) || IncreaseBitsPerSample(f) || IncreaseFrequency(f);
}

bool HDSACMFormat::DecreasePCMFormat(TDSWaveFormat& f)
{
    return DecreaseChannels(f) || DecreaseBitsPerSample(f) || DecreaseFrequency(f);
}

bool HDSACMFormat::DecreasePCMFormatKeepingBits(TDSWaveFormat& f)
{
    return DecreaseChannels(f) || DecreaseFrequency(f) || DecreaseBitsPerSample(f);
}

void HDSACMFormat::AddPathStep(TDSWaveFormatList& list, TDSWaveFormat& format)
{
    format.CheckComplete();
    TDSWaveFormat* last = list.Last();
    if (last == nullptr || !last->IsEqual(format))
        list.AddCopy(format);
}

std::unique_ptr<TDSWaveFormatList> HDSACMFormat::ConversionPath(TDSWaveFormat& source, TDSWaveFormat& target,
                                                                const Registry& registry)
{
    source.CheckComplete();
    auto list = std::make_unique<TDSWaveFormatList>();
    // The source goes in as the first entry so that AddPathStep drops a first step equal to it;
    // the entry is removed again at the end.
    AddPathStep(*list, source);
    // The tag may have to be filled in from the source, so the work is done on a copy and the
    // caller's target stays unchanged.
    auto t = target.CloneFormat();
    if (!t->HasFormatTag())
        t->SetFormatTag(source.FormatTag());

    // Each found format is a step; a missing one ends the plan.
    auto add = [&](std::unique_ptr<TDSWaveFormat> f) {
        if (!f)
            return false;
        AddPathStep(*list, *f);
        return true;
    };
    // A PCM source into an incomplete codec target: one suggestion, else a PCM step first.
    auto pcmIntoIncompleteCodec = [&](TDSWaveFormat& pcm) {
        if (add(Suggest(pcm, *t, registry)))
            return true;
        std::unique_ptr<TDSWaveFormat> p = QueryPCM(*t, pcm, registry);
        if (!p)
            return false;
        // QueryPCM reports only which PCM works, so the codec format is asked for again. This must
        // happen before p is moved into the list.
        std::unique_ptr<TDSWaveFormat> last = Suggest(*p, *t, registry);
        return add(std::move(p)) && add(std::move(last));
    };

    const bool sourcePCM = IsPCM(source);
    const bool targetComplete = t->IsComplete();
    const bool targetPCM = IsPCM(*t);
    bool ok = false;
    if (sourcePCM && targetComplete && targetPCM) {
        // Between two complete PCM formats one step is planned without asking the layer.
        ok = add(t->CloneFormat());
    } else if (sourcePCM && targetComplete) {
        // Asked in reverse, from the codec target towards the source's format, to find a PCM
        // format that belongs with the target.
        std::unique_ptr<TDSWaveFormat> p = MultiSuggestPCM(*t, source, registry);
        ok = p && add(std::move(p)) && add(t->CloneFormat());
    } else if (sourcePCM && targetPCM) {
        ok = add(Suggest(source, *t, registry));
    } else if (sourcePCM) {
        ok = pcmIntoIncompleteCodec(source);
    } else if (targetComplete && targetPCM) {
        std::unique_ptr<TDSWaveFormat> p = MultiSuggestPCM(source, *t, registry);
        ok = p && add(std::move(p)) && add(t->CloneFormat());
    } else if (targetComplete) {
        // Codec to codec goes through PCM on both sides: p decodes the source, q belongs with the
        // target. When p equals q the list keeps one of them, giving two steps instead of three.
        std::unique_ptr<TDSWaveFormat> q = SuggestPCM(*t, registry);
        std::unique_ptr<TDSWaveFormat> p = q ? MultiSuggestPCM(source, *q, registry) : nullptr;
        ok = q && p && add(std::move(p)) && add(std::move(q)) && add(t->CloneFormat());
    } else if (targetPCM) {
        std::unique_ptr<TDSWaveFormat> p = MultiSuggestPCM(source, *t, registry);
        if (p) {
            std::unique_ptr<TDSWaveFormat> last = Suggest(*p, *t, registry);
            ok = add(std::move(p)) && add(std::move(last));
        }
    } else {
        if (add(Suggest(source, *t, registry))) {
            ok = true;
        } else if (std::unique_ptr<TDSWaveFormat> p = SuggestPCM(source, registry)) {
            TDSWaveFormat& pcm = *p;
            // Added as a copy rather than through add, which would take ownership and destroy the
            // format while pcm still refers to it.
            AddPathStep(*list, pcm);
            ok = pcmIntoIncompleteCodec(pcm);
        }
    }
    if (!ok)
        return nullptr;
    // Removes the source entry. If source and target are the same complete PCM format, nothing
    // else was added and the list ends up empty.
    list->Delete(0);
    return list;
}

} // namespace sorvane
