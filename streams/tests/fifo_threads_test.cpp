// ctest-labels: threads
#include "streams/UDSFIFO.h"
#include "streams/UDSMemory.h"
#include "streams/UDSThreadStream.h"
#include "support/MemoryDSStream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace sorvane;
using sorvane::testing::TMemoryDSStream;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n, std::uint32_t seed = 1)
{
    Bytes bytes(n);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

TDSArea AreaOf(Bytes& bytes, std::size_t from = 0, std::size_t n = SIZE_MAX)
{
    return MemoryArea(bytes.data() + from, std::min(n, bytes.size() - from));
}

std::uint64_t Offset(const TDSFIFO& fifo, const TDSArea& area)
{
    return area.Start - fifo.Buffer().Start;
}

// Runs work on its own thread and waits at most a generous while for it, so that a hang shows as a
// failure instead of a stuck test program. Returns whether it finished.
template <typename Work>
bool FinishesOnItsOwn(Work work, std::chrono::seconds patience = 30s)
{
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool finished = done.wait_for(patience) == std::future_status::ready;
    if (!finished) {
        ADD_FAILURE() << "the work did not finish";
        std::abort(); // a hung thread cannot be joined; end the test program
    }
    runner.join();
    done.get();
    return finished;
}

// Waits until the thread sleeps in the kernel (state S in /proc), as a FIFO side waiting on its
// condition does: a test then knows the side waits, however late a loaded machine ran it. False
// after a generous while.
bool WaitUntilItSleeps(const std::atomic<pid_t>& tid)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t id = tid.load(); id > 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t end = line.rfind(')'); // the name may hold spaces and parentheses
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// An inner stream that takes its bytes slowly, in limited pieces, and can fail after a number of
// bytes. The counter is read by the test thread while the drain thread writes.
class SlowStream : public TDSStream {
public:
    std::string ClassName() const override { return "SlowStream"; }
    std::int64_t Write(const TDSArea& area) override
    {
        if (gate.valid())
            gate.wait();
        std::this_thread::sleep_for(delay);
        if (failAfter && received.load() >= *failAfter) {
            if (throws)
                throw std::runtime_error("TDSMMIO - writing /rec/x.wav: No space left on device");
            return -1;
        }
        std::uint64_t n = std::min<std::uint64_t>(area.Size, maxPiece);
        if (failAfter)
            n = std::min<std::uint64_t>(n, *failAfter - received.load());
        const std::uint8_t* at = MemoryAreaStart(area);
        bytes.insert(bytes.end(), at, at + n);
        received.fetch_add(n);
        return static_cast<std::int64_t>(n);
    }

    std::chrono::microseconds delay{0};
    std::uint64_t maxPiece = UINT64_MAX;
    std::optional<std::uint64_t> failAfter;
    bool throws = false;
    std::shared_future<void> gate; // when set, writes wait until it is ready
    Bytes bytes; // drain thread only, read by the test after Finish
    std::atomic<std::uint64_t> received{0};
};

} // namespace

TEST(FIFO, SmallSizesGetTheMinimumBuffer)
{
    EXPECT_EQ(TDSFIFO(100).Buffer().Size, 1024u);
    EXPECT_EQ(TDSFIFO(5000).Buffer().Size, 5000u);
}

