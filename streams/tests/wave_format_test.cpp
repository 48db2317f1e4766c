/*
 * Checks how a wave format is built, completed, compared, copied, loaded from a stream and written
 * back, and then the small classes around it: the fact value, the format list and the standard
 * codec sizes. Most tests hand bytes built in memory to ReadFrom through a TMemoryStream and look
 * at the result through the getters. The flags in Valid link the steps: setters leave the basic
 * fields valid, completing a PCM format adds the derived ones, and a later setter drops those
 * again. The last test takes its records from files made by ffmpeg and sox, and is skipped when
 * either tool is missing.
 */
#include "streams/DSClassesStream.h"
#include "streams/UDSACM.h"
#include "streams/UDSWaveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <stdexcept>
#include <vector>

using namespace sorvane;

namespace {

// A record of the given tag with `extra` extra bytes 1, 2, 3 ...; fields as a codec would give.
std::vector<std::uint8_t> Record(std::uint16_t tag, std::uint16_t extra)
{
    // The zero fill matters: put16 writes only the low halves of the four-byte rate and average
    // bytes, so bytes 6, 7, 10 and 11 must already be 0.
    std::vector<std::uint8_t> bytes(18 + extra, 0);
    auto put16 = [&](int at, std::uint16_t v) { bytes[at] = v & 0xFF; bytes[at + 1] = v >> 8; };
    put16(0, tag);
    put16(2, 1);
    put16(4, 8000); // rate 8000
    put16(8, 4055); // average bytes
    put16(12, 256);
    put16(14, 4);
    put16(16, extra);
    for (int i = 0; i < extra; ++i)
        bytes[18 + i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

} // namespace

// One PCM format with the values expected from it. For 44100 Hz, 16 bits and 2 channels, a block
// is 2 x 2 = 4 bytes, a second 44100 x 4 = 176400 and three seconds 529200.
struct PcmCase {
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint16_t blockAlign;
    std::uint32_t avgBytes;
    std::uint64_t bytesFor3s;
};

class PcmCompletion : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmCompletion, DerivesBlockAlignAverageBytesAndDurations)
{
    const PcmCase& c = GetParam();
    auto format = TDSWaveFormat::CreatePCM(c.rate, c.bits, c.channels);
    // Valid has to be read before IsComplete, because that call fills in the derived fields and
    // raises the flags to wfAllFields.
    EXPECT_EQ(format->Valid, wfBasicFields);
    ASSERT_TRUE(format->IsComplete());
    EXPECT_EQ(format->Valid, wfAllFields);
    EXPECT_EQ(format->BlockAlign(), c.blockAlign);
    EXPECT_EQ(format->AvgBytesPerSec(), c.avgBytes);
    EXPECT_EQ(format->ExtraSize(), 0);
    EXPECT_EQ(format->Size(), 18);
    EXPECT_EQ(format->BytesForMilliseconds(3000), c.bytesFor3s);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmCompletion,
                         ::testing::Values(PcmCase{44100, 16, 2, 4, 176400, 529200},
                                           PcmCase{22050, 16, 1, 2, 44100, 132300},
                                           PcmCase{11025, 8, 2, 2, 22050, 66150},
                                           // 12-bit samples count as one byte each
                                           PcmCase{8000, 12, 2, 2, 16000, 48000}));

TEST(WaveFormat, DefaultIs22050Hz16BitMono)
{
    auto format = TDSWaveFormat::CreateDefault();
    EXPECT_EQ(format->FormatTag(), 1);
    EXPECT_EQ(format->SamplesPerSec(), 22050u);
    EXPECT_EQ(format->BitsPerSample(), 16);
    EXPECT_EQ(format->Channels(), 1);
}

TEST(WaveFormat, BytesForMillisecondsDoesNotWrapPast32Bits)
{
    // One hour of 192 kHz 32-bit 8-channel audio: 3,600,000 ms x 6,144,000 bytes/s is far past 2^32.
    auto format = TDSWaveFormat::CreatePCM(192000, 32, 8);
    // The result is 22,118,400,000 bytes, itself beyond 32 bits, so both the product and the
    // return value need 64. The ull suffixes keep the expected value from wrapping too.
    EXPECT_EQ(format->BytesForMilliseconds(3600000), 3600ull * 6144000ull);
}

TEST(WaveFormat, UnsetFieldsAndIncompleteFormatsRaise)
{
    TDSWaveFormat empty;
    EXPECT_FALSE(empty.IsSet());
    EXPECT_FALSE(empty.HasFormatTag());
    EXPECT_THROW(empty.FormatTag(), std::runtime_error);
    EXPECT_THROW(empty.Channels(), std::runtime_error);
    EXPECT_THROW(empty.SamplesPerSec(), std::runtime_error);
    EXPECT_THROW(empty.BitsPerSample(), std::runtime_error);
    EXPECT_THROW(empty.Size(), std::runtime_error);

    // All basic fields but a non-PCM tag: never completed here.
    TDSWaveFormat adpcm;
    adpcm.SetFormatTag(2).SetChannels(1).SetSamplesPerSec(8000).SetBitsPerSample(4);
    EXPECT_FALSE(adpcm.IsComplete());
    EXPECT_THROW(adpcm.AvgBytesPerSec(), std::runtime_error);
    EXPECT_THROW(adpcm.BlockAlign(), std::runtime_error);
    EXPECT_THROW(adpcm.ExtraSize(), std::runtime_error);
    EXPECT_THROW(adpcm.BytesForMilliseconds(1000), std::runtime_error);
    // The refusal comes before the first byte is written, so a caller that catches the exception
    // has no partial record in its stream.
    TMemoryStream sink;
    EXPECT_THROW(adpcm.WriteTo(sink), std::runtime_error);
    EXPECT_TRUE(sink.Bytes().empty());
}

TEST(WaveFormat, SettersReturnTheFormatAndDropDerivedFields)
{
    auto format = TDSWaveFormat::CreatePCM16(44100, 2);
    // Reading the average here makes the format derive its fields first. Without that, the next
    // setter would have nothing to drop and a stale 176400 could not show up.
    ASSERT_EQ(format->AvgBytesPerSec(), 176400u);
    TDSWaveFormat& same = format->SetSamplesPerSec(8000);
    EXPECT_EQ(&same, format.get());
    EXPECT_EQ(format->Valid, wfBasicFields);
    // Derived anew from the changed rate: 8000 x 4 bytes per block. With one channel of 8 bits a
    // block is 1 byte, which gives the 8000 expected below.
    EXPECT_EQ(format->AvgBytesPerSec(), 32000u);
    EXPECT_EQ(&format->SetFormatTag(1), format.get());
    EXPECT_EQ(&format->SetChannels(1), format.get());
    EXPECT_EQ(&format->SetBitsPerSample(8), format.get());
    EXPECT_EQ(format->AvgBytesPerSec(), 8000u);
}

TEST(WaveFormat, BufferSizesGrowOnlyAndStartZeroed)
{
    // A request below the 18 bytes of a bare record is raised to 18, so the fixed fields have room
    // whatever size is asked for.
    TDSWaveFormat small(5);
    EXPECT_EQ(small.BufferSize(), 18);
    TDSWaveFormat large(300);
    EXPECT_EQ(large.BufferSize(), 300);
    // Smaller and negative requests are ignored; they neither shrink the buffer nor raise.
    large.Reserve(10);
    large.Reserve(-1);
    EXPECT_EQ(large.BufferSize(), 300);
    for (int i = 0; i < large.BufferSize(); ++i)
        ASSERT_EQ(large.Data()[i], 0) << i;

    // The tag is set before the buffer grows from 18 to 40 bytes, to show that growing keeps the
    // old contents and zeroes the new tail up to byte 39.
    small.SetFormatTag(0x55);
    small.Reserve(40);
    EXPECT_EQ(small.BufferSize(), 40);
    EXPECT_EQ(small.FormatTag(), 0x55);
    EXPECT_EQ(small.Data()[39], 0);

    EXPECT_EQ(TDSWaveFormat::CreateMax()->BufferSize(), HDSACM::MaxFormatSize());
}

TEST(WaveFormat, AssignNilClearsFlagsAndKeepsTheBuffer)
{
    auto format = TDSWaveFormat::CreatePCM16(44100, 2);
    format->Reserve(64);
    format->Assign(nullptr);
    EXPECT_FALSE(format->IsSet());
    EXPECT_EQ(format->BufferSize(), 64);
}

TEST(WaveFormat, AssignFromAnUnrelatedClassRaisesCannotAssign)
{
    TDSWaveFormat format;
    TDSWaveFact fact(5);
    try {
        format.Assign(&fact);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message names the source class first and the target second. The check after it
        // covers the opposite direction, which is refused as well.
        EXPECT_STREQ(e.what(), "Cannot assign a TDSWaveFact to a TDSWaveFormat");
    }
    EXPECT_THROW(fact.Assign(&format), std::runtime_error);
}

TEST(WaveFormat, IsEqualComparesFlagsFieldsAndExtraBytes)
{
    auto a = TDSWaveFormat::CreatePCM16(44100, 2);
    ASSERT_TRUE(a->IsComplete());
    auto b = a->CloneFormat();
    EXPECT_TRUE(a->IsEqual(*b));

    // The audio is the same as in a, but a has been completed and this one has not. The flags take
    // part in the comparison, so both sides must be in the same state to be equal.
    auto basicOnly = TDSWaveFormat::CreatePCM16(44100, 2); // derived flags not yet set
    EXPECT_FALSE(a->IsEqual(*basicOnly));

    TMemoryStream one(Record(2, 32));
    std::vector<std::uint8_t> changed = Record(2, 32);
    // Flips one bit in byte 49, the last of the 32 extra bytes. The 18 fixed bytes stay identical,
    // so a comparison that stopped early would call the two equal.
    changed[18 + 31] ^= 1;
    TMemoryStream two(changed);
    auto x = TDSWaveFormat::ReadFrom(one, 50);
    auto y = TDSWaveFormat::ReadFrom(two, 50);
    ASSERT_TRUE(x && y);
    EXPECT_FALSE(x->IsEqual(*y));
    EXPECT_TRUE(x->IsEqual(*x->CloneFormat()));
}

TEST(WaveFormat, CloneIsAnEqualFormatWithItsOwnBuffer)
{
    auto format = TDSWaveFormat::CreatePCM16(48000, 1);
    format->IsComplete();
    std::unique_ptr<TDSPersistent> clone = format->Clone();
    auto* copy = dynamic_cast<TDSWaveFormat*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsEqual(*format));
    EXPECT_NE(copy->GetWaveFormatEx(), format->GetWaveFormatEx());
    // Changing the copy must leave the source at 48000, which would fail if the two shared a
    // buffer.
    copy->SetSamplesPerSec(8000);
    EXPECT_EQ(format->SamplesPerSec(), 48000u);
}

