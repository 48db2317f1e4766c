// ctest-labels: threads
// The write chain the factory builds: its layers, the file it makes (and does not make), the
// sample count of compressed files, and a failing conversion reaching the chain's owner.
#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSMemory.h"
#include "streams/UDSWaveStreamFactory.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::ProbeValue;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The value of the "fact" chunk, or -1 when the file has none.
std::int64_t FactValue(const fs::path& path)
{
    const std::vector<std::uint8_t> b = FileBytes(path);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (std::uint32_t(b[at + 7]) << 24);
        if (std::equal(b.begin() + at, b.begin() + at + 4, "fact") && at + 12 <= b.size())
            return b[at + 8] | (b[at + 9] << 8) | (b[at + 10] << 16) | (std::int64_t(b[at + 11]) << 24);
        if (std::equal(b.begin() + at, b.begin() + at + 4, "data"))
            return -1;
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The payload of a chunk of the file ("fmt ", "data").
std::vector<std::uint8_t> ChunkBytes(const fs::path& path, const char* id)
{
    const std::vector<std::uint8_t> b = FileBytes(path);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (std::uint32_t(b[at + 7]) << 24);
        if (std::equal(b.begin() + at, b.begin() + at + 4, id))
            return std::vector<std::uint8_t>(b.begin() + at + 8, b.begin() + at + 8 + std::min<std::size_t>(size, b.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

// The block size of the file's format ("fmt " chunk), 0 when it has none.
std::uint32_t BlockAlignOf(const fs::path& path)
{
    const std::vector<std::uint8_t> format = ChunkBytes(path, "fmt ");
    return format.size() >= 16 ? format[12] | (format[13] << 8) : 0;
}

// Compressed formats written in whole blocks (GSM's 65-byte blocks end the data on an odd size).
struct BlockFormat {
    const char* name;
    std::uint16_t tag;
};
constexpr BlockFormat kBlockFormats[] = {{"IMA ADPCM", 0x11}, {"Microsoft ADPCM", 0x02}, {"GSM 6.10", 0x31}};

std::vector<std::uint8_t> Tone(std::uint32_t frames, std::uint16_t channels, std::uint32_t rate)
{
    std::vector<std::uint8_t> bytes(std::size_t(frames) * channels * 2);
    auto* s = reinterpret_cast<std::int16_t*>(bytes.data());
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c)
            s[std::size_t(i) * channels + c] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    return bytes;
}

class WaveStreamFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sorvane-factory-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        input = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(44100, 2).get());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string File(const std::string& name) const { return (dir / name).string(); }

    static void WriteAll(TDSStream& chain, const std::vector<std::uint8_t>& audio)
    {
        for (std::size_t at = 0; at < audio.size(); at += 7000) {
            const std::size_t n = std::min<std::size_t>(7000, audio.size() - at);
            ASSERT_EQ(chain.Write(MemoryArea(audio.data() + at, n)), static_cast<std::int64_t>(n));
        }
    }

    fs::path dir;
    std::unique_ptr<TDSWaveStreamFormat> input;
};

TEST_F(WaveStreamFactoryTest, NoWantedFormatKeepsTheInputInTheWriterAlone)
{
    TDSWaveStreamFactory factory;
    std::unique_ptr<TDSStream> plain = factory.CreateWriteStream(File("a.wav"), *input);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->ClassName(), "TDSMMIOWaveStream");
    ASSERT_TRUE(plain->Finish().ok());

    factory.Buffered = true;
    std::unique_ptr<TDSStream> buffered = factory.CreateWriteStream(File("b.wav"), *input);
    auto* combined = dynamic_cast<TDSCombinedStream*>(buffered.get());
    ASSERT_NE(combined, nullptr);
    ASSERT_EQ(combined->LayerCount(), 2u);
    EXPECT_EQ(combined->Layer(0)->ClassName(), "TDSMMIOWaveStream");
    EXPECT_EQ(combined->Layer(1)->ClassName(), "TDSThreadStream");
    ASSERT_TRUE(buffered->Finish().ok());

    factory.Buffered = false;
    factory.Format->Assign(TDSWaveFormat::CreatePCM16(44100, 2).get());
    std::unique_ptr<TDSStream> same = factory.CreateWriteStream(File("c.wav"), *input);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->ClassName(), "TDSMMIOWaveStream") << "the input format needs no conversion";
    ASSERT_TRUE(same->Finish().ok());
}

