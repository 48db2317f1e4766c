/*
 * Carries bytes from one thread to another through a ring buffer divided into a queued region and
 * a free region. Both sides take the same path: TakeSpace or TakeData copies out a region under
 * Lock, sleeping if it must, MoveThroughPieces moves the bytes with Lock released, and Produced or
 * Consumed then hands the moved count to the other side. The two regions together stay as large as
 * the buffer. A count of 0 from the producer closes the FIFO.
 */
#include "streams/UDSFIFO.h"

#include "streams/UDSStream.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::uint64_t kMinimumFifoSize = 1024;

// A stream result as a byte count: -1 (failure) counts as nothing moved.
std::uint64_t Moved(std::int64_t result)
{
    return result > 0 ? static_cast<std::uint64_t>(result) : 0;
}

// Moves up to count bytes through the two pieces of a split ring, in order: move(piece, done)
// moves one piece (done bytes having gone before it) and returns how many bytes went. A short
// first piece ends the pass: the second piece would not follow on from it.
template <class Move>
std::uint64_t MoveThroughPieces(const TDSArea& first, const TDSArea& second, std::uint64_t count, Move move)
{
    // With a count of 700 and pieces of 500 and 400 bytes, the first is asked for 500 and the
    // second for 200. If the first moves just 300, a differs from askFirst and the pass returns
    // 300. An empty first piece is asked for 0, which counts as complete, so the second still gets
    // its turn.
    std::uint64_t a = 0;
    const std::uint64_t askFirst = std::min(count, first.Size);
    if (askFirst > 0)
        a = std::min(askFirst, move(MakeArea(first.Start, askFirst), std::uint64_t{0}));
    std::uint64_t b = 0;
    const std::uint64_t askSecond = std::min(count - a, second.Size);
    if (a == askFirst && askSecond > 0)
        b = std::min(askSecond, move(MakeArea(second.Start, askSecond), a));
    return a + b;
}

} // namespace

// The rings are built from memory_, so memory_ has to stay declared before them. At the start the
// whole buffer is space and the data ring is empty at its first byte.
TDSFIFO::TDSFIFO(std::uint64_t size)
    : memory_(TDSMemChunk::CreateSize(std::max(size, kMinimumFifoSize))),
      SpaceRing(MakeRing(memory_->Memory, memory_->Memory)),
      DataRing(MakeRing(memory_->Memory, MakeArea(memory_->Memory.Start, 0)))
{
}

TDSFIFO::~TDSFIFO() = default;

TDSRing TDSFIFO::DataRingCopy()
{
    std::lock_guard guard(Lock);
    return DataRing;
}

TDSRing TDSFIFO::SpaceRingCopy()
{
    std::lock_guard guard(Lock);
    return SpaceRing;
}

void TDSFIFO::SetDrainBatch(std::uint64_t bytes)
{
    drainBatch_ = std::clamp<std::uint64_t>(bytes, 1, memory_->Memory.Size / 2);
}

void TDSFIFO::SetProducerWakeRoom(std::uint64_t bytes)
{
    producerWakeRoom_ = std::max<std::uint64_t>(bytes, 1);
}

std::uint64_t TDSFIFO::ProducerWakeRoom() const
{
    // A drain still asleep has fewer than drainBatch_ bytes queued, so more than this room is
    // free. In a 1024-byte buffer with a batch of 512, a wake room of 1000 is cut to 512; uncut,
    // 500 queued and 524 free bytes could leave both sides asleep.
    return std::min(producerWakeRoom_, memory_->Memory.Size - drainBatch_);
}

std::optional<TDSRing> TDSFIFO::TakeSpace()
{
    std::unique_lock guard(Lock);
    // A closed FIFO takes nothing more, even with space free; the close wins over free space.
    if (!AreaNotEmpty(SpaceRing.Region) && !closed_.load(std::memory_order_relaxed)) {
        // Set before the wait gives up Lock, so the Consumed call that frees enough bytes knows it
        // has to notify.
        producerWaits_ = true;
        const std::uint64_t room = ProducerWakeRoom();
        SpaceFreed.wait(guard, [&] { return closed_.load(std::memory_order_relaxed) || SpaceRing.Region.Size >= room; });
        producerWaits_ = false;
    }
    if (closed_.load(std::memory_order_relaxed))
        return std::nullopt;
    // The copy stays usable without Lock: the consumer can only enlarge the space meanwhile, and
    // its start moves only in Produced.
    return SpaceRing;
}