TEST(WaveFormatReadFrom, LoadsARecordWithExtraBytes)
{
    TMemoryStream blob(Record(2, 2));
    auto format = TDSWaveFormat::ReadFrom(blob, 20);
    ASSERT_NE(format, nullptr);
    EXPECT_TRUE(format->IsComplete());
    EXPECT_EQ(format->Size(), 20);
    EXPECT_EQ(format->ExtraSize(), 2);
    EXPECT_EQ(format->GetWaveFormatEx()[18], 1);
    EXPECT_EQ(format->GetWaveFormatEx()[19], 2);
    // The average comes from the record and is not recomputed: 8000 samples of 4 bits would give
    // 4000, not 4055.
    EXPECT_EQ(format->AvgBytesPerSec(), 4055u);
}

TEST(WaveFormatReadFrom, RefusesShortReadsAndExtraSizesBeyondTheBytesRead)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int32_t size;
    };
    std::vector<std::uint8_t> lying = Record(2, 2);
    lying[16] = 0xFF; // claims 0xFFFF extra bytes after 20 bytes read
    lying[17] = 0xFF;
    std::vector<std::uint8_t> shortHeader = Record(0x11, 0);
    shortHeader.resize(14); // a non-PCM record cut before its bits per sample
    // Each case breaks one condition. Record(0x31, 3) is 21 bytes long but only 20 are asked for,
    // so its extra size passes the bytes read by exactly one, although the stream itself holds the
    // last byte.
    const Case cases[] = {
        {"stream shorter than the record", std::vector<std::uint8_t>(10, 1), 18},
        {"extra size past the bytes read", lying, 20},
        {"extra size one past the bytes read", Record(0x31, 3), 20},
        {"non-PCM record without its bits per sample", shortHeader, 14},
    };
    for (const Case& c : cases) {
        TMemoryStream blob(c.bytes);
        EXPECT_EQ(TDSWaveFormat::ReadFrom(blob, c.size), nullptr) << c.what;
    }

    // A damaged chunk size asks for more than any record can hold: refused before reading.
    std::vector<std::uint8_t> huge = Record(2, 0xFFFF);
    // An extra size has 16 bits, so 18 + 65535 = 65553 bytes is the largest record possible and
    // must still load. The position of 0 checked below shows that the oversized request consumed
    // nothing.
    TMemoryStream largest(huge);
    EXPECT_NE(TDSWaveFormat::ReadFrom(largest, 18 + 0xFFFF), nullptr);
    TMemoryStream damaged(huge);
    EXPECT_EQ(TDSWaveFormat::ReadFrom(damaged, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(damaged.Position(), 0);
}

TEST(WaveFormatReadFrom, PcmRecordsIgnoreTheirExtraSizeAndMayBeSixteenBytes)
{
    std::vector<std::uint8_t> pcm = Record(1, 0);
    // If the 7 were believed, the record would claim 25 bytes and an 18-byte read would be
    // refused.
    pcm[16] = 7; // a stray extra size in a PCM record
    TMemoryStream full(pcm);
    auto format = TDSWaveFormat::ReadFrom(full, 18);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->ExtraSize(), 0);
    EXPECT_EQ(format->Size(), 18);

    pcm.resize(16);
    TMemoryStream sixteen(pcm);
    format = TDSWaveFormat::ReadFrom(sixteen, 16);
    ASSERT_NE(format, nullptr);
    // The size is 18 although 16 bytes were read: the record in memory includes the extra size
    // field, which counts as 0 here.
    EXPECT_EQ(format->Size(), 18);
    EXPECT_EQ(format->SamplesPerSec(), 8000u);
}