TEST(FIFO, WrapsAroundTheBufferEndAndKeepsTheOrder)
{
    TDSFIFO fifo(1024);
    Bytes first = Pattern(1000, 1);
    EXPECT_EQ(fifo.Put(AreaOf(first)), 1000u);
    EXPECT_EQ(fifo.DataRingCopy().Region, MakeArea(fifo.Buffer().Start, 1000));
    EXPECT_EQ(Offset(fifo, fifo.SpaceRingCopy().Region), 1000u);
    EXPECT_EQ(fifo.SpaceRingCopy().Region.Size, 24u);

    Bytes got(600);
    EXPECT_EQ(fifo.Get(AreaOf(got)), 600u);
    EXPECT_EQ(got, Bytes(first.begin(), first.begin() + 600));

    Bytes second = Pattern(500, 2);
    EXPECT_EQ(fifo.Put(AreaOf(second)), 500u); // 24 bytes at offset 1000, 476 at offset 0
    const std::uint8_t* buffer = MemoryAreaStart(fifo.Buffer());
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 24, buffer + 1000));
    EXPECT_TRUE(std::equal(second.begin() + 24, second.end(), buffer));
    TDSArea a, b;
    EXPECT_EQ(RingSplit(fifo.DataRingCopy(), a, b), 2);
    EXPECT_EQ(Offset(fifo, a), 600u);
    EXPECT_EQ(a.Size, 424u);
    EXPECT_EQ(b.Size, 476u);

    Bytes rest(1000);
    EXPECT_EQ(fifo.Get(AreaOf(rest)), 900u);
    Bytes expected(first.begin() + 600, first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 900), expected);
    EXPECT_EQ(fifo.DataRingCopy().Region.Size, 0u);
    EXPECT_EQ(fifo.SpaceRingCopy().Region.Size, 1024u);
}

