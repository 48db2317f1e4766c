// ctest-labels: threads
// One hour of 44.1 kHz stereo PCM written as IMA ADPCM through the factory's chain with a thread
// buffer on top, as the HiFi recorder writes an hourly file: the sample count of the "fact" chunk
// and ffprobe's equal the samples written, and the last second (a different tone) is in the file.
#include "streams/UDSMemory.h"
#include "streams/UDSWaveStreamFactory.h"
#include "support/ToolRun.h"

#include "MediaDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::ProbeValue;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 44100;

// 0.2 s of a tone, a whole number of periods, stereo.
std::vector<std::uint8_t> Buffer(double hz)
{
    const std::uint32_t frames = kRate / 5;
    std::vector<std::uint8_t> bytes(std::size_t(frames) * 4);
    auto* s = reinterpret_cast<std::int16_t*>(bytes.data());
    for (std::uint32_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * hz * i / kRate));
    return bytes;
}

double Frequency(const std::vector<std::int16_t>& stereo, std::uint32_t rate)
{
    int crossings = 0;
    for (std::size_t i = 2; i < stereo.size(); i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0))
            ++crossings;
    return crossings / 2.0 / (double(stereo.size() / 2) / rate);
}

TEST(HourImaChain, SampleCountsAndTheLastSecond)
{
    char pattern[] = "/tmp/sorvane-hour-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string path = (dir / "hour.wav").string();

    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(0x11).SetSamplesPerSec(kRate).SetChannels(2);
    factory.Buffered = true;
    auto input = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(kRate, 2).get());
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input);
    ASSERT_NE(chain, nullptr);

    // 3600 s less the last second of 1 kHz, then the last second of 3 kHz, plus an odd tail
    // shorter than a codec block.
    const std::vector<std::uint8_t> body = Buffer(1000), last = Buffer(3000);
    std::uint64_t frames = 0;
    for (int i = 0; i < (3600 - 1) * 5; ++i) {
        ASSERT_EQ(chain->Write(MemoryArea(body.data(), body.size())), static_cast<std::int64_t>(body.size()));
        frames += body.size() / 4;
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(chain->Write(MemoryArea(last.data(), last.size())), static_cast<std::int64_t>(last.size()));
        frames += last.size() / 4;
    }
    ASSERT_EQ(chain->Write(MemoryArea(last.data(), 4 * 777)), 4 * 777);
    frames += 777;
    const TDSStatus status = chain->Finish();
    ASSERT_TRUE(status.ok()) << status.message();
    chain.reset();

    EXPECT_EQ(ProbeValue(path, "duration_ts"), std::to_string(frames));
    std::ifstream file(path, std::ios::binary);
    std::string header(200, '\0');
    file.read(header.data(), 200);
    const std::size_t at = header.find("fact");
    ASSERT_NE(at, std::string::npos);
    const auto* v = reinterpret_cast<const unsigned char*>(header.data() + at + 8);
    EXPECT_EQ(std::uint64_t(v[0] | (v[1] << 8) | (v[2] << 16)) | (std::uint64_t(v[3]) << 24), frames);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    auto decoder = rma::engine::MediaDecoder::Open(fd, error);
    ::close(fd);
    ASSERT_NE(decoder, nullptr) << error;
    ASSERT_TRUE(decoder->Seek(3599 * 1000 + 100, error)) << error;
    std::vector<std::int16_t> tail, block;
    for (;;) {
        const long n = decoder->Read(block, 4096, error);
        ASSERT_GE(n, 0) << error;
        if (n == 0)
            break;
        tail.insert(tail.end(), block.begin(), block.end());
    }
    // Everything from 3599.1 s on: the rest of the 3 kHz second and the tail.
    EXPECT_GE(tail.size() / 2, std::size_t(kRate * 9 / 10));
    std::vector<std::int16_t> lastTone(tail.begin(), tail.begin() + std::min<std::size_t>(tail.size(), kRate / 2 * 2));
    EXPECT_NEAR(Frequency(lastTone, kRate), 3000.0, 30.0);
    fs::remove_all(dir);
}

} // namespace
