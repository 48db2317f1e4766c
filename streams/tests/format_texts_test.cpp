// Bit rates and one-line texts of formats and WAV files.
#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveStream.h"
#include "streams/WaveUtilsKVR.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// Only tag, rate and channel count are set here. No average byte rate is stated, so FormatKbPerSec
// has to reach its figure by some other way than reading it.
std::unique_ptr<TDSWaveFormat> Incomplete(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels)
{
    auto f = TDSWaveFormat::CreateEmpty();
    f->SetFormatTag(tag).SetSamplesPerSec(rate).SetChannels(channels);
    return f;
}

std::unique_ptr<TDSWaveFormat> Record(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels, std::uint32_t avg)
{
    // The record takes channels before rate, the reverse of this function's parameters.
    acm::WaveFormatFields f{tag, channels, rate, avg, 1, 0, 0};
    return FormatOfRecord(f.Record());
}

struct RateCase {
    std::string name;
    std::function<std::unique_ptr<TDSWaveFormat>()> format;
    double kbps;
};

class BitRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(BitRates, FromTheStatedAverageOrWhatAChainWouldWrite)
{
    auto format = GetParam().format();
    EXPECT_NEAR(FormatKbPerSec(*format), GetParam().kbps, 1e-9);
}

// Expected values are bytes per second times 8 / 1000, so a stated 24000 gives 192.0. The IMA row
// divides in integers first: 22050 * 512 / 1017 is 11100, which gives 88.8. The tolerance of 1e-9
// would reject the untruncated 88.807.
INSTANTIATE_TEST_SUITE_P(
    Table, BitRates,
    ::testing::Values(
        RateCase{"Pcm16Stereo", [] { return TDSWaveFormat::CreatePCM16(44100, 2); }, 1411.2},
        RateCase{"Pcm8IsNotDoubled", [] { return TDSWaveFormat::CreatePCM(22050, 8, 1); }, 176.4},
        RateCase{"Mp3StatesItsRate", [] { return Record(0x55, 44100, 2, 24000); }, 192.0},
        RateCase{"Mp3WithTagRateChannelsOnly", [] { return Incomplete(0x55, 44100, 2); }, 128.0},
        RateCase{"ImaWithTagRateChannelsOnly", [] { return Incomplete(0x11, 22050, 1); }, 22050 * 512 / 1017 * 8 / 1000.0},
        RateCase{"GsmWithTagRateChannelsOnly", [] { return Incomplete(0x31, 8000, 1); }, 13.0},
        RateCase{"UnknownTag", [] { return Incomplete(0x161, 44100, 2); }, 0.0}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// Without a stated average and without a suggestion, the listed formats of the tag give the rate
// as the walk over them finds it.
TEST(FormatTextsTest, ListedFormatsEstimateWhatNothingElseTells)
{
    acm::FakeCodecRegistry registry;
    registry.tags.push_back({0x55, acm::kSupportCodec, 30, "MPEG Layer-3"});
    // The order of these pairs matters because the walk stops depending on rate alone: 44100 Hz is
    // listed with 16000 bytes per second, which would give 128 kb/s, yet the expected result is
    // 96.
    for (auto [rate, avg] : {std::pair{8000u, 1000u}, {22050u, 4000u}, {22050u, 6000u}, {44100u, 16000u}}) {
        acm::WaveFormatFields f{0x55, 2, rate, avg, 1, 0, 0};
        registry.formats.push_back(f.Record());
    }
    // The rate is stored low byte first, 0xAC44 = 44100. The bytes not listed are zero-filled by
    // the language, which makes the average 0 and forces the estimate.
    std::uint8_t record[18] = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0}; // 44100 Hz stereo, average 0
    // Kept: 22050 Hz at 6000 bytes per second (the first not above the highest before it).
    EXPECT_NEAR(FormatKbPerSec(record, registry), 44100.0 / 22050 * 48, 1e-9);
}

TEST(FormatTextsTest, Descriptions)
{
    auto cd = TDSWaveFormat::CreatePCM16(44100, 2);
    // The hourly size follows from 176400 bytes * 3600 = 635040000, divided by 1024 * 1000, which
    // rounds to 620.2.
    EXPECT_EQ(FormatDescription(2, *cd), "PCM 44100Hz Stereo 1411kb/s 620.2MB/hr/file");
    auto voice = TDSWaveFormat::CreatePCM16(22050, 1);
    EXPECT_EQ(FormatDescription(1, *voice), "PCM 22050Hz Mono 353kb/s 155.0MB/hr/file");
    // The first argument picks the channel word, not the format: the same mono format reads "Dual
    // Channel" for 0.
    EXPECT_EQ(FormatDescription(0, voice->GetWaveFormatEx()), "PCM 22050Hz Dual Channel 353kb/s 155.0MB/hr/file");
    auto gsm = Incomplete(0x31, 8000, 1);
    // A count of 7 has no word, but its separating space stays. The rate is padded to three
    // characters, so three spaces precede 13.
    EXPECT_EQ(FormatDescription(7, *gsm), "GSM 6.10 8000Hz   13kb/s 5.7MB/hr/file");
    auto unknown = Incomplete(0x161, 8000, 1);
    EXPECT_EQ(FormatDescription(1, *unknown), " 8000Hz Mono   0kb/s 0.0MB/hr/file");
}

class WaveFileTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sorvane-texts-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(WaveFileTexts, FileOfTheWriter)
{
    const std::string path = (dir / "w.wav").string();
    auto format = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(22050, 1).get());
    auto writer = TDSMMIOWaveStream::CreateFile(path, *format);
    ASSERT_NE(writer, nullptr);
    // No samples are written, so the description has to come from the header alone.
    ASSERT_TRUE(writer->Finish().ok());
    EXPECT_EQ(WaveFileDescription(path), "PCM 22050Hz Mono 353kb/s");
}

// A "fmt " chunk that claims (and holds) far more than any record: only the record's part is read.
TEST_F(WaveFileTexts, HugeFmtChunkIsReadOnlyAsFarAsARecordGoes)
{
    const std::string path = (dir / "big.wav").string();
    const std::uint32_t fmtSize = 4'000'000;
    std::vector<std::uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(fmtSize >> (8 * i)));
    // Little-endian fields: tag 0x11, one channel, 22050 Hz, 11099 bytes per second, block size
    // 512, 4 bits. 11099 * 8 / 1000 is 88.792, shown as 89.
    const std::uint8_t header[16] = {0x11, 0, 1, 0, 0x22, 0x56, 0, 0, 0x5B, 0x2B, 0, 0, 0, 2, 4, 0};
    b.insert(b.end(), header, header + 16);
    // The 16 header bytes count towards the chunk, so only the remainder is filled with zeros and
    // the claimed size is really present.
    b.resize(b.size() + fmtSize - 16, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    EXPECT_EQ(WaveFileDescription(path), "IMA ADPCM 22050Hz Mono  89kb/s");
}

} // namespace
