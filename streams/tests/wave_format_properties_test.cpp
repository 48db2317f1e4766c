// Wave formats published as properties: enumerated PCM values and the "WaveFormatEx" blob.
#include "streams/DSClassesStream.h"
#include "streams/UDSWaveFormatProperties.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvane;

namespace {

// Puts n in front of the record as four little-endian bytes. It is not checked against the
// record's length, so a case can announce 50 bytes and supply fewer.
std::vector<std::uint8_t> Blob(std::uint32_t n, const std::vector<std::uint8_t>& record)
{
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

// The claimed extra size and the extra bytes appended are separate arguments, so that a record can
// lie about its length. The fixed part reads as tag 0x55, two channels, rate 0xAC44 = 44100 and
// 0x3E80 = 16000 average bytes.
std::vector<std::uint8_t> CodecRecord(std::uint16_t extraSize, std::size_t extraBytes)
{
    std::vector<std::uint8_t> r{0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 0, 0};
    r.push_back(static_cast<std::uint8_t>(extraSize));
    r.push_back(static_cast<std::uint8_t>(extraSize >> 8));
    for (std::size_t i = 0; i < extraBytes; ++i)
        r.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return r;
}

TEST(WaveFormatPropertiesTest, PcmStaticValues)
{
    TDSWaveFormatPCMStatic p;
    EXPECT_EQ(p.Channels(), pcmMono);
    EXPECT_EQ(p.BitsPerSample(), pcm16bit);
    EXPECT_EQ(p.Frequency(), pcm22050Hz);
    p.SetFrequency(pcm44100Hz);
    p.SetChannels(pcmStereo);
    ASSERT_TRUE(p.Format->IsComplete());
    EXPECT_EQ(p.Format->SamplesPerSec(), 44100u);
    EXPECT_EQ(p.Format->BlockAlign(), 4);
    EXPECT_EQ(p.Format->AvgBytesPerSec(), 176400u);
    // Setting the wrapped format directly bypasses the enumerations. It accepts 48000 Hz and three
    // channels, but the property getters have no value for them and throw.
    p.Format->SetSamplesPerSec(48000).SetChannels(3);
    EXPECT_THROW(p.Frequency(), std::exception);
    EXPECT_THROW(p.Channels(), std::exception);

    TDSWaveFormat copy;
    copy.Assign(&p);
    EXPECT_EQ(copy.SamplesPerSec(), 48000u) << "a format assigned from the property copies the wrapped format";
}

TEST(WaveFormatPropertiesTest, BlobRoundTrip)
{
    TDSWaveFormatACM pcm;
    TMemoryStream out;
    pcm.WriteData(out);
    // Four bytes of size plus the 18-byte PCM record, whose extra size is 0.
    EXPECT_EQ(out.Bytes().size(), 22u);
    EXPECT_EQ(out.Bytes()[0], 18);

    TMemoryStream blob(Blob(50, CodecRecord(32, 32)));
    TDSWaveFormatACM codec;
    codec.ReadData(blob);
    ASSERT_TRUE(codec.Format->IsComplete());
    EXPECT_EQ(codec.Format->Size(), 50);
    TMemoryStream again;
    codec.WriteData(again);
    EXPECT_EQ(again.Bytes(), Blob(50, CodecRecord(32, 32)));

    TDSWaveFormatACM incomplete;
    incomplete.Format->SetFormatTag(0x55);
    TMemoryStream sink;
    EXPECT_THROW(incomplete.WriteData(sink), std::exception);
}

struct BlobCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

class UntrustedBlobs : public ::testing::TestWithParam<BlobCase> {};

// A blob whose size or extra size cannot be trusted leaves the format with no field valid.
TEST_P(UntrustedBlobs, LeaveNoFieldValid)
{
    TMemoryStream blob(GetParam().bytes);
    TDSWaveFormatACM p;
    p.ReadData(blob);
    EXPECT_FALSE(p.Format->IsSet());
}

// Truncated announces 50 bytes but 28 follow. SizeBelowARecord announces 10, less than the 18
// fixed bytes. ExtraSizePastTheBlob has a correct outer size, 18 + 12 = 30, and fails only on the
// 40 extra bytes the record claims.
INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedBlobs,
    ::testing::Values(BlobCase{"Truncated", Blob(50, CodecRecord(32, 10))},
                      BlobCase{"HugeSize", Blob(0x7FFFFFF0u, CodecRecord(32, 32))},
                      BlobCase{"SizeBelowARecord", Blob(10, CodecRecord(0, 0))},
                      BlobCase{"ExtraSizePastTheBlob", Blob(30, CodecRecord(40, 12))}),
    [](const ::testing::TestParamInfo<BlobCase>& info) { return info.param.name; });

// Two bytes cannot fill the four-byte size, and this raises, whereas a size that is read but
// proves wrong only clears the format.
TEST(WaveFormatPropertiesTest, MissingSizeRaises)
{
    TMemoryStream blob(std::vector<std::uint8_t>{1, 2});
    TDSWaveFormatACM p;
    EXPECT_THROW(p.ReadData(blob), std::exception);
}

} // namespace
