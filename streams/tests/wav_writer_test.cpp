/*
 * Checks the WAV writer byte by byte, by its failures and through outside programs. The helpers
 * build known audio and the header expected for it; tests on the file fixture write through
 * CreateFile into a folder of their own, while those on a memory stream use CreateOnStream with a
 * capacity that cuts the output short at a chosen byte. Final sizes are in place only once the
 * writer finishes, so a finished file is read after Finish or the writer's destruction. Checks
 * with ffprobe, soxi and mediainfo depend on these being installed. The last part kills a forked
 * writer and measures what is still readable.
 */
#include "streams/UDSMemory.h"
#include "streams/UDSWaveStream.h"
#include "support/MemoryDSStream.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::RunTool;
using sorvane::testing::TMemoryDSStream;
using sorvane::testing::ToolRun;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian pieces to spell out the expected files byte by byte.
void Append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}
void Append16(Bytes& out, std::uint16_t v)
{
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}
void Append32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Audio(std::size_t n)
{
    // Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on. As 7 is odd, 256 bytes pass before the
    // pattern repeats, so a lost, doubled or shifted byte shows in the comparisons.
    Bytes audio(n);
    for (std::size_t i = 0; i < n; ++i)
        audio[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return audio;
}

// An MPEG Layer-3 style record: 18 bytes and `extra` extra bytes.
std::unique_ptr<TDSWaveFormat> CodecFormat(std::uint16_t extra)
{
    Bytes record;
    Append16(record, 0x55);
    Append16(record, 2);
    Append32(record, 44100);
    Append32(record, 16000);
    Append16(record, 1);
    Append16(record, 0);
    // The last field counts the bytes that follow, so it has to agree with the loop below; extra =
    // 3 gives 18 + 3 = 21 bytes ending in A0 A1 A2.
    Append16(record, extra);
    for (std::uint16_t i = 0; i < extra; ++i)
        record.push_back(static_cast<std::uint8_t>(0xA0 + i));
    TMemoryStream blob(record);
    return TDSWaveFormat::ReadFrom(blob, static_cast<std::int32_t>(record.size()));
}

class WavWriterTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // The folder is new for each test, which matters as CreateFile refuses a name that exists.
        char pattern[] = "/tmp/sorvane-wav-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string File(const std::string& name) const { return (dir / name).string(); }

    // Writes `audio` in pieces of at most 4096 bytes and finishes the file.
    void WriteWav(const std::string& path, const TDSWaveStreamFormat& format, const Bytes& audio)
    {
        auto writer = TDSMMIOWaveStream::CreateFile(path, format);
        ASSERT_NE(writer, nullptr);
        // Empty audio skips the loop and leaves a bare header. With 10000 bytes the pieces would
        // be 4096, 4096 and 1808.
        for (std::size_t at = 0; at < audio.size(); at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, audio.size() - at);
            ASSERT_EQ(writer->Write(MemoryArea(audio.data() + at, n)), static_cast<std::int64_t>(n));
        }
        EXPECT_EQ(writer->GetPosition(), static_cast<std::int64_t>(audio.size()));
        TDSStatus status = writer->Finish();
        ASSERT_TRUE(status.ok()) << status.message();
    }
};

void ExpectSoxSees(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::size_t samples)
{
    // The output holds standard error as well and is compared whole, so a warning from soxi fails
    // the check as much as a wrong number does.
    EXPECT_EQ(RunTool("soxi -r '" + path + "'").output, std::to_string(rate) + "\n") << path;
    EXPECT_EQ(RunTool("soxi -c '" + path + "'").output, std::to_string(channels) + "\n") << path;
    EXPECT_EQ(RunTool("soxi -s '" + path + "'").output, std::to_string(samples) + "\n") << path;
}

bool ReadersInstalled()
{
    // command -v succeeds only for a program the shell can find, and && needs both; otherwise the
    // callers skip the outside readers and keep their byte comparisons.
    return RunTool("command -v ffprobe && command -v soxi").status == 0;
}

