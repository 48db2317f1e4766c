// What the format-choice dialog lists under its restrictions, and what it returns.
#include "streams/UDSACMFormatChooseModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvane;

namespace {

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

TEST(FormatChooseModelTest, ConvertListsWhatOneStepReaches)
{
    auto source = TDSWaveFormat::CreatePCM16(8000, 1);
    auto initial = TDSWaveFormat::CreateEmpty();
    TDSACMFormatChooseModel m(FlagOf(feConvert), *source, *initial);
    ASSERT_GE(m.Tags().size(), 2u);
    for (const auto& t : m.Tags()) {
        if (t.Tag == 1)
            continue;
        for (const auto& f : t.Formats)
            EXPECT_EQ(acm::WaveFormatFields::Of(f.format).samplesPerSec, 8000u) << t.Name;
    }
    auto device = TDSWaveFormat::CreateEmpty();
    TDSACMFormatChooseModel devices(FlagOf(feInput), *device, *initial);
    EXPECT_TRUE(devices.Tags().empty());
    EXPECT_EQ(devices.Chosen(), nullptr);
}

TEST(FormatChooseModelTest, InitialFormatIsSelectedAndChosenWhole)
{
    auto none = TDSWaveFormat::CreateEmpty();
    auto ima = TDSWaveFormat::CreateEmpty();
    ima->SetFormatTag(0x11).SetSamplesPerSec(22050).SetChannels(1);
    auto pcm = TDSWaveFormat::CreatePCM16(22050, 1);
    auto suggested = HDSACMFormat::Suggest(*pcm, *ima);
    ASSERT_NE(suggested, nullptr);
    TDSACMFormatChooseModel m(0, *none, *suggested);
    EXPECT_EQ(m.ChosenTagName(), "IMA ADPCM");
    EXPECT_EQ(m.ChosenFormatName(), "22.050 kHz, 4 Bit, Mono");
    auto chosen = m.Chosen();
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->IsEqual(*suggested));
    m.SelectTag(0);
    m.SelectFormat(3);
    EXPECT_EQ(m.ChosenFormatName(), "8.000 kHz, 16 Bit, Stereo");
}

TEST(FormatChooseModelTest, BrokenPreconditionsRaise)
{
    auto none = TDSWaveFormat::CreateEmpty();
    auto incomplete = TDSWaveFormat::CreateEmpty();
    incomplete->SetFormatTag(0x55);
    EXPECT_THROW(TDSACMFormatChooseModel(FlagOf(feSuggest), *none, *none), std::exception);
    EXPECT_THROW(TDSACMFormatChooseModel(FlagOf(feConvert), *incomplete, *none), std::exception);
    EXPECT_THROW(TDSACMFormatChooseModel(0, *none, *incomplete), std::exception);
}

} // namespace