TEST_F(WaveStreamFactoryTest, CompletePcmTargetIsOneConversion)
{
    TDSWaveStreamFactory factory;
    factory.Format->Assign(TDSWaveFormat::CreatePCM16(22050, 1).get());
    const std::string path = File("half.wav");
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input);
    auto* combined = dynamic_cast<TDSCombinedStream*>(chain.get());
    ASSERT_NE(combined, nullptr);
    ASSERT_EQ(combined->LayerCount(), 2u);
    EXPECT_EQ(combined->Layer(1)->ClassName(), "TDSACMConversionStream");
    WriteAll(*chain, Tone(44100, 2, 44100));
    ASSERT_TRUE(chain->Finish().ok());
    EXPECT_EQ(ProbeValue(path, "sample_rate"), "22050");
    EXPECT_EQ(ProbeValue(path, "channels"), "1");
    EXPECT_EQ(FactValue(path), -1) << "PCM files carry no fact chunk";
    const long frames = std::atol(ProbeValue(path, "duration_ts").c_str());
    EXPECT_NEAR(frames, 22050, 2);
}

// A compressed file counts the samples it was given: 0 while it is written, the exact count
// (padding not counted) once the chain is finished.
TEST_F(WaveStreamFactoryTest, CompressedFileCarriesTheSampleCount)
{
    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(0x11).SetSamplesPerSec(22050).SetChannels(1);
    factory.Buffered = true;
    const std::string path = File("ima.wav");
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(FactValue(path), 0);
    WriteAll(*chain, Tone(44100 + 333, 2, 44100));
    ASSERT_TRUE(chain->Finish().ok());
    const std::int64_t expected = (44100 + 333) / 2; // the PCM step halves the rate
    EXPECT_NEAR(double(FactValue(path)), double(expected), 2.0);
    EXPECT_EQ(ProbeValue(path, "duration_ts"), std::to_string(FactValue(path)));
}

// Compressed audio handed to the chain as it is (no conversion): the file counts the samples its
// whole blocks hold, which ffprobe reads back as the stream's length. The audio comes from a file
// the chain encoded first, whose count is that of the PCM it was given.
TEST_F(WaveStreamFactoryTest, CompressedInputWrittenAsItIsCarriesItsSampleCount)
{
    const struct {
        const char* label;
        std::uint16_t tag;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t samplesPerBlock;
    } cases[] = {
        {"IMA ADPCM", 0x11, 22050, 1, 1017},
        {"Microsoft ADPCM", 0x02, 8000, 2, 500},
        {"GSM 6.10", 0x31, 22050, 1, 320},
        {"A-law", 0x06, 8000, 2, 1},
        {"MPEG Layer-3", 0x55, 44100, 2, 0}, // frames of varying size: counted from the byte rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TDSWaveStreamFactory encode;
        encode.Format->SetFormatTag(c.tag).SetSamplesPerSec(c.rate).SetChannels(c.channels);
        auto pcm = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(c.rate, c.channels).get());
        const std::string encoded = File("encoded.wav");
        std::unique_ptr<TDSStream> first = encode.CreateWriteStream(encoded, *pcm);
        ASSERT_NE(first, nullptr);
        WriteAll(*first, Tone(c.rate * 3 / 2, c.channels, c.rate));
        ASSERT_TRUE(first->Finish().ok());
        first.reset();
        const std::vector<std::uint8_t> coded = ChunkBytes(encoded, "data");
        ASSERT_FALSE(coded.empty());
        const std::unique_ptr<TDSWaveFormat> codecFormat = FormatOfRecord(ChunkBytes(encoded, "fmt "));
        ASSERT_NE(codecFormat, nullptr);
        ASSERT_EQ(codecFormat->FormatTag(), c.tag);

        TDSWaveStreamFactory asItIs;
        auto input = TDSWaveStreamFormat::CreateFromFormat(codecFormat.get());
        const std::string path = File("as-it-is.wav");
        std::unique_ptr<TDSStream> chain = asItIs.CreateWriteStream(path, *input);
        ASSERT_NE(chain, nullptr);
        WriteAll(*chain, coded);
        ASSERT_TRUE(chain->Finish().ok());
        chain.reset();

        if (c.samplesPerBlock > 0) {
            const std::int64_t blocks = std::int64_t(coded.size() / codecFormat->BlockAlign());
            EXPECT_EQ(FactValue(path), blocks * c.samplesPerBlock);
            EXPECT_NEAR(double(FactValue(path)), double(FactValue(encoded)), double(c.samplesPerBlock));
        } else {
            EXPECT_EQ(FactValue(path), std::int64_t(coded.size()) * c.rate / codecFormat->AvgBytesPerSec());
            EXPECT_NEAR(double(FactValue(path)), double(FactValue(encoded)), 3 * 1152.0);
        }
        EXPECT_EQ(ProbeValue(path, "duration_ts"), std::to_string(FactValue(path)));
        fs::remove(encoded);
        fs::remove(path);
    }
}