void ExpectFfprobeSees(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::size_t samples)
{
    const ToolRun probe = RunTool("ffprobe -v error -count_packets -show_entries "
                                  "stream=sample_rate,channels,duration_ts -of default=noprint_wrappers=1 '" +
                                  path + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("sample_rate=" + std::to_string(rate)), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("channels=" + std::to_string(channels)), std::string::npos) << probe.output;
    // An empty data chunk has no duration to report.
    const std::string duration = samples > 0 ? std::to_string(samples) : std::string("N/A");
    EXPECT_NE(probe.output.find("duration_ts=" + duration), std::string::npos) << probe.output;
}

Bytes PcmHeader(std::uint32_t riffSize, std::uint32_t dataSize)
{
    // 46 bytes: 12 for RIFF and WAVE, 8 + 18 for the fmt chunk and 8 for the data chunk header.
    // riffSize counts all that follows its own field, so it is 38 plus the padded audio; the byte
    // rate is 44100 * 4 = 176400.
    Bytes h;
    Append(h, "RIFF");
    Append32(h, riffSize);
    Append(h, "WAVEfmt ");
    Append32(h, 18);
    Append16(h, 1);
    Append16(h, 2);
    Append32(h, 44100);
    Append32(h, 176400);
    Append16(h, 4);
    Append16(h, 16);
    Append16(h, 0);
    Append(h, "data");
    Append32(h, dataSize);
    return h;
}

} // namespace

TEST(WaveStreamFormat, CreationNeedsACompleteFormat)
{
    EXPECT_THROW(TDSWaveStreamFormat::CreateFromFormat(nullptr), std::runtime_error);
    TDSWaveFormat partial;
    partial.SetFormatTag(2).SetChannels(1).SetSamplesPerSec(8000).SetBitsPerSample(4);
    EXPECT_THROW(TDSWaveStreamFormat::CreateFromFormat(&partial), std::runtime_error);

    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2); // completed on the copy
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    EXPECT_TRUE(format->GetWaveFormat().IsComplete());
    EXPECT_FALSE(format->GetFact().IsSet());

    TDSWaveFact fact(1234);
    auto withFact = TDSWaveStreamFormat::CreateFromFormatAndFact(pcm.get(), &fact);
    EXPECT_EQ(withFact->GetFact().Value, 1234u);
}

TEST(WaveStreamFormat, AssignCopiesBetweenTheFormatClasses)
{
    auto pcm = TDSWaveFormat::CreatePCM16(22050, 1);
    TDSWaveFact fact(77);
    auto source = TDSWaveStreamFormat::CreateFromFormatAndFact(pcm.get(), &fact);

    TDSWaveStreamFormat copy;
    copy.Assign(source.get());
    EXPECT_TRUE(copy.GetWaveFormat().IsEqual(source->GetWaveFormat()));
    EXPECT_EQ(copy.GetFact().Value, 77u);

    copy.Assign(pcm.get()); // a plain format clears the fact
    EXPECT_FALSE(copy.GetFact().IsSet());
    TDSWaveFormat partial;
    partial.SetFormatTag(1);
    // A refused Assign must leave the target as it was: the complete format taken over before has
    // to be there still.
    EXPECT_THROW(copy.Assign(&partial), std::runtime_error);
    EXPECT_TRUE(copy.GetWaveFormat().IsComplete());

    // A stream's format given to a plain wave format: only the wave format is copied.
    TDSWaveFormat plain;
    plain.Assign(source.get());
    EXPECT_TRUE(plain.IsEqual(source->GetWaveFormat()));
    EXPECT_THROW(fact.Assign(source.get()), std::runtime_error);

    std::unique_ptr<TDSPersistent> clone = source->Clone();
    auto* cloned = dynamic_cast<TDSWaveStreamFormat*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->GetFact().Value, 77u);
}

