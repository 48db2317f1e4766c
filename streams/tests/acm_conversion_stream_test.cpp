// The conversion stream on the scripted compression layer: its buffer sizes, when it converts,
// that every converted byte reaches the stream below, and the end of the audio.
#include "platform/acm/fakes/FakeCodecRegistry.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSACMStream.h"
#include "streams/UDSMemory.h"
#include "support/MemoryDSStream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace sorvane;
using sorvane::testing::TMemoryDSStream;

namespace {

// Feeds PCM through the writer and compares what arrives in an in-memory stream below it. Write
// gathers audio in a source buffer, the scripted codec turns it into a destination buffer, and
// that is passed down; Finish pushes out whatever is still waiting. The parts are tested alone
// first: the size choice, the two buffers with their different rules, and the header that has to
// be prepared before a conversion. The stream tests share one fixture, whose registry script
// steers the codec and records each conversion for the checks.
std::unique_ptr<TDSWaveFormat> CodecFormat(std::uint16_t blockAlign)
{
    acm::WaveFormatFields f;
    f.tag = 0x11;
    f.channels = 1;
    f.samplesPerSec = 22050;
    f.avgBytesPerSec = 11100;
    f.blockAlign = blockAlign;
    f.bitsPerSample = 4;
    return FormatOfRecord(f.Record({0x01, 0x02}));
}

// One row of the size table: how the scripted layer answers both size questions, and the two sizes
// that must come out. The functions return an optional, so a row could also let the layer refuse
// an answer.
struct SizeCase {
    std::string name;
    std::uint16_t destinationBlockAlign;
    std::function<std::optional<std::uint32_t>(std::uint32_t)> destinationSizeFor;
    std::function<std::optional<std::uint32_t>(std::uint32_t)> sourceSizeFor;
    std::uint32_t source;
    std::uint32_t destination;
};

class ConversionBufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConversionBufferSizes, FollowTheLayersAnswers)
{
    const SizeCase& c = GetParam();
    acm::FakeCodecRegistry registry;
    // Both answers are in the script before the stream is opened, so the sizes checked below can
    // rest on nothing but this row and the destination's block size.
    registry.script->destinationSizeFor = c.destinationSizeFor;
    registry.script->sourceSizeFor = c.sourceSizeFor;
    auto source = TDSWaveFormat::CreatePCM16(22050, 1);
    auto destination = CodecFormat(c.destinationBlockAlign);
    auto stream = TDSACMStream::Open(*source, *destination, true, registry);
    ASSERT_NE(stream, nullptr);
    const TDSACMStream::TSizes sizes = stream->BufferSizes(*source, *destination);
    EXPECT_EQ(sizes.Source, c.source);
    EXPECT_EQ(sizes.Destination, c.destination);
}