TEST(FIFO, PutIntoAFullFifoWaitsForAGet)
{
    TDSFIFO fifo(1024);
    Bytes fill = Pattern(1024);
    ASSERT_EQ(fifo.Put(AreaOf(fill)), 1024u);
    std::atomic<bool> put{false};
    Bytes more = Pattern(100, 9);
    FinishesOnItsOwn([&] {
        std::thread producer([&] {
            EXPECT_EQ(fifo.Put(AreaOf(more)), 10u); // only the space the Get frees
            put = true;
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(put.load());
        Bytes got(10);
        EXPECT_EQ(fifo.Get(AreaOf(got)), 10u);
        producer.join();
    });
    EXPECT_TRUE(put.load());
}

TEST(FIFO, PutIntoAFullFifoReturnsZeroWhenClosedMeanwhile)
{
    TDSFIFO fifo(1024);
    Bytes fill = Pattern(1024);
    ASSERT_EQ(fifo.Put(AreaOf(fill)), 1024u);
    FinishesOnItsOwn([&] {
        std::thread producer([&] { EXPECT_EQ(fifo.Put(AreaOf(fill)), 0u); });
        std::this_thread::sleep_for(20ms);
        fifo.Close();
        producer.join();
    });
}

// Both sides at full speed through a small FIFO: the producer keeps finding it full and waits
// for space, while the consumer frees space in pieces of every size.
TEST(FIFO, AProducerAndAConsumerAtFullSpeedMoveEveryByteInOrder)
{
    TDSFIFO fifo(1024);
    Bytes sent = Pattern(4 << 20, 11);
    Bytes received;
    received.reserve(sent.size());
    FinishesOnItsOwn([&] {
        std::thread producer([&] {
            std::size_t at = 0;
            for (std::size_t piece = 1; at < sent.size(); piece = piece % 3000 + 7) {
                const std::uint64_t n = fifo.Put(AreaOf(sent, at, piece));
                ASSERT_GT(n, 0u);
                at += n;
            }
            fifo.Produced(0);
        });
        Bytes got(2048);
        for (std::size_t piece = 1;; piece = piece % 2048 + 13) {
            const std::uint64_t n = fifo.Get(AreaOf(got, 0, piece));
            if (n == 0)
                break;
            received.insert(received.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n));
        }
        producer.join();
    });
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

// A close that comes while the producer is about to wait for space ends the put with nothing moved.
TEST(FIFO, ACloseWhileWaitingForSpaceEndsThePut)
{
    for (int round = 0; round < 200; ++round) {
        TDSFIFO fifo(1024);
        Bytes fill = Pattern(1024);
        ASSERT_EQ(fifo.Put(AreaOf(fill)), 1024u);
        std::atomic<bool> putting{false};
        FinishesOnItsOwn([&] {
            std::thread producer([&] {
                putting = true;
                EXPECT_EQ(fifo.Put(AreaOf(fill)), 0u);
            });
            while (!putting.load())
                std::this_thread::yield();
            fifo.Close();
            producer.join();
        });
    }
}

TEST(FIFO, GetFromAnEmptyFifoWaitsForAPut)
{
    TDSFIFO fifo(1024);
    Bytes got(100);
    FinishesOnItsOwn([&] {
        std::thread consumer([&] { EXPECT_EQ(fifo.Get(AreaOf(got)), 7u); });
        std::this_thread::sleep_for(20ms);
        Bytes seven = Pattern(7);
        fifo.Put(AreaOf(seven));
        consumer.join();
    });
}

TEST(FIFO, AClosedFifoHandsOutItsQueuedBytesFirst)
{
    TDSFIFO fifo(1024);
    Bytes ten = Pattern(10);
    EXPECT_EQ(fifo.Put(MemoryArea(ten.data(), 0)), 0u);
    EXPECT_FALSE(fifo.IsClosed()); // an empty put is no end mark
    fifo.Put(AreaOf(ten));
    fifo.Produced(0); // the producer's end mark
    EXPECT_TRUE(fifo.IsClosed());
    Bytes more = Pattern(5);
    EXPECT_EQ(fifo.Put(AreaOf(more)), 0u); // space is free, but the FIFO is closed
    Bytes got(100);
    EXPECT_EQ(fifo.Get(AreaOf(got)), 10u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), ten);
    EXPECT_EQ(fifo.Get(AreaOf(got)), 0u);
}

TEST(FIFO, ConsumedZeroRaisesWithTheLockReleased)
{
    TDSFIFO fifo(1024);
    try {
        fifo.Consumed(0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TDSFIFO.Consumed(0)");
    }
    Bytes bytes = Pattern(10);
    FinishesOnItsOwn([&] { EXPECT_EQ(fifo.Put(AreaOf(bytes)), 10u); });
}

TEST(FIFO, StreamTransfersThatMoveLessStayInOrder)
{
    TDSFIFO fifo(1024);
    Bytes lead = Pattern(1000, 3);
    fifo.Put(AreaOf(lead));
    Bytes drop(1000);
    fifo.Get(AreaOf(drop)); // data and space now start at offset 1000
    Bytes payload = Pattern(300, 4);
    ASSERT_EQ(fifo.Put(AreaOf(payload)), 300u); // wraps: 24 + 276

    TMemoryDSStream shortWriter;
    shortWriter.maxWrite = 10; // takes only part of the first piece
    EXPECT_EQ(fifo.GetToStream(shortWriter, 1024), 10u);
    EXPECT_EQ(shortWriter.calls.size(), 1u); // the second piece is not offered after a short first
    shortWriter.maxWrite.reset();
    EXPECT_EQ(fifo.GetToStream(shortWriter, 1024), 290u);
    EXPECT_EQ(shortWriter.bytes, payload);

    TMemoryDSStream refusing;
    refusing.capacity = 0;
    Bytes one = Pattern(1);
    fifo.Put(AreaOf(one));
    EXPECT_THROW(fifo.GetToStream(refusing, 1024), std::runtime_error); // nothing moved: Consumed(0)

    TDSFIFO source(1024);
    Bytes advance = Pattern(1000);
    source.Put(AreaOf(advance));
    source.Get(AreaOf(advance)); // space now wraps at offset 1000
    TMemoryDSStream reader;
    reader.bytes = Pattern(20, 5); // shorter than the first piece of 24
    EXPECT_EQ(source.PutFromStream(reader, 1024), 20u);
    EXPECT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(source.PutFromStream(reader, 1024), 0u); // the end of the source closes the FIFO
    EXPECT_TRUE(source.IsClosed());
    Bytes got(100);
    EXPECT_EQ(source.Get(AreaOf(got)), 20u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), reader.bytes);
}

// A producer that waits for space wakes once its room is free, not for the first bytes a Get frees.
TEST(FIFO, AWaitingProducerWakesOnceItsRoomIsFree)
{
    TDSFIFO fifo(1024);
    fifo.SetProducerWakeRoom(768);
    Bytes fill = Pattern(1024);
    ASSERT_EQ(fifo.Put(AreaOf(fill)), 1024u);
    std::atomic<bool> put{false};
    std::atomic<pid_t> producerId{0};
    Bytes more = Pattern(1000, 9);
    FinishesOnItsOwn([&] {
        std::thread producer([&] {
            producerId = ::gettid();
            EXPECT_EQ(fifo.Put(AreaOf(more)), 768u);
            put = true;
        });
        if (!WaitUntilItSleeps(producerId)) {
            ADD_FAILURE() << "the producer never waited on the full FIFO";
            fifo.Close();
            producer.join();
            return;
        }
        Bytes got(256);
        for (int free = 256; free <= 768; free += 256) {
            EXPECT_EQ(fifo.Get(AreaOf(got)), 256u);
            if (free < 768) {
                std::this_thread::sleep_for(20ms);
                EXPECT_FALSE(put.load()) << "woken with " << free << " bytes free";
            }
        }
        producer.join();
    });
    EXPECT_TRUE(put.load());
}

// A room beyond the buffer less the drain batch would have a drain that waits for its batch and a
// producer that waits for room wait for each other; the room is cut, and every byte moves.
TEST(FIFO, AProducerWakeRoomNeverStallsADrainWaitingForItsBatch)
{
    TDSFIFO fifo(1024);
    fifo.SetDrainBatch(256);
    fifo.SetProducerWakeRoom(1024);
    Bytes sent = Pattern(1 << 20, 5);
    TMemoryDSStream sink;
    FinishesOnItsOwn([&] {
        std::thread producer([&] {
            for (std::size_t at = 0; at < sent.size();) {
                const std::uint64_t n = fifo.Put(AreaOf(sent, at, 100));
                ASSERT_GT(n, 0u);
                at += n;
            }
            fifo.Close();
        });
        while (fifo.GetToStream(sink, 300) != 0) {
        }
        producer.join();
    });
    EXPECT_TRUE(sink.bytes == sent);
}

TEST(ThreadStream, TenSecondsThroughAThreeSecondFifoArriveCompleteAndInOrder)
{
    constexpr std::uint64_t kBytesPerSecond = 176400; // 44,100 Hz, 16 bits, stereo
    constexpr std::uint64_t kFifo = 3 * kBytesPerSecond;
    constexpr std::size_t kBuffer = 17640; // 100 ms
    Bytes audio = Pattern(10 * kBytesPerSecond, 11);
    SlowStream inner;
    inner.delay = 1ms;
    inner.maxPiece = 32768;
    std::promise<void> open;
    inner.gate = open.get_future().share(); // the disk stalls until the test opens the gate
    auto stream = TDSThreadStream::CreateWriter(inner, kFifo);

    std::atomic<std::uint64_t> queued{0};
    std::atomic<bool> producerDone{false};
    std::uint64_t mostAhead = 0;
    FinishesOnItsOwn([&] {
        std::thread producer([&] {
            for (std::size_t at = 0; at < audio.size(); at += kBuffer) {
                const std::int64_t n = stream->Write(AreaOf(audio, at, kBuffer));
                ASSERT_EQ(n, static_cast<std::int64_t>(std::min<std::size_t>(kBuffer, audio.size() - at)));
                queued += static_cast<std::uint64_t>(n);
                // The writer never runs more than the FIFO ahead of the stream below.
                mostAhead = std::max(mostAhead, queued.load() - inner.received.load());
            }
            producerDone = true;
        });
        // While the disk stalls, the writer fills the FIFO and then waits in Write.
        while (queued.load() + kBuffer <= kFifo)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(producerDone.load());
        EXPECT_EQ(inner.received.load(), 0u);
        EXPECT_LE(queued.load(), kFifo);
        open.set_value();
        producer.join();
    });
    EXPECT_LE(mostAhead, kFifo);
    stream.reset(); // returns only after the last byte went below
    EXPECT_EQ(inner.received.load(), audio.size());
    EXPECT_EQ(inner.bytes, audio);
}

TEST(ThreadStream, FinishReturnsAfterTheLastByteAndReportsSuccess)
{
    SlowStream inner;
    inner.delay = 1ms;
    inner.maxPiece = 1000;
    auto stream = TDSThreadStream::CreateWriter(inner, 4096);
    Bytes audio = Pattern(20000, 12);
    ASSERT_EQ(stream->Write(AreaOf(audio)), 20000);
    const TDSStatus status = stream->Finish();
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(inner.bytes, audio);
    EXPECT_FALSE(stream->HasFailed());
    EXPECT_EQ(stream->Write(AreaOf(audio)), -1); // finished
}

TEST(ThreadStream, AWriterDestroyedWithoutWritesEndsItsThread)
{
    SlowStream inner;
    FinishesOnItsOwn([&] {
        auto stream = TDSThreadStream::CreateWriter(inner, 529200);
        EXPECT_EQ(stream->GetFormat(), nullptr);
        EXPECT_EQ(stream->GetPosition(), -1);
        EXPECT_FALSE(stream->Seek(SeekFromBegin(0)));
    });
    EXPECT_EQ(inner.received.load(), 0u);
}

TEST(ThreadStream, ReaderReadsTheInnerStreamAheadUntilItEnds)
{
    TMemoryDSStream inner;
    inner.bytes = Pattern(5000, 13);
    auto stream = TDSThreadStream::CreateReader(inner, 1024);
    Bytes got(8000);
    EXPECT_EQ(stream->Read(AreaOf(got)), 5000);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5000), inner.bytes);
    EXPECT_EQ(stream->Read(AreaOf(got)), 0);
    EXPECT_TRUE(stream->Finish().ok());
}

