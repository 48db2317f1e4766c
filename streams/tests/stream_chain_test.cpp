/*
 * Checks the stream building blocks against in-memory fakes: the base stream's failure values, the
 * TStream adapter, the proxy, the child window and the combined chain. TMemoryDSStream logs its
 * calls as text such as "seek 46/0", so a test can see what a wrapper asked of the stream below
 * it. TNamedStream also notes its destruction in a shared list, which shows who owns a layer and
 * in what order layers go. FailingFinish supplies the errors for the tests of how a chain
 * finishes.
 */
#include "streams/UDSMemory.h"
#include "streams/UDSStream.h"
#include "streams/UDSWaveFormat.h"
#include "support/MemoryDSStream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

using namespace sorvane;
using sorvane::testing::TMemoryDSStream;
using sorvane::testing::TNamedStream;

namespace {

// Values wrap after 255, so in Counting(1000) byte 256 is 0 again.
std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The area refers to the vector's own memory, so the vector must not be resized while the area is
// in use. The non-const reference keeps temporaries out.
TDSArea AreaOf(std::vector<std::uint8_t>& bytes)
{
    return MemoryArea(bytes.data(), bytes.size());
}

// A stream whose finishing fails, like a thread buffer whose drain thread died.
class FailingFinish : public TNamedStream {
public:
    using TNamedStream::TNamedStream;
    // Called from this class's destructor, because by the time a base destructor runs, virtual
    // calls no longer reach this DoFinish.
    ~FailingFinish() override { FinishInDestructor(); }
    int finishes = 0;
    std::string failure = "drain thread ended: disk full";

protected:
    TDSStatus DoFinish() override
    {
        ++finishes;
        return TDSStatus::Failed(failure);
    }
};

} // namespace