// In Halving the sizes agree with each other: 8192 / 2 = 4096 and 4096 * 2 = 8192. Doubling shows
// that the layer's 4100 is taken as it is, not rounded to a power of two. LargeDestinationBlock
// ends at two blocks of 2048, and its second function answers 30000 only when asked about 4096, so
// the destination must be settled before the source is asked for. In the last two rows the answers
// are too small and 2048 is the floor; with 2048 * 2 the source still becomes 4096.
INSTANTIATE_TEST_SUITE_P(
    Table, ConversionBufferSizes,
    ::testing::Values(
        SizeCase{"Halving", 256, [](std::uint32_t s) { return s / 2; }, [](std::uint32_t d) { return d * 2; }, 8192, 4096},
        SizeCase{"Doubling", 256, [](std::uint32_t s) { return s * 2; }, [](std::uint32_t) { return 4100u; }, 4100, 8192},
        SizeCase{"LargeDestinationBlock", 2048, [](std::uint32_t s) { return s / 8; },
                 [](std::uint32_t d) { return d == 4096 ? 30000u : 0u; }, 30000, 4096},
        SizeCase{"SmallAnswersRaisedToTheMinimum", 256, [](std::uint32_t s) { return s / 16; },
                 [](std::uint32_t d) { return d * 2; }, 4096, 2048},
        SizeCase{"SourceFollowingTheDestinationKeepsItsMinimum", 256, [](std::uint32_t) { return 100u; },
                 [](std::uint32_t) { return 10u; }, 2048, 2048}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// The source buffer keeps its unread bytes at the start of its memory, so the free space is one
// piece at the end. Of 16 bytes 10 are filled and 4 consumed: 6 remain, now beginning at the old
// front.
TEST(ConversionBuffersTest, SourceKeepsItsBytesAtTheFront)
{
    TDSACMStreamSourceBuffer buffer(16);
    EXPECT_EQ(buffer.FreeSpace(), buffer.Capacity());
    std::uint8_t* front = MemoryAreaStart(buffer.Capacity());
    // Each byte holds its own index, so after Consumed(4) the value at the front tells which byte
    // was moved there.
    for (int i = 0; i < 10; ++i)
        front[i] = static_cast<std::uint8_t>(i);
    buffer.Produced(10);
    EXPECT_EQ(buffer.FreeSpace().Size, 6u);
    buffer.Consumed(4);
    ASSERT_EQ(buffer.Data().Size, 6u);
    EXPECT_EQ(MemoryAreaStart(buffer.Data()), front);
    EXPECT_EQ(front[0], 4) << "the rest moved to the front";
    // Six bytes are held and ten are free, so 11 is one too many to produce and 7 is one too many
    // to consume. Zero raises in both directions too, so a caller has to skip the call when
    // nothing moved.
    EXPECT_THROW(buffer.Produced(11), std::exception);
    EXPECT_THROW(buffer.Produced(0), std::exception);
    EXPECT_THROW(buffer.Consumed(7), std::exception);
    EXPECT_THROW(buffer.Consumed(0), std::exception);
}

// Unlike the source buffer, this one moves no bytes: Consumed advances the start of the window.
// After 10 produced and 4 consumed the data is 6 bytes at offset 4. Wrong counts are ignored here
// instead of raising.
TEST(ConversionBuffersTest, DestinationWindowMovesForward)
{
    TDSACMStreamDestinationBuffer buffer(16);
    buffer.Produced(10);
    buffer.Produced(3); // ignored while bytes are held
    EXPECT_EQ(buffer.Data().Size, 10u);
    buffer.Consumed(4);
    EXPECT_EQ(buffer.Data().Size, 6u);
    EXPECT_EQ(buffer.Data().Start, buffer.Capacity().Start + 4);
    buffer.Consumed(7); // more than held: ignored
    buffer.Consumed(0);
    EXPECT_EQ(buffer.Data().Size, 6u);
    // The window would run from 10 to 20 in a buffer of 16 bytes. SetData checks the end as well
    // as the start and raises.
    EXPECT_THROW(buffer.SetData(MakeArea(buffer.Capacity().Start + 10, 10)), std::exception);
}

// Follows a header through its states: areas set, prepared, length shortened, unprepared. The
// areas are fixed while it is prepared, but the source length may shrink, which is how a partly
// filled buffer can be converted without preparing again.
TEST(ConversionBuffersTest, HeaderIsPreparedOnceAndKeepsItsLengths)
{
    acm::FakeCodecRegistry registry;
    auto source = TDSWaveFormat::CreatePCM16(22050, 1);
    auto destination = CodecFormat(256);
    auto stream = TDSACMStream::Open(*source, *destination, false, registry);
    ASSERT_NE(stream, nullptr);
    TDSACMStreamSourceBuffer in(4096);
    TDSACMStreamDestinationBuffer out(2048);
    TDSACMStreamHeader header;
    EXPECT_THROW(header.SetSource(EmptyArea()), std::exception);
    header.SetSource(in.Capacity());
    header.SetDestination(out.Capacity());
    EXPECT_THROW(header.SourceLengthUsed(), std::exception) << "not prepared";
    ASSERT_TRUE(stream->Prepare(header));
    // A second Prepare, like a second Unprepare further down, answers false and does not raise,
    // whereas Convert on an unprepared header raises.
    EXPECT_FALSE(stream->Prepare(header));
    EXPECT_THROW(header.SetSource(in.Capacity()), std::exception);
    // The prepared area is 4096 bytes long, so 4097 would let the codec read one byte past it.
    EXPECT_THROW(header.SetSourceLength(4097), std::exception);
    header.SetSourceLength(100);
    ASSERT_TRUE(stream->Unprepare(header));
    EXPECT_EQ(header.SourceLength(), 4096u) << "the prepared length is put back";
    EXPECT_FALSE(stream->Unprepare(header));
    EXPECT_THROW(stream->Convert(header), std::exception) << "an unprepared header";
}

class ConversionStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stream below carries the codec format, which is the destination the writer converts
        // to. The fixture keeps the format object because inner gets a plain pointer to it.
        innerFormat = TDSWaveStreamFormat::CreateFromFormat(CodecFormat(256).get());
        inner.format = innerFormat.get();
        // A 1:1 codec of 8-byte blocks with 8192-byte buffers on both sides.
        registry.script->sourceBlock = 8;
    }

    // Makes a writer from 22050 Hz 16-bit mono PCM into inner. Script settings that a test needs
    // from the start are made before this call.
    std::unique_ptr<TDSACMConversionStream> Make()
    {
        auto source = TDSWaveFormat::CreatePCM16(22050, 1);
        std::string why;
        auto stream = TDSACMConversionStream::CreateWriter(*source, inner, true, registry, &why);
        // EXPECT is used because ASSERT returns without a value and so doesn't compile in a
        // function that returns a pointer.
        EXPECT_NE(stream, nullptr) << why;
        return stream;
    }

    // Test audio in which neighbouring bytes differ by 13, modulo 256: 1, 14, 27 and so on, with
    // index 20 giving 261 - 256 = 5. A single byte lost or doubled shifts everything after it and
    // the comparison fails.
    static std::vector<std::uint8_t> Counting(std::size_t n)
    {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>(i * 13 + 1);
        return v;
    }

    acm::FakeCodecRegistry registry;
    // Declared before inner, so it is destroyed after it and the pointer inner holds stays valid
    // for inner's whole life.
    std::unique_ptr<TDSWaveStreamFormat> innerFormat;
    TMemoryDSStream inner;
};