TEST_F(WavWriterTest, GoldenBytesOfPcmFiles)
{
    struct Case {
        const char* name;
        std::size_t audioBytes;
        std::uint32_t riffSize;
        std::size_t fileLength;
    };
    // The RIFF size is 38 plus the audio rounded up to an even length: 999 bytes and a pad byte
    // give the same 1038 as 1000, while the data size stays 999. The file is 8 bytes longer, for
    // the RIFF tag and the size field itself.
    const Case cases[] = {
        {"even.wav", 1000, 1038, 1046},
        {"odd.wav", 999, 1038, 1046}, // a zero pad byte after the audio
        {"empty.wav", 0, 38, 46},
    };
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    for (const Case& c : cases) {
        const Bytes audio = Audio(c.audioBytes);
        WriteWav(File(c.name), *format, audio);
        Bytes expected = PcmHeader(c.riffSize, static_cast<std::uint32_t>(c.audioBytes));
        expected.insert(expected.end(), audio.begin(), audio.end());
        if (c.audioBytes % 2)
            expected.push_back(0);
        EXPECT_EQ(expected.size(), c.fileLength) << c.name;
        EXPECT_EQ(FileBytes(File(c.name)), expected) << c.name;
        // The same files as independent readers see them: whole 4-byte frames, the pad byte and a
        // trailing partial frame not counted as audio.
        if (ReadersInstalled()) {
            ExpectFfprobeSees(File(c.name), 44100, 2, c.audioBytes / 4);
            ExpectSoxSees(File(c.name), 44100, 2, c.audioBytes / 4);
        }
    }
}

TEST_F(WavWriterTest, GoldenBytesOfAFormatWithExtraBytesAndAFact)
{
    auto codec = CodecFormat(3); // a 21-byte record: odd, padded
    ASSERT_NE(codec, nullptr);
    // The fact claims one second at 44100 Hz, far more than ten bytes of audio would suggest, so
    // the duration ffprobe reports below shows that it read the fact chunk.
    TDSWaveFact fact(44100);
    auto format = TDSWaveStreamFormat::CreateFromFormatAndFact(codec.get(), &fact);
    const Bytes audio = Audio(10);
    WriteWav(File("codec.wav"), *format, audio);

    Bytes expected;
    Append(expected, "RIFF");
    // 4 for WAVE, then each chunk with its 8-byte header: 22 for the padded format record, 4 for
    // the fact and 10 for the audio, 64 together.
    Append32(expected, 4 + (8 + 22) + (8 + 4) + (8 + 10));
    Append(expected, "WAVEfmt ");
    Append32(expected, 21);
    Append16(expected, 0x55);
    Append16(expected, 2);
    Append32(expected, 44100);
    Append32(expected, 16000);
    Append16(expected, 1);
    Append16(expected, 0);
    Append16(expected, 3);
    // The closing zero is the pad byte of the fmt chunk, whose size field still says 21; without
    // it the fact chunk would start at an odd offset, 41.
    expected.insert(expected.end(), {0xA0, 0xA1, 0xA2, 0x00});
    Append(expected, "fact");
    Append32(expected, 4);
    Append32(expected, 44100);
    Append(expected, "data");
    Append32(expected, 10);
    expected.insert(expected.end(), audio.begin(), audio.end());
    EXPECT_EQ(FileBytes(File("codec.wav")), expected);

    // ffprobe finds the format past the padded odd "fmt " chunk, and its length in the "fact" chunk
    // (sox reads no MPEG audio from WAV files; the IMA ADPCM read-back below covers it).
    if (ReadersInstalled()) {
        const ToolRun probe = RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                                      "-of default=noprint_wrappers=1 '" + File("codec.wav") + "'");
        for (const char* field : {"codec_name=mp3\n", "sample_rate=44100\n", "channels=2\n", "duration_ts=44100"})
            EXPECT_NE(probe.output.find(field), std::string::npos) << field << " in " << probe.output;
    }
}