TEST(Stream, PlainStreamGivesTheFailureValues)
{
    TDSStream stream;
    std::vector<std::uint8_t> buffer(10);
    EXPECT_EQ(stream.GetPosition(), -1);
    EXPECT_EQ(stream.GetFormat(), nullptr);
    EXPECT_EQ(stream.Read(AreaOf(buffer)), -1);
    EXPECT_EQ(stream.Write(AreaOf(buffer)), -1);
    EXPECT_FALSE(stream.Seek(SeekFromBegin(0)));
    EXPECT_FALSE(HDSStream::HasFormat(stream));
    try {
        stream.SetFormat(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The class name goes in front of the text with no separator.
        EXPECT_STREQ(e.what(), "TDSStreamCan't set a format in TDSStream");
    }
    std::vector<std::unique_ptr<TDSStream>> one;
    one.push_back(std::make_unique<TDSStream>());
    TDSCombinedStream combined(std::move(one));
    try {
        combined.SetFormat(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The name is that of the combined stream, not of its plain layer, so SetFormat isn't
        // handed down to the top layer.
        EXPECT_STREQ(e.what(), "TDSCombinedStreamCan't set a format in TDSStream");
    }
}

TEST(StreamAdapter, ForwardsReadsWritesAndMapsSeekOrigins)
{
    TMemoryDSStream inner;
    TStream& adapter = inner.AsStream();
    EXPECT_EQ(&adapter, &inner.AsStream());

    std::vector<std::uint8_t> bytes = Counting(100);
    EXPECT_EQ(adapter.Write(bytes.data(), 100), 100);
    EXPECT_EQ(adapter.Seek(0, TStream::soFromCurrent), 100);
    EXPECT_EQ(adapter.Seek(10, TStream::soFromBeginning), 10);
    EXPECT_EQ(adapter.Seek(-5, TStream::soFromEnd), 95);
    EXPECT_EQ(inner.calls.back(), "seek -5/1"); // the stream library's "from the end" is 1
    // From 95 back by 10 gives 85, and the inner stream gets the origin as 2.
    EXPECT_EQ(adapter.Seek(-10, TStream::soFromCurrent), 85);
    EXPECT_EQ(inner.calls.back(), "seek -10/2");
    std::uint8_t got[4] = {};
    EXPECT_EQ(adapter.Read(got, 4), 4);
    EXPECT_EQ(got[0], 85);
    // An unknown origin raises, while a seek that the inner stream refuses gives -1.
    EXPECT_THROW(adapter.Seek(0, 3), std::runtime_error);

    inner.failSeeks = true;
    EXPECT_EQ(adapter.Seek(0, TStream::soFromCurrent), -1);
    // The read moved the position from 85 to 89, so at this capacity nothing more fits and the
    // inner write gives -1.
    inner.capacity = 89;
    EXPECT_EQ(adapter.Write(bytes.data(), 10), -1); // failure values pass through
}

TEST(ProxyStream, ForwardsAndLeavesItsInnerStreamAlive)
{
    std::vector<std::string> destroyed;
    TNamedStream inner("inner", destroyed);
    TDSWaveFormat format;
    inner.format = &format;
    {
        TDSProxyStream proxy(inner);
        std::vector<std::uint8_t> bytes = Counting(8);
        EXPECT_EQ(proxy.Write(AreaOf(bytes)), 8);
        EXPECT_EQ(proxy.GetPosition(), 8);
        EXPECT_TRUE(proxy.Seek(SeekFromBegin(2)));
        EXPECT_EQ(proxy.GetFormat(), &format);
        EXPECT_TRUE(proxy.Finish().ok());
    }
    // Neither the proxy's Finish nor its destruction may end the inner stream, which belongs to
    // the test.
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(inner.bytes.size(), 8u);
}

class ChildStreamTest : public ::testing::Test {
protected:
    TMemoryDSStream parent;
    // 46 bytes already in the parent, so window position 0 and parent position 46 can't be mixed
    // up.
    void SetUp() override { parent.bytes.assign(46, 'h'); }
};

TEST_F(ChildStreamTest, WritesGrowTheWindowAtTheParentPositions)
{
    // Starts with an empty window; writes extend its size as they go, and its start stays at 46.
    TDSChildStream child(parent, MakeArea(46, 0));
    std::vector<std::uint8_t> audio = Counting(1000);
    EXPECT_EQ(child.Write(AreaOf(audio)), 1000);
    EXPECT_EQ(parent.calls[0], "seek 46/0");
    EXPECT_EQ(child.GetWindow().Area, MakeArea(46, 1000));
    EXPECT_EQ(child.GetPosition(), 1000);

    std::vector<std::uint8_t> more = Counting(10, 200);
    parent.position = 0; // someone else moved the parent: the child seeks back
    EXPECT_EQ(child.Write(AreaOf(more)), 10);
    // Calls run seek, write, seek, write, so index 2 is the second seek: 46 + 1000 = 1046. The
    // child works out the target itself instead of trusting where the parent stands.
    EXPECT_EQ(parent.calls[2], "seek 1046/0");
    ASSERT_EQ(parent.bytes.size(), 1056u);
    EXPECT_EQ(parent.bytes[46], 0);
    EXPECT_EQ(parent.bytes[1046], 200);

    std::vector<std::uint8_t> none;
    EXPECT_EQ(child.Write(MemoryArea(none.data(), 0)), 0);
    // Still 4: an empty write reaches the parent with neither a seek nor a write.
    EXPECT_EQ(parent.calls.size(), 4u);
}

TEST_F(ChildStreamTest, FailedOrShortParentWritesMoveThePositionOnlyByTheBytesWritten)
{
    TDSChildStream child(parent, MakeArea(46, 0));
    std::vector<std::uint8_t> audio = Counting(100);
    parent.failSeeks = true;
    // When the seek fails nothing may be written, as the bytes would land wherever the parent
    // happens to stand.
    EXPECT_EQ(child.Write(AreaOf(audio)), -1);
    EXPECT_EQ(child.GetPosition(), 0);
    EXPECT_EQ(child.GetWindow().Area.Size, 0u);

    parent.failSeeks = false;
    parent.maxWrite = 60;
    EXPECT_EQ(child.Write(AreaOf(audio)), 60);
    EXPECT_EQ(child.GetPosition(), 60);
    // 46 + 60 is 106, exactly where the next write would begin, so the parent gives -1 and the
    // child passes that on without moving.
    parent.capacity = 106; // parent full: nothing more fits
    EXPECT_EQ(child.Write(AreaOf(audio)), -1);
    EXPECT_EQ(child.GetPosition(), 60);
    EXPECT_EQ(child.GetWindow().Area.Size, 60u);
}

TEST_F(ChildStreamTest, ReadsStayInsideTheWindow)
{
    std::vector<std::uint8_t> data = Counting(100);
    parent.bytes.insert(parent.bytes.end(), data.begin(), data.end());
    TDSChildStream child(parent, MakeArea(46, 100));
    ASSERT_TRUE(child.Seek(SeekFromBegin(70)));
    std::vector<std::uint8_t> got(100);
    // 70 of 100 bytes are behind the position, so the request is cut to 30 before it reaches the
    // parent.
    EXPECT_EQ(child.Read(AreaOf(got)), 30);
    EXPECT_EQ(parent.calls.back(), "read 30");
    EXPECT_EQ(got[0], 70);
    EXPECT_EQ(got[29], 99);
    const std::size_t callsBefore = parent.calls.size();
    EXPECT_EQ(child.Read(AreaOf(got)), 0);
    EXPECT_EQ(parent.calls.size(), callsBefore); // no seek at the end of the window

    TDSChildStream small(parent, MakeArea(46, 5));
    // A seek outside the window is refused and the position stays where it was.
    EXPECT_FALSE(small.Seek(SeekFromBegin(10)));
    EXPECT_EQ(small.GetPosition(), 0);

    TDSChildStream shortParent(parent, MakeArea(140, 50)); // window past the parent's end
    // The parent has 146 bytes, so only 6 follow position 140, although the window promises 50.
    // The position moves by what was really read.
    EXPECT_EQ(shortParent.Read(AreaOf(got)), 6);
    EXPECT_EQ(shortParent.GetPosition(), 6);
}

TEST(CombinedStream, CallsTheTopAndFreesTheLayersTopFirst)
{
    std::vector<std::string> destroyed;
    TNamedStream* top = nullptr;
    {
        std::vector<std::unique_ptr<TDSStream>> layers;
        layers.push_back(std::make_unique<TNamedStream>("A", destroyed));
        layers.push_back(std::make_unique<TNamedStream>("B", destroyed));
        auto c = std::make_unique<TNamedStream>("C", destroyed);
        // Kept to look into the top layer after it is moved into the list; valid only while the
        // chain lives.
        top = c.get();
        layers.push_back(std::move(c));
        // The list runs from bottom to top, so the last element gets the calls.
        TDSCombinedStream chain(std::move(layers));
        std::vector<std::uint8_t> bytes = Counting(10);
        EXPECT_EQ(chain.Write(AreaOf(bytes)), 10);
        EXPECT_EQ(top->bytes.size(), 10u);
        EXPECT_EQ(chain.GetPosition(), 10);
        EXPECT_TRUE(chain.Seek(SeekFromBegin(0)));
        EXPECT_EQ(chain.Read(AreaOf(bytes)), 10);
        EXPECT_EQ(chain.LayerCount(), 3u);
    }
    // The standard doesn't fix the order in which a vector destroys its elements, so the chain has
    // to free its layers explicitly from the top. An upper layer can then still use those below it
    // while it finishes.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"C", "B", "A"}));
}

TEST(CombinedStream, EmptyListRaisesAndLeavesTheStreamsWithTheCaller)
{
    std::vector<std::unique_ptr<TDSStream>> none;
    // Without a layer there would be no top to pass calls to, so the constructor raises.
    EXPECT_THROW(TDSCombinedStream{std::move(none)}, std::runtime_error);
}

TEST(CombinedStream, AFailingTopLayerStillFinishesAndFreesEveryLayer)
{
    std::vector<std::string> destroyed;
    std::vector<std::unique_ptr<TDSStream>> layers;
    layers.push_back(std::make_unique<FailingFinish>("file", destroyed));
    layers.push_back(std::make_unique<TNamedStream>("conversion", destroyed));
    auto top = std::make_unique<FailingFinish>("buffer", destroyed);
    FailingFinish* topRaw = top.get();
    layers.push_back(std::move(top));
    TDSCombinedStream chain(std::move(layers));
    // Building the chain finishes nothing. This is also the last use of topRaw, since Finish
    // destroys the layers.
    EXPECT_EQ(topRaw->finishes, 0);

    const TDSStatus status = chain.Finish();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "drain thread ended: disk full");
    // Already complete while chain itself is still in scope: Finish frees the layers, and a
    // failure at the top doesn't stop it from reaching the bottom.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"buffer", "conversion", "file"}));
    // Finished once: a second Finish gives the same status, I/O afterwards fails.
    EXPECT_EQ(chain.Finish().message(), status.message());
    std::vector<std::uint8_t> bytes(4);
    // With the layers gone, calls fall back to failure values instead of reaching freed streams.
    EXPECT_EQ(chain.Write(AreaOf(bytes)), -1);
    EXPECT_EQ(chain.GetFormat(), nullptr);
}

TEST(CombinedStream, AFailureBelowAnEarlierOneIsLoggedNotDropped)
{
    std::vector<std::string> destroyed;
    std::vector<std::unique_ptr<TDSStream>> layers;
    auto file = std::make_unique<FailingFinish>("file", destroyed);
    file->failure = "closing /rec/x.wav: Input/output error";
    layers.push_back(std::move(file));
    // The top layer, so it finishes first and its error becomes the status; the failure of the
    // file below comes second and can only go to the log.
    layers.push_back(std::make_unique<FailingFinish>("buffer", destroyed));
    TDSCombinedStream chain(std::move(layers));
    ::testing::internal::CaptureStderr();
    const TDSStatus status = chain.Finish();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.message(), "drain thread ended: disk full"); // the first failure is the chain's
    EXPECT_NE(log.find("closing /rec/x.wav: Input/output error"), std::string::npos) << log;
    EXPECT_EQ(log.find("disk full"), std::string::npos) << log; // reported once, by the status
}

TEST(CombinedStream, DestructionWithoutFinishLogsTheFailure)
{
    std::vector<std::string> destroyed;
    ::testing::internal::CaptureStderr();
    {
        std::vector<std::unique_ptr<TDSStream>> layers;
        layers.push_back(std::make_unique<FailingFinish>("file", destroyed));
        // Destroyed without Finish, so no caller receives a status; the destructor logs the
        // failure under the class name instead.
        TDSCombinedStream chain(std::move(layers));
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("TDSCombinedStream: drain thread ended: disk full"), std::string::npos) << log;
    EXPECT_EQ(destroyed, (std::vector<std::string>{"file"}));
}