// A full buffer is held back until more audio comes, so that the last one can still be converted
// as the end of the audio. The first 8192 bytes cause no conversion; the next 100 cause exactly
// one, and then wait in the emptied buffer.
TEST_F(ConversionStreamTest, ConvertsWhenAFullBufferMeetsMoreAudio)
{
    auto stream = Make();
    const auto audio = Counting(8192 + 100);
    ASSERT_EQ(stream->Write(MemoryArea(audio.data(), 8192)), 8192);
    EXPECT_TRUE(registry.script->conversions.empty()) << "a buffer that is only full waits";
    ASSERT_EQ(stream->Write(MemoryArea(audio.data() + 8192, 100)), 100);
    ASSERT_EQ(registry.script->conversions.size(), 1u);
    EXPECT_EQ(inner.calls, std::vector<std::string>{"write 8192"});
}

// The input is 40963 bytes. The 3 bytes after the fifth buffer are what makes that buffer convert
// within the same Write; with exactly 5 * 8192 bytes it would still be waiting.
TEST_F(ConversionStreamTest, ManyBuffersInOneWriteConvertOncePerBufferAndKeepTheOrder)
{
    auto stream = Make();
    const auto audio = Counting(5 * 8192 + 3);
    ASSERT_EQ(stream->Write(MemoryArea(audio.data(), audio.size())), static_cast<std::int64_t>(audio.size()));
    EXPECT_EQ(registry.script->conversions.size(), 5u);
    ASSERT_TRUE(stream->Finish().ok());
    EXPECT_EQ(inner.bytes, audio) << "the last 3 bytes come with the end of the audio";
}

// A stream below that takes part of a write at a time still gets every converted byte.
TEST_F(ConversionStreamTest, EveryConvertedByteReachesAStreamTakingLittleAtATime)
{
    // One converted buffer of 8192 bytes now needs at least nine writes below, eight of 1000 and
    // one of 192. The rest of a partly taken buffer must be offered again before the next
    // conversion reuses the space.
    inner.maxWrite = 1000;
    auto stream = Make();
    const auto audio = Counting(3 * 8192 + 500);
    ASSERT_EQ(stream->Write(MemoryArea(audio.data(), audio.size())), static_cast<std::int64_t>(audio.size()));
    ASSERT_TRUE(stream->Finish().ok());
    EXPECT_EQ(inner.bytes, audio);
}