struct DrainFailure {
    const char* what;
    bool throws;
    const char* expectedText;
};

class ThreadStreamFailure : public ::testing::TestWithParam<DrainFailure> {};

TEST_P(ThreadStreamFailure, ADeadDrainThreadClosesTheFifoAndReachesTheOwner)
{
    const DrainFailure& c = GetParam();
    SlowStream inner;
    inner.failAfter = 50000;
    inner.throws = c.throws;
    inner.maxPiece = 8192;
    std::mutex handlerMutex;
    std::vector<std::string> reported;
    auto stream = TDSThreadStream::CreateWriter(inner, 16384, [&](const std::string& message) {
        std::lock_guard guard(handlerMutex);
        reported.push_back(message);
    });
    Bytes audio = Pattern(1 << 20, 14); // far more than the FIFO and the inner stream take
    std::int64_t written = 0;
    FinishesOnItsOwn([&] { written = stream->Write(AreaOf(audio)); }); // must not block for good
    EXPECT_LT(written, static_cast<std::int64_t>(audio.size()));
    EXPECT_GE(written, 50000);
    EXPECT_TRUE(stream->HasFailed());
    EXPECT_EQ(stream->Write(AreaOf(audio)), 0); // later writes return at once, short

    const TDSStatus status = stream->Finish();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(c.expectedText), std::string::npos) << status.message();
    EXPECT_TRUE(stream->HasFailed());
    {
        std::lock_guard guard(handlerMutex);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], status.message());
    }
    // What arrived below is a prefix of what was written, in order.
    EXPECT_EQ(inner.bytes, Bytes(audio.begin(), audio.begin() + 50000));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ThreadStreamFailure,
    ::testing::Values(DrainFailure{"raises", true, "No space left on device"},
                      DrainFailure{"refuses", false, "the stream below took none of the queued audio"}));

TEST(ThreadStream, TheFailureCanBeAskedFromAnotherThreadWhileTheOwnerFinishes)
{
    SlowStream inner;
    inner.failAfter = 1000;
    inner.throws = true;
    auto stream = TDSThreadStream::CreateWriter(inner, 4096);
    Bytes audio = Pattern(20000, 15);
    stream->Write(AreaOf(audio));

    // A watcher (the recorder's status poll) keeps asking while the owner finishes the stream.
    std::atomic<bool> stop{false};
    std::atomic<int> failuresSeen{0};
    std::thread watcher([&] {
        while (!stop.load()) {
            if (stream->HasFailed() && !stream->FailureMessage().empty())
                failuresSeen.fetch_add(1);
            std::this_thread::yield();
        }
    });
    while (failuresSeen.load() == 0)
        std::this_thread::yield();
    const TDSStatus status = stream->Finish();
    const int seenAtFinish = failuresSeen.load();
    while (failuresSeen.load() < seenAtFinish + 10)
        std::this_thread::yield(); // still answered after Finish
    stop = true;
    watcher.join();

    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(stream->HasFailed());
    EXPECT_EQ(stream->FailureMessage(), status.message());
}
