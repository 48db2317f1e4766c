// What the format-choice dialog lists under its restrictions, and what it returns.
#include "streams/UDSACMFormatChooseModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvane;

namespace {

// Builds the dialog's model without any window and checks its lists by name. The constructor takes
// flags, a format whose set fields restrict the list, and the format to open on; a registry and
// extra formats to offer may follow. From these it fills tags, each with its formats, and selects
// one of both. Selecting by index then changes what the chosen names and Chosen return.
std::vector<std::string> TagNames(const TDSACMFormatChooseModel& m)
{
    std::vector<std::string> names;
    for (const auto& t : m.Tags())
        names.push_back(t.Name);
    return names;
}

TEST(FormatChooseModelTest, EveryTagWithoutRestrictions)
{
    auto none = TDSWaveFormat::CreateEmpty();
    auto initial = TDSWaveFormat::CreateEmpty();
    // No flags, no restricting field and no initial format: the selection falls on index 0 in both
    // lists, which is the first PCM format.
    TDSACMFormatChooseModel m(0, *none, *initial);
    EXPECT_EQ(TagNames(m), (std::vector<std::string>{"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                                     "GSM 6.10", "MPEG Layer-3"}));
    EXPECT_EQ(m.SelectedTag(), 0);
    EXPECT_EQ(m.SelectedFormat(), 0);
    EXPECT_EQ(m.ChosenFormatName(), "8.000 kHz, 8 Bit, Mono");
}

TEST(FormatChooseModelTest, FieldsOfTheEnumerationFormatRestrict)
{
    auto stereo22k = TDSWaveFormat::CreateEmpty();
    // The tag is left unset, so it restricts nothing; channels and rate each do. A tag left
    // without any matching format disappears from the list altogether instead of staying with an
    // empty one.
    stereo22k->SetChannels(2).SetSamplesPerSec(22050);
    auto initial = TDSWaveFormat::CreateEmpty();
    TDSACMFormatChooseModel m(0, *stereo22k, *initial);
    EXPECT_EQ(TagNames(m), (std::vector<std::string>{"PCM", "Microsoft ADPCM", "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                                     "MPEG Layer-3"}))
        << "GSM 6.10 has no stereo format";
    for (const auto& t : m.Tags())
        for (const auto& f : t.Formats) {
            EXPECT_EQ(acm::WaveFormatFields::Of(f.format).channels, 2);
            EXPECT_EQ(acm::WaveFormatFields::Of(f.format).samplesPerSec, 22050u);
        }
}

// With feConvert the enumeration format is the source of a conversion, so it has to be complete,
// and the lists hold what the layer reaches from it directly.
TEST(FormatChooseModelTest, ConvertListsWhatOneStepReaches)
{
    auto source = TDSWaveFormat::CreatePCM16(8000, 1);
    auto initial = TDSWaveFormat::CreateEmpty();
    TDSACMFormatChooseModel m(FlagOf(feConvert), *source, *initial);
    // Without a second tag the loop below would skip PCM and check nothing, yet still pass.
    ASSERT_GE(m.Tags().size(), 2u);
    for (const auto& t : m.Tags()) {
        // PCM can be converted to other PCM rates in one step. The other tags encode at the
        // source's rate, so from 8000 Hz they may list 8000 Hz alone.
        if (t.Tag == 1)
            continue;
        for (const auto& f : t.Formats)
            EXPECT_EQ(acm::WaveFormatFields::Of(f.format).samplesPerSec, 8000u) << t.Name;
    }
    auto device = TDSWaveFormat::CreateEmpty();
    TDSACMFormatChooseModel devices(FlagOf(feInput), *device, *initial);
    // A model may end up with no tags. Chosen then returns null, which its callers have to expect.
    EXPECT_TRUE(devices.Tags().empty());
    EXPECT_EQ(devices.Chosen(), nullptr);
}

TEST(FormatChooseModelTest, InitialFormatIsSelectedAndChosenWhole)
{
    auto none = TDSWaveFormat::CreateEmpty();
    auto ima = TDSWaveFormat::CreateEmpty();
    // Three fields don't make a complete format. Suggest lets the layer fill in the rest, because
    // the model accepts an initial format only when it is complete or empty.
    ima->SetFormatTag(0x11).SetSamplesPerSec(22050).SetChannels(1);
    auto pcm = TDSWaveFormat::CreatePCM16(22050, 1);
    auto suggested = HDSACMFormat::Suggest(*pcm, *ima);
    ASSERT_NE(suggested, nullptr);
    TDSACMFormatChooseModel m(0, *none, *suggested);
    EXPECT_EQ(m.ChosenTagName(), "IMA ADPCM");
    EXPECT_EQ(m.ChosenFormatName(), "22.050 kHz, 4 Bit, Mono");
    auto chosen = m.Chosen();
    ASSERT_NE(chosen, nullptr);
    // The whole format has to come back, with the fields that the displayed name leaves out.
    EXPECT_TRUE(chosen->IsEqual(*suggested));
    // The tag is chosen first, since the format index counts within that tag's list. For PCM at 8
    // kHz the order is 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo, so index 3 is the
    // last of these.
    m.SelectTag(0);
    m.SelectFormat(3);
    EXPECT_EQ(m.ChosenFormatName(), "8.000 kHz, 16 Bit, Stereo");
}

// Three ways to break the constructor's rules: the feSuggest flag, a conversion source with
// nothing but a tag, and an initial format with nothing but a tag. An entirely empty initial
// format is allowed, as the other tests show.
TEST(FormatChooseModelTest, BrokenPreconditionsRaise)
{
    auto none = TDSWaveFormat::CreateEmpty();
    auto incomplete = TDSWaveFormat::CreateEmpty();
    incomplete->SetFormatTag(0x55);
    EXPECT_THROW(TDSACMFormatChooseModel(FlagOf(feSuggest), *none, *none), std::exception);
    EXPECT_THROW(TDSACMFormatChooseModel(FlagOf(feConvert), *incomplete, *none), std::exception);
    EXPECT_THROW(TDSACMFormatChooseModel(0, *none, *incomplete), std::exception);
}

TEST(FormatChooseModelTest, OpensOnTheCurrentFormatAndOffersTheRecordingsOwnRate)
{
    // A recording's 32 kHz is no rate the layer lists: the dialog still opens on it, and offers it
    // again once another format was chosen.
    auto none = TDSWaveFormat::CreateEmpty();
    auto ownRate = TDSWaveFormat::CreatePCM16(32000, 1);
    const TDSACMFormatChooseModel onOwnRate(0, *none, *ownRate);
    EXPECT_EQ(onOwnRate.ChosenTagName(), "PCM");
    EXPECT_EQ(onOwnRate.ChosenFormatName(), "32.000 kHz, 16 Bit, Mono");

    // The four 32 kHz formats, added in the order the lists use within one rate: 8 bits before 16,
    // and mono before stereo.
    TDSWaveFormatList offered;
    for (std::uint16_t bits : {8, 16})
        for (std::uint16_t channels : {1, 2})
            offered.Add(TDSWaveFormat::CreatePCM(32000, bits, channels));
    auto ima = TDSWaveFormat::CreateEmpty();
    ima->SetFormatTag(0x11).SetSamplesPerSec(22050).SetChannels(1);
    std::unique_ptr<TDSWaveFormat> chosenIma;
    {
        // A model narrowed to one IMA format is a short way to a complete one. Chosen hands over
        // an object of its own, so it is still usable after this model is gone at the end of the
        // block.
        TDSACMFormatChooseModel imaList(0, *ima, *none);
        chosenIma = imaList.Chosen();
    }
    ASSERT_TRUE(chosenIma);
    // The offered list is passed by pointer and stays alive in the test for longer than both
    // models that get it.
    const TDSACMFormatChooseModel m(0, *none, *chosenIma, acm::SystemCodecRegistry(), &offered);
    EXPECT_EQ(m.ChosenTagName(), "IMA ADPCM") << "it opens on the format in use";
    EXPECT_EQ(m.ChosenFormatName(), "22.050 kHz, 4 Bit, Mono");
    std::vector<std::string> pcm;
    for (const auto& f : m.Tags().at(0).Formats)
        pcm.push_back(f.description);
    // Each rate has four PCM formats. Two lower rates take indexes 0 to 7 and 22.050 kHz takes 8
    // to 11, so the offered 32 kHz formats belong at 12 to 15, with 44.100 kHz from 16 on. The
    // slice of 10 to 17 shows both seams.
    const std::vector<std::string> around32k(pcm.begin() + 10, pcm.begin() + 18);
    EXPECT_EQ(around32k, (std::vector<std::string>{"22.050 kHz, 16 Bit, Mono", "22.050 kHz, 16 Bit, Stereo",
                                                   "32.000 kHz, 8 Bit, Mono", "32.000 kHz, 8 Bit, Stereo",
                                                   "32.000 kHz, 16 Bit, Mono", "32.000 kHz, 16 Bit, Stereo",
                                                   "44.100 kHz, 8 Bit, Mono", "44.100 kHz, 8 Bit, Stereo"}))
        << "the own rate's formats stand in the list's order";

    auto stereoOnly = TDSWaveFormat::CreateEmpty();
    // Two of the four offered formats are mono. They must be filtered like the layer's own and not
    // appear just because they were offered.
    stereoOnly->SetChannels(2);
    const TDSACMFormatChooseModel restricted(0, *stereoOnly, *none, acm::SystemCodecRegistry(), &offered);
    for (const auto& f : restricted.Tags().at(0).Formats)
        EXPECT_EQ(acm::WaveFormatFields::Of(f.format).channels, 2) << f.description << ": the restrictions still hold";
}

} // namespace