TEST_F(WavWriterTest, SizesStayZeroUntilTheWriterIsFinished)
{
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    auto writer = TDSMMIOWaveStream::CreateFile(File("live.wav"), *format);
    ASSERT_NE(writer, nullptr);
    Bytes audio = Audio(400);
    ASSERT_EQ(writer->Write(MemoryArea(audio.data(), audio.size())), 400);
    // Read while the writer is still open: Write must have put all 46 + 400 bytes in the file by
    // now, with both size fields still zero.
    Bytes live = FileBytes(File("live.wav"));
    ASSERT_EQ(live.size(), 446u);
    EXPECT_EQ(Bytes(live.begin(), live.begin() + 46), PcmHeader(0, 0));

    // Another program cannot open the file being written, and cannot wipe it.
    EXPECT_EQ(TDSMMIOWaveStream::CreateFile(File("live.wav"), *format), nullptr);
    EXPECT_EQ(FileBytes(File("live.wav")).size(), 446u);

    // The GetFormat of the writer is its own copy.
    auto* own = dynamic_cast<TDSWaveStreamFormat*>(writer->GetFormat());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, format.get());
    EXPECT_TRUE(own->GetWaveFormat().IsEqual(format->GetWaveFormat()));

    // Reading back through the writer moves inside the data only and does not change the sizes.
    ASSERT_TRUE(writer->Seek(SeekFromBegin(100)));
    Bytes back(10);
    EXPECT_THROW(writer->Read(MemoryArea(back.data(), 10)), std::runtime_error); // open for writing only
    writer.reset();                                             // finished by its destructor
    EXPECT_EQ(FileBytes(File("live.wav")), [&] {
        Bytes expected = PcmHeader(438, 400);
        expected.insert(expected.end(), audio.begin(), audio.end());
        return expected;
    }());
}

TEST_F(WavWriterTest, AnExistingFileIsRefusedUntouchedAndAMissingFolderGivesNil)
{
    // A finished recording whose name comes round again (the clock set back) is never written over.
    {
        std::ofstream(File("old.wav")) << std::string(4096, 'x');
    }
    auto pcm = TDSWaveFormat::CreatePCM16(8000, 1);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    std::string why;
    EXPECT_EQ(TDSMMIOWaveStream::CreateFile(File("old.wav"), *format, &why), nullptr);
    EXPECT_NE(why.find("exists already"), std::string::npos) << why;
    std::ifstream old(File("old.wav"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), std::string(4096, 'x'));

    EXPECT_EQ(TDSMMIOWaveStream::CreateFile(File("gone/x.wav"), *format, &why), nullptr);
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(WavWriterOnStream, HeaderStepsThatFailGiveNilWithTheRiffSizePatched)
{
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    struct Case {
        const char* what;
        std::uint64_t capacity;
        std::uint32_t riffSize; // what the patched RIFF size says afterwards
    };
    // In each case the patched size is the capacity less the 8 bytes before WAVE: 12 - 8 = 4, 30 -
    // 8 = 22, 38 - 8 = 30. The header steps end at bytes 12, 20, 38 and 46, so 30 cuts the format
    // record after 10 of its 18 bytes.
    const Case cases[] = {
        {"no room for the fmt chunk header", 12, 4},
        {"fmt payload cut short", 30, 4 + 18},
        {"no room for the data chunk header", 38, 4 + 8 + 18},
    };
    for (const Case& c : cases) {
        TMemoryDSStream disk;
        disk.capacity = c.capacity;
        std::string why;
        EXPECT_EQ(TDSMMIOWaveStream::CreateOnStream(disk, *format, &why), nullptr) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        ASSERT_GE(disk.bytes.size(), 8u) << c.what;
        const std::uint32_t riffSize = disk.bytes[4] | (disk.bytes[5] << 8);
        EXPECT_EQ(riffSize, c.riffSize) << c.what << " (" << why << ")";
    }

    TMemoryDSStream tiny;
    tiny.capacity = 4; // not even the RIFF header fits: raises
    EXPECT_THROW(TDSMMIOWaveStream::CreateOnStream(tiny, *format), std::runtime_error);

    TDSWaveFormat partial;
    partial.SetFormatTag(1);
    auto incomplete = std::make_unique<TDSWaveStreamFormat>();
    // Goes to the inner wave format directly, since Assign on the stream format itself raises for
    // an incomplete one, as tested above.
    incomplete->GetWaveFormat().Assign(partial);
    TMemoryDSStream untouched;
    EXPECT_THROW(TDSMMIOWaveStream::CreateOnStream(untouched, *incomplete), std::runtime_error);
    // The format has to be checked before the first write, so the refused stream holds not even a
    // RIFF tag.
    EXPECT_TRUE(untouched.bytes.empty());
}

TEST(WavWriterOnStream, AFullDiskWhileTheSizesAreWrittenIsAFailure)
{
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    // Declared before the writer and so destroyed after it: the writer works on this stream to the
    // end of its life.
    TMemoryDSStream disk;
    auto writer = TDSMMIOWaveStream::CreateOnStream(disk, *format);
    ASSERT_NE(writer, nullptr);
    Bytes audio = Audio(999);
    ASSERT_EQ(writer->Write(MemoryArea(audio.data(), audio.size())), 999);
    // 46 + 999 = 1045 bytes are there, and writing over them still works; only byte 1046, the pad,
    // is refused.
    disk.capacity = disk.bytes.size(); // the pad byte no longer fits
    const TDSStatus status = writer->Finish();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("padding"), std::string::npos) << status.message();
    // Both sizes are still written over the bytes that are there.
    ASSERT_EQ(disk.bytes.size(), 1045u);
    // 1045 - 8 = 1037, one less than a padded file would say, as the pad byte isn't there. The
    // data size sits at offset 42, in the last four bytes of the 46-byte header.
    EXPECT_EQ(disk.bytes[4] | (disk.bytes[5] << 8), 1037);
    EXPECT_EQ(disk.bytes[42] | (disk.bytes[43] << 8), 999);
}