// The end of the audio: the last partial block is converted and the codec's held-back output is
// flushed into the stream below, even when it needs more than one destination buffer.
TEST_F(ConversionStreamTest, FinishConvertsThePartialBlockAndFlushesTheCodec)
{
    // With 8192-byte destination buffers, 20000 held-back bytes need at least three rounds, so one
    // flushing call is not enough.
    registry.script->delayedBytes = 20000;
    auto stream = Make();
    std::uint64_t frames = 0;
    stream->SetFrameCounter([&](std::uint64_t n) { frames += n; });
    const auto audio = Counting(100);
    ASSERT_EQ(stream->Write(MemoryArea(audio.data(), audio.size())), 100);
    const TDSStatus status = stream->Finish();
    ASSERT_TRUE(status.ok()) << status.message();
    ASSERT_EQ(inner.bytes.size(), 100u + 20000u);
    // The converted audio comes first, and the codec's own held-back bytes, 0xEE in the fake,
    // follow it.
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), inner.bytes.begin()));
    EXPECT_TRUE(std::all_of(inner.bytes.begin() + 100, inner.bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // The counter reports source frames, 100 / 2 = 50. The 20000 flushed bytes add nothing to it.
    EXPECT_EQ(frames, 50u) << "100 bytes of 16-bit mono";
    // A hundred bytes never fill the buffer, so the first conversion already belongs to Finish and
    // carries the end flag. The mask leaves room for other flags.
    EXPECT_EQ(registry.script->conversions.front().flags & acm::kConvertEnd, acm::kConvertEnd);
}

struct FailureCase {
    std::string name;
    int failConversion;
    std::optional<std::uint64_t> innerCapacity;
};

// Joins the fixture with the parameter interface, so these cases run with the same SetUp, Make and
// codec script as the plain stream tests.
class ConversionStreamFailures : public ConversionStreamTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed conversion or a stream below that takes nothing fails the write, every later write,
// and the finish; nothing is converted after the failure.
TEST_P(ConversionStreamFailures, FailWritesAndFinish)
{
    registry.script->failConversion = GetParam().failConversion;
    inner.capacity = GetParam().innerCapacity;
    auto stream = Make();
    // Four full buffers give three conversions inside the first Write, as the last one waits. That
    // is enough to reach a failure scripted at 2, and to offer a second buffer to a stream that is
    // full after 8192 bytes.
    const auto audio = Counting(4 * 8192);
    EXPECT_EQ(stream->Write(MemoryArea(audio.data(), audio.size())), -1);
    // Taken after the failed Write and compared at the end, so it shows that neither the later
    // Write nor Finish went back to the codec.
    const std::size_t conversions = registry.script->conversions.size();
    EXPECT_EQ(stream->Write(MemoryArea(audio.data(), 10)), -1);
    const TDSStatus status = stream->Finish();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("TDSACMConversionStream"), std::string::npos) << status.message();
    EXPECT_EQ(registry.script->conversions.size(), conversions);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionStreamFailures,
                         ::testing::Values(FailureCase{"ConversionFails", 2, std::nullopt},
                                           FailureCase{"StreamBelowIsFull", 0, 8192}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A codec whose blocks are larger than the source buffer takes nothing of a full buffer: the write
// fails instead of converting for ever.
TEST_F(ConversionStreamTest, CodecTakingNothingOfAFullBufferFailsTheWrite)
{
    // Not one whole block of 10000 fits into 8192 bytes, so the conversion succeeds but uses no
    // input. The stream must notice this lack of progress, or its loop would never free the
    // buffer.
    registry.script->sourceBlock = 10000;
    auto stream = Make();
    const auto audio = Counting(3 * 8192);
    EXPECT_EQ(stream->Write(MemoryArea(audio.data(), audio.size())), -1);
    EXPECT_FALSE(stream->Finish().ok());
}

TEST_F(ConversionStreamTest, RefusedConversionMakesNoStream)
{
    registry.converts = [](const acm::FormatRecord&, const acm::FormatRecord&) { return false; };
    auto source = TDSWaveFormat::CreatePCM16(22050, 1);
    std::string why;
    EXPECT_EQ(TDSACMConversionStream::CreateWriter(*source, inner, true, registry, &why), nullptr);
    // The caller gets the reason along with the null pointer, and nothing has been written to the
    // stream below by then.
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(inner.calls.empty());
}

// The stream made by CreateWriter goes one way, so Read raises even for a single byte. Making it
// opens the codec once, and the true given in Make shows up as the non-real-time flag.
TEST_F(ConversionStreamTest, ReadRaisesAndNonRealTimeIsAsked)
{
    auto stream = Make();
    std::uint8_t byte = 0;
    EXPECT_THROW(stream->Read(MemoryArea(&byte, 1)), std::exception);
    ASSERT_EQ(registry.openCalls.size(), 1u);
    EXPECT_EQ(registry.openCalls[0].flags, acm::kOpenNonRealTime);
}

} // namespace