TEST(WaveFormat, MarkLoadedRefusesAnExtraSizePastItsBuffer)
{
    TDSWaveFormat format(20);
    // Writing through this pointer sets no flags. MarkLoaded has to follow; it checks the claimed
    // extra size against the buffer before any field counts as valid.
    std::uint8_t* record = format.GetWaveFormatEx();
    record[0] = 0x55;
    record[16] = 12; // 30 bytes claimed in a 20-byte buffer
    EXPECT_THROW(format.MarkLoaded(), std::runtime_error);
    EXPECT_FALSE(format.IsSet());
    // Growing the buffer keeps the bytes written above, so the same claim of 18 + 12 = 30 bytes
    // now fits and is accepted.
    format.ReserveMax();
    format.MarkLoaded();
    EXPECT_EQ(format.Size(), 30);
}

TEST(WaveFormat, WriteToWritesTheRecordAndReportsShortWrites)
{
    auto format = TDSWaveFormat::CreatePCM16(44100, 2);
    TMemoryStream sink;
    ASSERT_TRUE(format->WriteTo(sink));
    // Little-endian fields: 0xAC44 is 44100 and 0x2B110 is 176400. The format was never completed
    // by the test, so WriteTo derives the block size and average itself.
    const std::vector<std::uint8_t> expected = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    EXPECT_EQ(sink.Bytes(), expected);

    // Takes at most 4 bytes of a write, like a disk that fills up. WriteTo reports the short write
    // as false, while an incomplete format raises.
    struct FullStream : TStream {
        std::int64_t Read(void*, std::int64_t) override { return -1; }
        std::int64_t Write(const void*, std::int64_t count) override { return count > 4 ? 4 : count; }
        std::int64_t Seek(std::int64_t, std::uint16_t) override { return -1; }
    } full;
    EXPECT_FALSE(format->WriteTo(full));
}