TEST_F(WavWriterTest, IndependentReadersAgreeOnRateChannelsAndSamples)
{
    if (RunTool("command -v ffprobe && command -v soxi").status != 0)
        GTEST_SKIP() << "ffprobe or soxi missing";
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint16_t channels;
        std::size_t frames;
    };
    const Case cases[] = {
        {"stereo16.wav", 44100, 16, 2, 44100},
        {"mono8.wav", 11025, 8, 1, 1001}, // odd data size: padded
        {"mono16.wav", 22050, 16, 1, 333},
    };
    for (const Case& c : cases) {
        auto pcm = TDSWaveFormat::CreatePCM(c.rate, c.bits, c.channels);
        auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
        const std::string path = File(c.name);
        // Frames times channels times bytes a sample: 44100 * 2 * 16 / 8 = 176400 bytes for the
        // first case, 1001 for the second and 666 for the third.
        WriteWav(path, *format, Audio(c.frames * c.channels * c.bits / 8));

        const ToolRun probe = RunTool("ffprobe -v error -count_packets -show_entries "
                                  "stream=sample_rate,channels,duration_ts -of default=noprint_wrappers=1 '" +
                                  path + "'");
        ASSERT_EQ(probe.status, 0) << probe.output;
        EXPECT_NE(probe.output.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("duration_ts=" + std::to_string(c.frames)), std::string::npos) << probe.output;

        ExpectSoxSees(path, c.rate, c.channels, c.frames);
    }

    // A format with extra bytes and a fact chunk: IMA ADPCM, 256-byte blocks of 505 samples each,
    // ten silent blocks.
    Bytes record;
    // The numbers hang together: a 256-byte block has 4 header bytes that carry one sample and 252
    // bytes of two samples each, 505 in all; 8000 * 256 / 505 gives 4055 bytes a second. The last
    // two fields are the count of extra bytes, 2, and the 505 itself, which makes 20 bytes to
    // read.
    Append16(record, 0x11);
    Append16(record, 1);
    Append32(record, 8000);
    Append32(record, 4055);
    Append16(record, 256);
    Append16(record, 4);
    Append16(record, 2);
    Append16(record, 505);
    TMemoryStream blob(record);
    auto ima = TDSWaveFormat::ReadFrom(blob, 20);
    ASSERT_NE(ima, nullptr);
    TDSWaveFact fact(5050);
    auto format = TDSWaveStreamFormat::CreateFromFormatAndFact(ima.get(), &fact);
    const std::string path = File("ima.wav");
    WriteWav(path, *format, Bytes(2560, 0));
    const ToolRun probe = RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                                  "-of default=noprint_wrappers=1 '" + path + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.output, "codec_name=adpcm_ima_wav\nsample_rate=8000\nchannels=1\nduration_ts=5050\n");
    ExpectSoxSees(path, 8000, 1, 5050);
}

