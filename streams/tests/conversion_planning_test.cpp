// Planning the conversions from the audio at hand to a file's format, against a scripted
// compression layer whose codec (tag 0x11) converts only 16-bit PCM of its own rate and channels.
#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "streams/UDSACMFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace sorvane;
using acm::FormatRecord;
using acm::WaveFormatFields;

namespace {

// Checks which chain of formats leads from a source to a wanted format. A table of sources and
// targets is run through ConversionPath, while CodecLayer answers each suggestion by fixed rules,
// so every expected step can be worked out by hand. Further tests look at the pieces the planning
// uses: the mask of a suggestion, the order in which PCM candidates are tried, single steps up and
// down the PCM ladder, and adding a step to a path. The last one covers the details of format
// tags.
constexpr std::uint16_t kCodec = 0x11;
// A second codec tag, for the paths that lead from one codec to another through PCM.
constexpr std::uint16_t kOtherCodec = 0x31;

FormatRecord Pcm(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels)
{
    return WaveFormatFields::Pcm(rate, bits, channels);
}

// Makes a complete 4-bit codec record. Four bits are half a byte, so 22050 Hz mono gives 11025
// bytes per second; the block is 256 bytes for each channel, 512 for stereo. The expected paths
// and the layer's answers are both built here, so they agree in every field.
FormatRecord Codec(std::uint32_t rate, std::uint16_t channels, std::uint16_t tag = kCodec)
{
    WaveFormatFields f;
    f.tag = tag;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = rate * channels / 2;
    f.blockAlign = static_cast<std::uint16_t>(256 * channels);
    f.bitsPerSample = 4;
    return f.Record({0x01, 0xF9});
}

// Short form for comparing and for readable failures: tag, rate, bits, channels, as in "PCM
// 22050/16/1" or "tag17 22050/4/1". Block size, byte rate and extra bytes are left out, so a
// comparison by Text doesn't cover them.
std::string Text(const FormatRecord& r)
{
    const WaveFormatFields f = WaveFormatFields::Of(r);
    return (f.tag == 1 ? "PCM " : "tag" + std::to_string(f.tag) + " ") + std::to_string(f.samplesPerSec) + "/" +
           std::to_string(f.bitsPerSample) + "/" + std::to_string(f.channels);
}

// The scripted layer's suggestions: the PCM converter turns any PCM into any PCM; a codec encodes
// 16-bit PCM at the source's rate and channels, and decodes to 16-bit PCM of its own rate and
// channels. Fields outside the mask are the source's (16 bits for a decoded codec).
struct CodecLayer {
    acm::FakeCodecRegistry registry;
    bool exactDecode = true; // false: a codec decodes only when nothing but the tag is asked

    CodecLayer()
    {
        // The lambda keeps a pointer to this object, so a CodecLayer has to stay where it was
        // built; a copy would go on asking the first one.
        registry.suggest = [this](const FormatRecord& source, const FormatRecord& target, std::uint32_t mask) {
            return Answer(source, target, mask);
        };
    }