TEST(WaveFact, SetWriteAndAssign)
{
    TDSWaveFact fact;
    EXPECT_FALSE(fact.IsSet());
    TMemoryStream sink;
    EXPECT_THROW(fact.WriteTo(sink), std::runtime_error);
    // Giving Value a number is all it takes to make the fact set. It is written as four bytes,
    // lowest first.
    fact.Value = 0x01020304;
    ASSERT_TRUE(fact.WriteTo(sink));
    EXPECT_EQ(sink.Bytes(), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    TDSWaveFact copy;
    copy.Assign(&fact);
    EXPECT_EQ(copy.Value, fact.Value);
    copy.Assign(nullptr);
    EXPECT_FALSE(copy.IsSet());
}

TEST(WaveFormatList, OwnsCopiesAndHandlesEmptyEntries)
{
    TDSWaveFormatList list;
    EXPECT_EQ(list.Last(), nullptr);
    auto format = TDSWaveFormat::CreatePCM16(8000, 1);
    EXPECT_EQ(list.AddCopy(*format), 0);
    EXPECT_NE(list.Items(0), format.get());
    EXPECT_TRUE(list.Items(0)->IsEqual(*format));
    // An empty entry is allowed and takes an index. Last then returns null just as it does for an
    // empty list, so only Count tells the two apart.
    EXPECT_EQ(list.Add(nullptr), 1);
    EXPECT_EQ(list.Last(), nullptr);
    list.Delete(1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Last(), list.Items(0));
    EXPECT_THROW(list.Delete(3), std::out_of_range);
}

TEST(Acm, MaxFormatSizeCoversEveryStandardTag)
{
    const std::pair<std::uint16_t, std::int32_t> sizes[] = {
        {1, 18}, {2, 50}, {6, 18}, {7, 18}, {0x11, 20}, {0x31, 20}, {0x55, 30}};
    for (const auto& [tag, size] : sizes) {
        EXPECT_EQ(HDSACM::StandardFormatSize(tag), size) << tag;
        EXPECT_GE(HDSACM::MaxFormatSize(), size);
    }
    // The maximum comes from tag 2, with 18 fixed and 32 extra bytes. A tag without a standard
    // size gives nullopt, not 0.
    EXPECT_EQ(HDSACM::MaxFormatSize(), 50);
    EXPECT_EQ(HDSACM::StandardFormatSize(0x161), std::nullopt);
}

namespace {

// A file that cannot be opened gives an empty vector. FmtChunk then finds no chunk in it, and the
// caller's size check fails instead of an index running out of range.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// Needs four bytes from at onwards; it does no range check. The top byte is made unsigned before
// the shift, since a value of 0x80 or more would reach the sign bit of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// The payload of a WAV file's "fmt " chunk.
std::vector<std::uint8_t> FmtChunk(const std::vector<std::uint8_t>& file)
{
    // The chunks start after the 12 bytes of RIFF header. Each has 8 bytes of id and size, and an
    // odd payload is followed by a pad byte: a size of 5 moves on by 8 + 5 + 1 = 14.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = Le32(file, at + 4);
        if (std::equal(file.begin() + at, file.begin() + at + 4, "fmt ") && at + 8 + size <= file.size())
            return std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace

// A-law and u-law files as ffmpeg and sox write them, with their "fmt " chunk cut to the 16-byte
// record other programs write (no extra size): the record loads with extra size 0 and equals the
// 18-byte one.
TEST(WaveFormatReadFrom, SixteenByteRecordsOfALawAndULawFilesLoadWithoutExtraBytes)
{
    if (std::system("command -v ffmpeg >/dev/null && command -v sox >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg or sox missing";
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/sorvane-fmt16-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    struct Case {
        const char* name;
        std::string command; // %s: the output file
        std::uint16_t tag;
    };
    const Case cases[] = {
        {"ffmpeg A-law", "ffmpeg -v error -y -f lavfi -i sine=d=0.1:r=8000 -c:a pcm_alaw %s", 6},
        {"ffmpeg u-law", "ffmpeg -v error -y -f lavfi -i sine=d=0.1:r=8000 -c:a pcm_mulaw %s", 7},
        {"sox A-law", "sox -n -r 8000 -e a-law %s trim 0 0.1", 6},
        {"sox u-law", "sox -n -r 8000 -e u-law %s trim 0 0.1", 7},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(folder) + "/x.wav";
        std::string command = c.command;
        command.replace(command.find("%s"), 2, path);
        // The cases share one path, so each run overwrites the file before it; ffmpeg needs -y for
        // that.
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        const std::vector<std::uint8_t> written = FmtChunk(ReadAll(path));
        // The cut to 16 bytes is only a fair comparison if the tool wrote 18 bytes with an extra
        // size of 0, so both are checked first.
        ASSERT_EQ(written.size(), 18u) << c.name;
        ASSERT_EQ(written[16] | (written[17] << 8), 0) << c.name;

        TMemoryStream eighteen(written);
        auto reference = TDSWaveFormat::ReadFrom(eighteen, 18);
        ASSERT_NE(reference, nullptr) << c.name;
        TMemoryStream sixteen(std::vector<std::uint8_t>(written.begin(), written.begin() + 16));
        auto format = TDSWaveFormat::ReadFrom(sixteen, 16);
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_TRUE(format->IsComplete()) << c.name;
        EXPECT_EQ(format->FormatTag(), c.tag) << c.name;
        EXPECT_EQ(format->SamplesPerSec(), 8000u) << c.name;
        EXPECT_EQ(format->BitsPerSample(), 8) << c.name;
        EXPECT_EQ(format->ExtraSize(), 0) << c.name;
        EXPECT_EQ(format->Size(), 18) << c.name;
        EXPECT_TRUE(format->IsEqual(*reference)) << c.name;
    }
    std::filesystem::remove_all(folder);
}