namespace {

// Reads a duration in seconds from a reader's output; -1 when there is none.
double SecondsFrom(const ToolRun& run)
{
    try {
        // stod reads the leading number and ignores the line end; text such as N/A makes it throw.
        // The -1 lies below the lower bound in every case, so a reader without an answer fails the
        // test.
        return run.status == 0 ? std::stod(run.output) : -1.0;
    } catch (const std::exception&) {
        return -1.0;
    }
}

struct CutCase {
    const char* name;
    std::uint64_t cutAfterSeconds; // of audio on disk when the writer is killed
};

// GoogleTest finds this by the argument's type and prints the case name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class CutRecording : public WavWriterTest, public ::testing::WithParamInterface<CutCase> {};

} // namespace

// A recording killed without warning (SIGKILL) in the middle of an hour still reads in every
// independent reader with the audio that was on disk, less at most the interval of the header
// updates.
TEST_P(CutRecording, AWavFileKilledMidHourReadsWithItsDuration)
{
    if (RunTool("command -v ffprobe && command -v soxi && command -v mediainfo").status != 0)
        GTEST_SKIP() << "ffprobe, soxi or mediainfo missing";
    constexpr std::uint64_t kBytesPerSecond = 176400;
    const std::string path = File("cut.wav");
    // The child leaves through _exit alone, so neither the writer's destructor nor the test
    // framework's own exit work runs in it. Its codes tell the steps apart: 2 for no writer, 3 for
    // a short write, 0 for the full hour.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An hour of 44.1 kHz stereo in 100 ms buffers, as fast as the disk takes it.
        auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
        auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
        auto writer = TDSMMIOWaveStream::CreateFile(path, *format);
        if (!writer)
            ::_exit(2);
        Bytes buffer = Audio(kBytesPerSecond / 10);
        for (int i = 0; i < 36000; ++i)
            if (writer->Write(MemoryArea(buffer.data(), buffer.size())) != static_cast<std::int64_t>(buffer.size()))
                ::_exit(3);
        ::_exit(0);
    }
    // The 46 header bytes and the audio: for 150 seconds 46 + 150 * 176400 = 26460046 bytes.
    const std::uint64_t cutAt = 46 + GetParam().cutAfterSeconds * kBytesPerSecond;
    int status = 0;
    bool ended = false;
    std::error_code error;
    // While the file isn't there yet, file_size returns its largest value, which is not below
    // cutAt; the error set by that same call, read second, keeps the loop waiting.
    while (fs::file_size(path, error) < cutAt || error) {
        // Without this check a child that stopped early would leave the loop waiting for a size
        // that never comes. A child found here is already reaped, so the waitpid after the kill is
        // skipped.
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        ::usleep(500);
    }
    ::kill(child, SIGKILL);
    if (!ended)
        ::waitpid(child, &status, 0);
    ASSERT_FALSE(ended) << "the writer ended before it was cut, status " << status;

    // Measured only after the child is reaped, so the file no longer grows. The integer division
    // drops a frame cut in half by the kill.
    const double onDisk = static_cast<double>((fs::file_size(path) - 46) / 4) / 44100.0;
    const double ffprobe =
        SecondsFrom(RunTool("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    const double sox = SecondsFrom(RunTool("soxi -D '" + path + "'"));
    // mediainfo gives milliseconds, the other two seconds.
    const double mediainfo =
        SecondsFrom(RunTool("mediainfo --Inform='General;%Duration%' '" + path + "'")) / 1000.0;
    // The upper bound leaves 10 ms for the readers' rounding, the lower one 10 seconds for audio
    // written since the sizes in the header were last updated.
    for (const auto& [reader, seconds] : {std::pair{"ffprobe", ffprobe}, {"sox", sox}, {"mediainfo", mediainfo}}) {
        EXPECT_LE(seconds, onDisk + 0.01) << reader << " claims more than is on disk";
        EXPECT_GE(seconds, onDisk - 10.0) << reader << " reads " << seconds << " s of " << onDisk << " s";
    }
}

// Cuts at 150, 1290 and 2470 seconds all lie well inside the 3600 the child would write, so it
// should still be busy when the size is reached.
INSTANTIATE_TEST_SUITE_P(ThreeMoments, CutRecording,
                         ::testing::Values(CutCase{"after2min", 150}, CutCase{"after21min", 1290},
                                           CutCase{"after41min", 2470}),
                         [](const auto& info) { return std::string(info.param.name); });