    // Each wanted value is taken from the target when its mask bit is set and from the source
    // otherwise; then the rules for PCM or for codecs accept or refuse the result. From 44100/16/2
    // with tag 0x11 and a rate of 22050 the answer is nullopt, since a codec can't change the
    // rate. That refusal is what forces a PCM step into the path.
    std::optional<FormatRecord> Answer(const FormatRecord& source, const FormatRecord& target, std::uint32_t mask) const
    {
        const WaveFormatFields s = WaveFormatFields::Of(source);
        const WaveFormatFields t = WaveFormatFields::Of(target);
        const std::uint16_t tag = mask & acm::kSuggestTag ? t.tag : s.tag;
        const std::uint16_t channels = mask & acm::kSuggestChannels ? t.channels : s.channels;
        const std::uint32_t rate = mask & acm::kSuggestSamplesPerSec ? t.samplesPerSec : s.samplesPerSec;
        if (tag == 1) {
            // Bits that were not asked for come from a PCM source. A codec's own 4 bits would make
            // no sense for PCM, so decoding assumes 16.
            const std::uint16_t bits = mask & acm::kSuggestBitsPerSample ? t.bitsPerSample : s.tag == 1 ? s.bitsPerSample : 16;
            if (s.tag != 1) {
                // The stricter layer refuses as soon as the mask holds more than the tag, even if
                // the values asked for are the right ones. Planning then has to ask again with the
                // tag alone.
                if (!exactDecode && mask != acm::kSuggestTag)
                    return std::nullopt;
                // Decoding changes neither rate nor channels, and gives 16 bits. Anything else
                // needs another PCM step after it.
                if (channels != s.channels || rate != s.samplesPerSec || bits != 16)
                    return std::nullopt;
            }
            return Pcm(rate, bits, channels);
        }
        // Encoding takes 16-bit PCM whose rate and channels are already those of the result. A
        // codec as the source is refused too, so two codecs can't be joined directly.
        if (s.tag != 1 || s.bitsPerSample != 16 || channels != s.channels || rate != s.samplesPerSec)
            return std::nullopt;
        // The codec has 4 bits only. Asking for 8 is refused, which gives the table its row
        // without a path.
        if (mask & acm::kSuggestBitsPerSample && t.bitsPerSample != 4)
            return std::nullopt;
        return Codec(rate, channels, tag);
    }
};

// What a table row asks for: either single fields, where nullopt means the field is left open, or
// a complete record.
struct Target {
    std::optional<std::uint16_t> tag;
    std::optional<std::uint32_t> rate;
    std::optional<std::uint16_t> channels;
    std::optional<std::uint16_t> bits;
    std::optional<FormatRecord> complete; // a whole record instead of single fields
};

// The order is tag, rate, channels, bits, and {} skips one. Fields(1, 8000, {}, 8) asks for 8-bit
// PCM at 8000 Hz with the channels left open.
Target Fields(std::optional<std::uint16_t> tag = {}, std::optional<std::uint32_t> rate = {},
              std::optional<std::uint16_t> channels = {}, std::optional<std::uint16_t> bits = {})
{
    Target t;
    t.tag = tag;
    t.rate = rate;
    t.channels = channels;
    t.bits = bits;
    return t;
}

Target Whole(const FormatRecord& record)
{
    Target t;
    t.complete = record;
    return t;
}

struct PlanCase {
    std::string name;
    FormatRecord source;
    Target target;
    bool exactDecode;
    // An empty vector is not the same as nullopt: it says that the source already fits and no step
    // is needed.
    std::optional<std::vector<FormatRecord>> path; // nullopt: no path
};

std::unique_ptr<TDSWaveFormat> MakeTarget(const Target& t)
{
    // A complete record wins, and any single fields are then ignored. Otherwise only the fields
    // that are set are passed on, so the rest stay invalid in the format instead of becoming zero
    // requests.
    if (t.complete)
        return FormatOfRecord(*t.complete);
    auto f = TDSWaveFormat::CreateEmpty();
    if (t.tag)
        f->SetFormatTag(*t.tag);
    if (t.channels)
        f->SetChannels(*t.channels);
    if (t.rate)
        f->SetSamplesPerSec(*t.rate);
    if (t.bits)
        f->SetBitsPerSample(*t.bits);
    return f;
}

class ConversionPlanning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ConversionPlanning, PathIsTheTableRow)
{
    const PlanCase& c = GetParam();
    CodecLayer layer;
    layer.exactDecode = c.exactDecode;
    auto source = FormatOfRecord(c.source);
    auto target = MakeTarget(c.target);
    std::unique_ptr<TDSWaveFormatList> path = HDSACMFormat::ConversionPath(*source, *target, layer.registry);
    // ConversionPath returns null when there is no way, and an empty list when there is nothing to
    // do. The two must not be mixed up, so this row ends here before the list is used.
    if (!c.path) {
        EXPECT_EQ(path, nullptr);
        return;
    }
    ASSERT_NE(path, nullptr);
    std::vector<std::string> got, want;
    for (int i = 0; i < path->Count(); ++i)
        got.push_back(Text(RecordOfFormat(*path->Items(i))));
    for (const FormatRecord& r : *c.path)
        want.push_back(Text(r));
    EXPECT_EQ(got, want);
    // Every step, the last included, must be complete even when the target was not, because each
    // is the source of the following conversion.
    for (int i = 0; i < path->Count(); ++i)
        EXPECT_TRUE(path->Items(i)->IsComplete());
}