std::optional<TDSRing> TDSFIFO::TakeData(std::uint64_t least)
{
    std::unique_lock guard(Lock);
    if (DataRing.Region.Size < least && !closed_.load(std::memory_order_relaxed)) {
        consumerWants_ = least;
        DataAdded.wait(guard, [&] { return closed_.load(std::memory_order_relaxed) || DataRing.Region.Size >= least; });
        consumerWants_ = 0;
    }
    // Queued data wins over the close.
    if (!AreaNotEmpty(DataRing.Region))
        return std::nullopt;
    return DataRing;
}

bool TDSFIFO::WaitSpaceOrClosed()
{
    return TakeSpace().has_value();
}

bool TDSFIFO::WaitDataOrClosed()
{
    return TakeData(1).has_value();
}

bool TDSFIFO::WaitForSpace()
{
    return TakeSpace().has_value();
}

bool TDSFIFO::WaitForData()
{
    return TakeData(1).has_value();
}

std::uint64_t TDSFIFO::Put(const TDSArea& area)
{
    // An empty put moves nothing; it must not count as the producer's end mark.
    if (area.Size == 0)
        return 0;
    const std::optional<TDSRing> space = TakeSpace();
    if (!space)
        return 0;
    TDSArea first, second;
    RingSplit(*space, first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, area.Size, [&](const TDSArea& piece, std::uint64_t done) {
        HDSMemory::Copy(MemoryAreaStart(area) + done, MemoryAreaStart(piece), piece.Size);
        return piece.Size;
    });
    // The bytes must be in place before this call, which lets the consumer read them.
    Produced(moved);
    return moved;
}

std::uint64_t TDSFIFO::Get(const TDSArea& area)
{
    const std::optional<TDSRing> data = TakeData(1);
    if (!data)
        return 0;
    TDSArea first, second;
    RingSplit(*data, first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, area.Size, [&](const TDSArea& piece, std::uint64_t done) {
        HDSMemory::Copy(MemoryAreaStart(piece), MemoryAreaStart(area) + done, piece.Size);
        return piece.Size;
    });
    // Must follow the copy: from here on the producer may overwrite these bytes.
    Consumed(moved);
    return moved;
}

std::uint64_t TDSFIFO::PutFromStream(TDSStream& stream, std::uint64_t maxCount)
{
    const std::optional<TDSRing> space = TakeSpace();
    if (!space)
        return 0;
    TDSArea first, second;
    RingSplit(*space, first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, maxCount, [&](const TDSArea& piece, std::uint64_t) {
        return Moved(stream.Read(piece));
    });
    // A failed read and the end of the source both arrive as 0 and close the FIFO. If the first
    // piece brought bytes and the second none, the count is above 0 and the FIFO stays open for
    // another pass.
    Produced(moved);
    return moved;
}

std::uint64_t TDSFIFO::GetToStream(TDSStream& stream, std::uint64_t maxCount)
{
    const std::optional<TDSRing> data = TakeData(drainBatch_);
    if (!data)
        return 0;
    TDSArea first, second;
    RingSplit(*data, first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, maxCount, [&](const TDSArea& piece, std::uint64_t) {
        return Moved(stream.Write(piece));
    });
    // A stream that takes no byte at all ends up as Consumed(0), which raises.
    Consumed(moved);
    return moved;
}

void TDSFIFO::Produced(std::uint64_t count)
{
    if (count == 0) {
        Close();
        return;
    }
    bool wake = false;
    {
        std::lock_guard guard(Lock);
        // Both rings change under one hold of Lock, so no reader sees a byte counted twice or not
        // at all.
        RingGrow(DataRing, static_cast<std::int64_t>(count));
        RingAdvance(SpaceRing, static_cast<std::int64_t>(count));
        wake = consumerWants_ > 0 && DataRing.Region.Size >= consumerWants_;
    }
    if (wake)
        DataAdded.notify_one();
}

void TDSFIFO::Consumed(std::uint64_t count)
{
    if (count == 0)
        throw std::runtime_error(ClassName() + ".Consumed(0)");
    bool wake = false;
    {
        std::lock_guard guard(Lock);
        RingGrow(SpaceRing, static_cast<std::int64_t>(count));
        RingAdvance(DataRing, static_cast<std::int64_t>(count));
        wake = producerWaits_ && SpaceRing.Region.Size >= ProducerWakeRoom();
    }
    if (wake)
        SpaceFreed.notify_one();
}

void TDSFIFO::Close()
{
    {
        std::lock_guard guard(Lock);
        // Stored under Lock although it is atomic: otherwise a waiter could test the flag, miss
        // the notification and then fall asleep for good.
        closed_.store(true, std::memory_order_release);
    }
    SpaceFreed.notify_all();
    DataAdded.notify_all();
}

} // namespace sorvane