// A wanted format the compression layer cannot write: nothing is made, no file is left behind.
TEST_F(WaveStreamFactoryTest, UnconvertibleFormatLeavesNoFile)
{
    acm::FakeCodecRegistry registry;
    const acm::FormatRecord codec = [] {
        acm::WaveFormatFields f{0x11, 2, 44100, 44100, 2048, 4, 0};
        return f.Record({0xF9, 0x07});
    }();
    registry.suggest = [&](const acm::FormatRecord&, const acm::FormatRecord&, std::uint32_t) { return codec; };
    registry.converts = [](const acm::FormatRecord&, const acm::FormatRecord&) { return false; };
    TDSWaveStreamFactory factory(registry);
    factory.Format->SetFormatTag(0x11);
    const std::string path = File("never.wav");
    std::string why;
    EXPECT_EQ(factory.CreateWriteStream(path, *input, &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(path));

    // Opened but not prepared: the file the factory had made is removed again.
    registry.converts = nullptr;
    registry.script->prepareFails = true;
    EXPECT_EQ(factory.CreateWriteStream(path, *input, &why), nullptr);
    EXPECT_FALSE(fs::exists(path));
}

// A conversion that fails while the drain thread writes: the owner hears of it through the
// failure handler and the chain's finish, the drain thread does not end silently.
TEST_F(WaveStreamFactoryTest, FailingConversionReachesTheOwner)
{
    acm::FakeCodecRegistry registry;
    registry.script->failConversion = 3;
    TDSWaveStreamFactory factory(registry);
    factory.Format->Assign(TDSWaveFormat::CreatePCM16(44100, 1).get());
    factory.Buffered = true;
    std::atomic<int> failures{0};
    std::string message;
    factory.OnWriteFailure = [&](const std::string& text) {
        message = text;
        ++failures;
    };
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(File("fails.wav"), *input);
    ASSERT_NE(chain, nullptr);
    const std::vector<std::uint8_t> audio = Tone(44100, 2, 44100);
    std::int64_t taken = 0;
    for (std::size_t at = 0; at < audio.size(); at += 7000)
        taken += chain->Write(MemoryArea(audio.data() + at, std::min<std::size_t>(7000, audio.size() - at)));
    const TDSStatus status = chain->Finish();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(failures.load(), 1);
    EXPECT_NE(message.find("TDSThreadStream"), std::string::npos) << message;
    EXPECT_LE(taken, static_cast<std::int64_t>(audio.size()));
}

// A compressed file that is not cut short keeps every sample it was given: the codec pads its last
// block, so the data is whole blocks and nothing is cut at its end.
TEST_F(WaveStreamFactoryTest, ACompressedFileThatIsNotCutShortKeepsEverySampleItWasGiven)
{
    for (const BlockFormat& c : kBlockFormats) {
        SCOPED_TRACE(c.name);
        TDSWaveStreamFactory factory;
        factory.Format->SetFormatTag(c.tag).SetSamplesPerSec(22050).SetChannels(1);
        factory.Buffered = true;
        const std::string path = File("whole.wav");
        std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input);
        ASSERT_NE(chain, nullptr);
        WriteAll(*chain, Tone(3 * 44100 + 777, 2, 44100)); // no whole number of blocks
        ASSERT_TRUE(chain->Finish().ok());
        const std::uint32_t blockAlign = BlockAlignOf(path);
        ASSERT_GT(blockAlign, 0u);
        EXPECT_EQ(ChunkBytes(path, "data").size() % blockAlign, 0u);
        EXPECT_NEAR(double(FactValue(path)), (3 * 44100 + 777) / 2.0, 2.0); // the PCM step halves the rate
        fs::remove(path);
    }
}

