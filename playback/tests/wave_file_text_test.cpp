// The description of a WAV file's "fmt " chunk that the player shows for an open HiFi recording,
// on hand-made files: chunk sizes as their headers give them, cut-off recordings, damaged sizes.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "streams/WaveUtilsKVR.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, the order RIFF numbers have in the file.
void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// The header's size is given apart from the body, so a case can claim a size its bytes don't have.
// The pad byte follows the real body length, which keeps the next chunk on an even offset.
void Chunk(Bytes& b, const char* id, std::uint32_t size, const Bytes& body)
{
    b.insert(b.end(), id, id + 4);
    Put32(b, size);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
}
// The fields fill 16 bytes. The resize then adds zeros for the longer forms (18 or 20), or cuts
// the chunk: at 12 the block size and sample width are gone. Those two are written as for 16-bit
// PCM whatever the tag, so only tag, channels, rate and average differ between cases.
Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t avg, std::size_t size = 16)
{
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, avg);
    Put16(f, channels * 2u);
    Put16(f, 16);
    f.resize(size, 0);
    return f;
}
// RIFF "WAVE" around the given chunks; riffSize 0 as a cut-off recording leaves it.
Bytes Wave(const Bytes& chunks, bool cutOff = false)
{
    // The RIFF size counts what follows it: 4 bytes for WAVE plus the chunks. A 16-byte fmt with
    // the 4-byte data chunk makes 24 + 12 = 36, so 40 is stored in a file of 48 bytes.
    Bytes b{'R', 'I', 'F', 'F'};
    Put32(b, cutOff ? 0 : static_cast<std::uint32_t>(4 + chunks.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
// fmtSize only reaches the chunk's header; the body keeps the length of fmt.
Bytes FmtAndData(const Bytes& fmt, std::uint32_t fmtSize)
{
    Bytes c;
    Chunk(c, "fmt ", fmtSize, fmt);
    Chunk(c, "data", 4, {0, 0, 0, 0});
    return c;
}

struct TextCase {
    const char* name;
    Bytes file;
    const char* text;
};
// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// contents.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class WaveText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WaveText, DescribesTheFmtChunkOrNothing)
{
    playtest::TempFolder folder;
    const std::string path = folder.file("file.wav");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is described.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(GetParam().file.data()), static_cast<std::streamsize>(GetParam().file.size()));
    EXPECT_EQ(WaveFileDescription(path), GetParam().text);
}

// The kb/s figure is the average bytes per second * 8 / 1000 without decimals: 176400 gives 1411
// and 1625 gives 13. Figures under three digits are padded to three, hence the two spaces before
// 13kb/s and 64kb/s.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveText,
    ::testing::Values(
        TextCase{"pcm_16_byte_fmt", Wave(FmtAndData(Fmt(1, 1, 8000, 16000), 16)), "PCM 8000Hz Mono 128kb/s"},
        TextCase{"pcm_18_byte_fmt", Wave(FmtAndData(Fmt(1, 2, 44100, 176400, 18), 18)), "PCM 44100Hz Stereo 1411kb/s"},
        TextCase{"gsm", Wave(FmtAndData(Fmt(0x31, 1, 8000, 1625, 20), 20)), "GSM 6.10 8000Hz Mono  13kb/s"},
        // A cut-off recording (RIFF size 0) behind an odd-sized chunk with its pad byte.
        TextCase{"cut_off_after_odd_chunk",
                 [] {
                     Bytes c;
                     // The three bytes and their pad put the fmt chunk at offset 24; a reader
                     // going by the size alone would look at 23.
                     Chunk(c, "LIST", 3, {'a', 'b', 'c'});
                     const Bytes rest = FmtAndData(Fmt(7, 1, 8000, 8000, 18), 18);
                     c.insert(c.end(), rest.begin(), rest.end());
                     return Wave(c, true);
                 }(),
                 "CCITT u-Law 8000Hz Mono  64kb/s"},
        // A damaged size claiming nearly 4 GB gives nothing (and asks for no such buffer).
        TextCase{"fmt_size_past_the_file", Wave(FmtAndData(Fmt(1, 1, 8000, 16000), 0xFFFFFFF0u)), ""},
        TextCase{"fmt_shorter_than_16", Wave(FmtAndData(Fmt(1, 1, 8000, 16000, 12), 12)), ""},
        TextCase{"average_of_zero", Wave(FmtAndData(Fmt(0x31, 1, 8000, 0, 20), 20)), ""},
        TextCase{"no_fmt_chunk",
                 [] {
                     Bytes c;
                     Chunk(c, "data", 4, {0, 0, 0, 0});
                     return Wave(c);
                 }(),
                 ""},
        TextCase{"text_file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveTextFile, AFileThatIsNotThereGivesNothing)
{
    // The folder is new and empty, so the name cannot exist in it.
    playtest::TempFolder folder;
    EXPECT_EQ(WaveFileDescription(folder.file("missing.wav")), "");
}

} // namespace