// The usual source of the rows. It is defined above the tables that use it, as objects in one file
// are initialised in the order of their definition.
const FormatRecord kCd = Pcm(44100, 16, 2);

// Path() gives an empty path, and so "no step needed"; rows without any path use std::nullopt
// instead.
std::optional<std::vector<FormatRecord>> Path(std::vector<FormatRecord> steps = {})
{
    return steps;
}

// The longest row is CodecIntoOtherCodec: 22050 Hz mono is decoded to PCM 22050/16/1, resampled to
// 8000/16/1 and then encoded with the other tag. CompleteCodecOfAnotherRate uses the stricter
// layer, so the PCM format before the codec can be found by a tag-only question alone. In
// CodecIntoIncompletePcm the open channels field takes the source's 2, giving 8000/8/2. The source
// itself is never listed as a step.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConversionPlanning,
    ::testing::Values(
        PlanCase{"SameFormatNeedsNoStep", kCd, Whole(kCd), true, Path()},
        PlanCase{"CompletePcm", kCd, Whole(Pcm(22050, 16, 1)), true, Path({Pcm(22050, 16, 1)})},
        PlanCase{"RateOnlyTakesTheSourceTag", kCd, Fields({}, 22050), true, Path({Pcm(22050, 16, 2)})},
        PlanCase{"NoFieldKeepsTheSource", kCd, Fields(), true, Path()},
        PlanCase{"CompleteCodecDecodingToTheSource", Pcm(22050, 16, 1), Whole(Codec(22050, 1)), true,
                 Path({Codec(22050, 1)})},
        PlanCase{"CompleteCodecOfAnotherRate", kCd, Whole(Codec(22050, 1)), false,
                 Path({Pcm(22050, 16, 1), Codec(22050, 1)})},
        PlanCase{"IncompleteCodecOfTheSourceRate", kCd, Fields(kCodec), true, Path({Codec(44100, 2)})},
        // A 44.1 kHz 16-bit source into an 8 or 22 kHz codec: the PCM step keeps 16 bits.
        PlanCase{"CodecAt22kMono", kCd, Fields(kCodec, 22050, 1), true,
                 Path({Pcm(22050, 16, 1), Codec(22050, 1)})},
        PlanCase{"CodecAt8kStereo", kCd, Fields(kCodec, 8000, 2), true,
                 Path({Pcm(8000, 16, 2), Codec(8000, 2)})},
        PlanCase{"CodecAt8kMonoFromMonoSource", Pcm(44100, 16, 1), Fields(kCodec, 8000), true,
                 Path({Pcm(8000, 16, 1), Codec(8000, 1)})},
        PlanCase{"CodecIntoCompletePcm", Codec(22050, 1), Whole(Pcm(22050, 16, 1)), true,
                 Path({Pcm(22050, 16, 1)})},
        PlanCase{"CodecIntoCompletePcmOfAnotherRate", Codec(22050, 1), Whole(Pcm(44100, 16, 2)), true,
                 Path({Pcm(22050, 16, 1), Pcm(44100, 16, 2)})},
        PlanCase{"CodecIntoOtherCodec", Codec(22050, 1), Whole(Codec(8000, 1, kOtherCodec)), true,
                 Path({Pcm(22050, 16, 1), Pcm(8000, 16, 1), Codec(8000, 1, kOtherCodec)})},
        PlanCase{"CodecIntoIncompletePcm", Codec(22050, 2), Fields(1, 8000, {}, 8), true,
                 Path({Pcm(22050, 16, 2), Pcm(8000, 8, 2)})},
        PlanCase{"CodecIntoIncompleteOtherCodec", Codec(22050, 2), Fields(kOtherCodec, 8000, 1),
                 true, Path({Pcm(22050, 16, 2), Pcm(8000, 16, 1), Codec(8000, 1, kOtherCodec)})},
        PlanCase{"CodecTheLayerCannotWrite", kCd, Fields(kCodec, {}, {}, 8), true, std::nullopt}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// The source has a tag and nothing more. An open field is allowed in the target, but a source has
// to be complete, so this raises instead of returning null.
TEST(ConversionPlanningTest, IncompleteSourceRaises)
{
    CodecLayer layer;
    auto source = TDSWaveFormat::CreateEmpty();
    source->SetFormatTag(1);
    auto target = TDSWaveFormat::CreatePCM16(8000, 1);
    EXPECT_THROW(HDSACMFormat::ConversionPath(*source, *target, layer.registry), std::exception);
}

TEST(ConversionPlanningTest, SuggestAsksForTheTargetsValidFieldsOnly)
{
    CodecLayer layer;
    auto source = FormatOfRecord(kCd);
    auto rateOnly = TDSWaveFormat::CreateEmpty();
    rateOnly->SetSamplesPerSec(22050);
    ASSERT_NE(HDSACMFormat::ConversionPath(*source, *rateOnly, layer.registry), nullptr);
    ASSERT_EQ(layer.registry.suggestCalls.size(), 1u);
    // The target sets just the rate, yet the tag is asked for as well: planning fills it in from
    // the source, so the result stays PCM. Channels and bits are not in the mask and are left to
    // the layer.
    EXPECT_EQ(layer.registry.suggestCalls[0].mask, acm::kSuggestTag | acm::kSuggestSamplesPerSec);

    auto nothing = TDSWaveFormat::CreateEmpty();
    // Suggest, called directly, fills in nothing. With no valid field it returns null before it
    // reaches the layer, so the count of calls stays at 1.
    EXPECT_EQ(HDSACMFormat::Suggest(*source, *nothing, layer.registry), nullptr);
    EXPECT_EQ(layer.registry.suggestCalls.size(), 1u) << "an empty mask asks nothing";
}

// The candidates QueryPCM offers, in order, when the layer suggests nothing: the target's rate
// and channels first, then the source and the walk up, then the walk down with the bits last.
TEST(ConversionPlanningTest, QueryPcmWalksTheLadderKeepingBitsLongest)
{
    // With a layer that refuses everything the search never ends early, so the recorded calls show
    // the full list of candidates.
    acm::FakeCodecRegistry registry; // suggests nothing
    auto pcm = TDSWaveFormat::CreatePCM16(22050, 1);
    auto target = TDSWaveFormat::CreateEmpty();
    target->SetFormatTag(kCodec).SetChannels(2);
    EXPECT_EQ(HDSACMFormat::QueryPCM(*target, *pcm, registry), nullptr);
    std::vector<std::string> tried;
    for (const auto& call : registry.suggestCalls)
        tried.push_back(Text(call.source));
    // First comes the source with the target's 2 channels, then the source itself. The walk up
    // goes to stereo and then to 44100. The walk down starts again from 22050/16/1 and lowers the
    // rate to 11025 and 8000 before it gives up 16 bits. 22050/16/2 appears twice, as candidates
    // already tried are not left out.
    EXPECT_EQ(tried, (std::vector<std::string>{"PCM 22050/16/2", "PCM 22050/16/1", "PCM 22050/16/2", "PCM 44100/16/2",
                                               "PCM 11025/16/1", "PCM 8000/16/1", "PCM 8000/8/1"}));
}

// One step on the ladder: the format before, the direction, whether a step was possible, and the
// format after. When moved is false, before and after are the same.
struct LadderCase {
    FormatRecord before;
    bool up;
    bool moved;
    FormatRecord after;
};

class PcmLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(PcmLadder, OneStep)
{
    const LadderCase& c = GetParam();
    auto f = FormatOfRecord(c.before);
    // Both functions change the format in place and return whether they did, so the result and the
    // format are checked separately.
    EXPECT_EQ(c.up ? HDSACMFormat::IncreasePCMFormat(*f) : HDSACMFormat::DecreasePCMFormat(*f), c.moved);
    EXPECT_EQ(Text(RecordOfFormat(*f)), Text(c.after));
}

// Upwards the channels change first, then the bits, then the rate: 8000/8/1 becomes stereo,
// 48000/8/2 gets 16 bits, and 8000/16/2 has only the rate left and goes to 11025. Downwards the
// order is the same, so 44100/16/2 becomes mono, then 8-bit. That differs from the walk down in
// QueryPCM, which lowers the rate first. 44100/16/2 is the upper end and 8000/8/1 the lower one;
// 48000/24/6 can't be lowered and stays as it is.
INSTANTIATE_TEST_SUITE_P(Steps, PcmLadder,
                         ::testing::Values(LadderCase{kCd, true, false, kCd},
                                           LadderCase{Pcm(48000, 8, 2), true, true, Pcm(48000, 16, 2)},
                                           LadderCase{Pcm(8000, 8, 1), true, true, Pcm(8000, 8, 2)},
                                           LadderCase{Pcm(8000, 16, 2), true, true, Pcm(11025, 16, 2)},
                                           LadderCase{kCd, false, true, Pcm(44100, 16, 1)},
                                           LadderCase{Pcm(44100, 16, 1), false, true, Pcm(44100, 8, 1)},
                                           LadderCase{Pcm(11025, 8, 1), false, true, Pcm(8000, 8, 1)},
                                           LadderCase{Pcm(8000, 8, 1), false, false, Pcm(8000, 8, 1)},
                                           LadderCase{Pcm(48000, 24, 6), false, false, Pcm(48000, 24, 6)}));

// Adding the same step twice in a row leaves one entry, so a plan may add a format without
// checking whether the path already ends with it. An incomplete step raises, since no conversion
// could start from it.
TEST(ConversionPlanningTest, AddPathStepDropsAStepEqualToTheLast)
{
    TDSWaveFormatList list;
    auto a = TDSWaveFormat::CreatePCM16(8000, 1);
    HDSACMFormat::AddPathStep(list, *a);
    HDSACMFormat::AddPathStep(list, *a);
    EXPECT_EQ(list.Count(), 1);
    auto incomplete = TDSWaveFormat::CreateEmpty();
    incomplete->SetFormatTag(kCodec);
    EXPECT_THROW(HDSACMFormat::AddPathStep(list, *incomplete), std::exception);
}

TEST(FormatTagDetailsTest, KnownAndUnknownTags)
{
    auto pcm = TDSACMFormatTagDetails::CreateForTag(1);
    EXPECT_EQ(pcm->FormatTag, 1u);
    EXPECT_EQ(pcm->Name, "PCM");
    EXPECT_EQ(pcm->Support, FlagOf(suConverter));
    auto mp3 = TDSACMFormatTagDetails::CreateForTag(0x55);
    EXPECT_EQ(mp3->Name, "MPEG Layer-3");
    EXPECT_EQ(mp3->FormatSize, 30u);
    EXPECT_EQ(mp3->Support, FlagOf(suCodec));
    // An unknown tag gives an object with empty details, not null. Callers recognise it by
    // FormatTag being 0, not by the tag they asked for.
    auto unknown = TDSACMFormatTagDetails::CreateForTag(0x161);
    EXPECT_EQ(unknown->FormatTag, 0u);
    EXPECT_EQ(unknown->Name, "");
    EXPECT_EQ(unknown->FormatSize, 0u);
    std::vector<std::string> names;
    for (const auto& d : TDSACMFormatTagDetails::AllTags())
        names.push_back(d.Name);
    // The order is compared as well as the names, so a tag added to the table has to be added here
    // in the same place.
    EXPECT_EQ(names, (std::vector<std::string>{"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                               "GSM 6.10", "MPEG Layer-3"}));
}

} // namespace