// A compressed file cut short by a full disk: its data ends after its last whole block and its
// count is what those blocks hold, so that a reader decodes it to its end, no cut block and no
// count beyond the data.
TEST_F(WaveStreamFactoryTest, ACompressedFileCutShortByAFullDiskEndsOnAWholeBlockAndCountsWhatItHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the full disk is a small tmpfs, which only root may mount";
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    for (const BlockFormat& c : kBlockFormats) {
        SCOPED_TRACE(c.name);
        TDSWaveStreamFactory factory;
        factory.Format->SetFormatTag(c.tag).SetSamplesPerSec(22050).SetChannels(1);
        factory.Buffered = true; // as the HiFi recorder writes: the disk's refusal ends the chain's writes
        const std::string path = (disk / "cut.wav").string();
        std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(path, *input);
        ASSERT_NE(chain, nullptr);
        // Twenty seconds, far more than the disk holds, until the chain takes a buffer short.
        const std::vector<std::uint8_t> audio = Tone(44100 * 20, 2, 44100);
        for (std::size_t at = 0; at < audio.size(); at += 17640) {
            const std::size_t n = std::min<std::size_t>(17640, audio.size() - at);
            if (chain->Write(MemoryArea(audio.data() + at, n)) != static_cast<std::int64_t>(n))
                break;
        }
        chain->Finish();
        chain.reset();

        const std::uint32_t blockAlign = BlockAlignOf(path);
        ASSERT_GT(blockAlign, 0u);
        const std::size_t dataSize = ChunkBytes(path, "data").size();
        ASSERT_GT(dataSize, 0u);
        EXPECT_EQ(dataSize % blockAlign, 0u) << dataSize << " bytes of " << blockAlign << "-byte blocks";
        // What an independent reader decodes from the file: every sample the file counts, without a word.
        const std::string decode = "ffmpeg -nostdin -v error -i " + sorvane::testing::ShellQuoted(path) + " -f s16le -ac 1 -";
        const sorvane::testing::ToolRun decoded = sorvane::testing::RunTool(decode + " 2>&1 >/dev/null");
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.output, "");
        const std::string samples = sorvane::testing::ToolOutput(decode + " 2>/dev/null | wc -c");
        EXPECT_EQ(std::to_string(FactValue(path) * 2), samples);
        fs::remove(path);
    }
}

TEST_F(WaveStreamFactoryTest, SecondChainIsIndependent)
{
    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(0x07);
    std::unique_ptr<TDSStream> first = factory.CreateWriteStream(File("1.wav"), *input);
    std::unique_ptr<TDSStream> second = factory.CreateWriteStream(File("2.wav"), *input);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    WriteAll(*first, Tone(4410, 2, 44100));
    first.reset(); // freeing finishes the file
    WriteAll(*second, Tone(8820, 2, 44100));
    ASSERT_TRUE(second->Finish().ok());
    EXPECT_EQ(FactValue(File("1.wav")), 4410);
    EXPECT_EQ(FactValue(File("2.wav")), 8820);
    EXPECT_EQ(ProbeValue(File("1.wav"), "codec_tag"), "0x0007");
}

} // namespace
