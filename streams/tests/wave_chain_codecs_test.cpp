// ctest-labels: threads
// A sine through the whole write chain into a WAV file of every codec of the compression layer,
// read back by ffprobe, by sox where sox knows the codec, and decoded by the player engine.
#include "streams/UDSMemory.h"
#include "streams/UDSWaveStreamFactory.h"
#include "support/ToolRun.h"

#include "MediaDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::ProbeValue;
using sorvane::testing::RunTool;
namespace fs = std::filesystem;

namespace {

constexpr double kToneHz = 1000.0;
constexpr std::uint32_t kInputRate = 44100;
constexpr double kSeconds = 2.0;

struct ChainCase {
    std::uint16_t tag;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t samplesPerBlock; // the codec's block, the tolerance of the length read back
    bool soxReads;
};

// GoogleTest allows only letters, digits and underscores here and needs unique names. The tag
// comes out in decimal, so 0x0031 mono at 8000 Hz is tag49_8000Hz_1ch.
std::string Name(const ::testing::TestParamInfo<ChainCase>& info)
{
    return "tag" + std::to_string(info.param.tag) + "_" + std::to_string(info.param.rate) + "Hz_" +
           std::to_string(info.param.channels) + "ch";
}

std::vector<std::int16_t> Sine(std::uint32_t frames, std::uint16_t channels)
{
    // Interleaved, with the same value in all channels of a frame. A peak of 12000 stays well
    // inside 16 bits, which leaves lossy codecs room to overshoot without clipping.
    std::vector<std::int16_t> samples(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c)
            samples[std::size_t(i) * channels + c] =
                static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * kToneHz * i / kInputRate));
    return samples;
}

// The tone's frequency from the zero crossings of the first channel's middle part.
double MeasuredFrequency(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate)
{
    // The first and last quarter are left out, where a codec's start and padding would disturb the
    // count. A sine changes sign twice a period: 16000 frames at 8000 Hz leave one second, about
    // 2000 crossings and so 1000 Hz.
    const std::size_t frames = samples.size() / channels;
    const std::size_t from = frames / 4, to = frames * 3 / 4;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if ((samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0))
            ++crossings;
    return crossings / 2.0 / (double(to - from) / rate);
}

class WaveChainCodecs : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sorvane-chain-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(WaveChainCodecs, SineIsReadBackByEveryReader)
{
    const ChainCase c = GetParam();
    const std::string path = (dir / "sine.wav").string();
    // The recorder's input, stereo at 44.1 kHz; the file format gives tag, rate and channels
    // as the recorder's settings do, the rest is planned.
    const std::uint16_t inputChannels = 2;
    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(c.tag).SetSamplesPerSec(c.rate).SetChannels(c.channels);
    factory.Buffered = true;
    auto input = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(kInputRate, inputChannels).get());
    std::string why;
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input, &why);
    ASSERT_NE(chain, nullptr) << why;

    const auto frames = static_cast<std::uint32_t>(kInputRate * kSeconds);
    const std::vector<std::int16_t> sine = Sine(frames, inputChannels);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sine.data());
    const std::size_t total = sine.size() * 2;
    // 88200 stereo frames make 352800 bytes, so this is 20 pieces. Each must be taken whole,
    // although the file may have another rate and fewer channels.
    for (std::size_t at = 0; at < total; at += 17640) { // 0.1 s pieces
        const std::size_t n = std::min<std::size_t>(17640, total - at);
        ASSERT_EQ(chain->Write(MemoryArea(bytes + at, n)), static_cast<std::int64_t>(n));
    }
    // Called by hand since a destructor couldn't report a failure. The chain is then destroyed
    // before another program opens the file.
    const TDSStatus finished = chain->Finish();
    ASSERT_TRUE(finished.ok()) << finished.message();
    chain.reset();

    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%04x", c.tag);
    EXPECT_EQ(ProbeValue(path, "codec_tag"), tag);
    EXPECT_EQ(ProbeValue(path, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(ProbeValue(path, "channels"), std::to_string(c.channels));
    // A failed probe gives an empty text, which atof turns into 0, so it fails the comparison
    // instead of passing unnoticed.
    const double duration = std::atof(ProbeValue(path, "duration").c_str());
    // One block of tolerance, because block codecs work in whole blocks: 505 / 8000 is about 0.063
    // s.
    EXPECT_NEAR(duration, kSeconds, double(c.samplesPerBlock) / c.rate) << path;

    if (c.soxReads) {
        const std::string soxRate = RunTool("soxi -r '" + path + "'").output;
        EXPECT_EQ(soxRate, std::to_string(c.rate) + "\n");
        const double soxSeconds = std::atof(RunTool("soxi -D '" + path + "'").output.c_str());
        EXPECT_NEAR(soxSeconds, kSeconds, double(c.samplesPerBlock) / c.rate + 1e-3);
        // The checks above ask for rate and length; this run decodes the whole file into nothing,
        // which puts the audio data to the test too.
        EXPECT_EQ(RunTool("sox '" + path + "' -n").status, 0);
    }

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    // The descriptor is closed right after Open, so the reads below also show that the decoder
    // doesn't rely on the caller keeping it open.
    std::unique_ptr<rma::engine::MediaDecoder> decoder = rma::engine::MediaDecoder::Open(fd, error);
    ::close(fd);
    ASSERT_NE(decoder, nullptr) << error;
    EXPECT_EQ(decoder->Facts().sampleRate, c.rate);
    EXPECT_EQ(decoder->Facts().channels, c.channels);
    std::vector<std::int16_t> decoded, block;
    for (;;) {
        // A negative count is an error and 0 the end. block is appended whole, so each Read must
        // replace its contents and size it to what it decoded.
        const long n = decoder->Read(block, 4096, error);
        ASSERT_GE(n, 0) << error;
        if (n == 0)
            break;
        decoded.insert(decoded.end(), block.begin(), block.end());
    }
    const std::size_t decodedFrames = decoded.size() / c.channels;
    EXPECT_NEAR(double(decodedFrames) / c.rate, kSeconds, 0.1);
    EXPECT_NEAR(MeasuredFrequency(decoded, c.channels, c.rate), kToneHz, kToneHz * 0.01);
}

std::vector<ChainCase> Cases()
{
    std::vector<ChainCase> cases;
    for (std::uint32_t rate : {8000u, 22050u})
        for (std::uint16_t channels : {1, 2}) {
            cases.push_back({0x0001, rate, channels, 1, true});
            cases.push_back({0x0006, rate, channels, 1, true});
            cases.push_back({0x0007, rate, channels, 1, true});
            const std::uint32_t adpcmBlock = rate <= 11025 ? 256u : 512u;
            // The 4 header bytes of a block hold one sample and the others two each, so 256 gives
            // 505 and 512 gives 1017. The next line has 7 header bytes with two samples, so 500
            // and 1012.
            cases.push_back({0x0011, rate, channels, (adpcmBlock - 4) * 2 + 1, true});
            cases.push_back({0x0002, rate, channels, (adpcmBlock - 7) * 2 + 2, true});
        }
    for (std::uint32_t rate : {8000u, 22050u})
        cases.push_back({0x0031, rate, 1, 320, true});
    // A frame holds 1152 samples from 32000 Hz up and 576 below; the sox checks are left out for
    // this tag.
    for (std::uint32_t rate : {22050u, 44100u})
        for (std::uint16_t channels : {1, 2})
            cases.push_back({0x0055, rate, channels, rate >= 32000 ? 1152u : 576u, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTag, WaveChainCodecs, ::testing::ValuesIn(Cases()), Name);

} // namespace
