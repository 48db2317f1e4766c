#include "streams/UDSFIFO.h"

#include "streams/UDSStream.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::uint64_t kMinimumFifoSize = 1024;

// Tells the core that this thread is spinning (less power, the other hardware thread runs on).
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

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

bool TDSFIFO::WaitSpaceOrClosed()
{
    std::unique_lock guard(Lock);
    producerWaits_ = true;
    SpaceFreed.wait(guard, [&] { return closed_.load(std::memory_order_relaxed) || AreaNotEmpty(SpaceRing.Region); });
    producerWaits_ = false;
    return !closed_.load(std::memory_order_relaxed); // the close wins over free space
}

bool TDSFIFO::WaitDataOrClosed()
{
    std::unique_lock guard(Lock);
    consumerWaits_ = true;
    DataAdded.wait(guard, [&] { return closed_.load(std::memory_order_relaxed) || AreaNotEmpty(DataRing.Region); });
    consumerWaits_ = false;
    return AreaNotEmpty(DataRing.Region); // queued data wins over the close
}

bool TDSFIFO::WaitForSpace()
{
    // A closed FIFO takes nothing more, even with space free.
    if (IsClosed())
        return false;
    // Read before the ring: a Consumed after the ring copy then shows in the count.
    const std::uint64_t seen = consumedCount_.load(std::memory_order_acquire);
    if (AreaNotEmpty(SpaceRingCopy().Region))
        return true;
    SpinForSpace(seen);
    return WaitSpaceOrClosed();
}

void TDSFIFO::SpinForSpace(std::uint64_t seen)
{
    if (waitsWithoutSpin_ > 0) {
        --waitsWithoutSpin_;
        return;
    }
    if (!spinPays_)
        return;
    const auto until = std::chrono::steady_clock::now() + kSpaceSpin;
    for (unsigned round = 1;; ++round) {
        if (consumedCount_.load(std::memory_order_acquire) != seen || IsClosed()) {
            spinRunOuts_ = 0;
            return;
        }
        CpuRelax();
        // The clock is read every 64 rounds only: a round is a few dozen cycles.
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    // A pass of the consumer can take longer now and then; several in a row mean it is far behind.
    if (++spinRunOuts_ >= kRunOutsBeforeSleeping) {
        spinRunOuts_ = kRunOutsBeforeSleeping - 1;
        waitsWithoutSpin_ = kWaitsWithoutSpin;
    }
}

bool TDSFIFO::WaitForData()
{
    if (AreaNotEmpty(DataRingCopy().Region))
        return true;
    return WaitDataOrClosed();
}

std::uint64_t TDSFIFO::Put(const TDSArea& area)
{
    // An empty put moves nothing; it must not count as the producer's end mark.
    if (area.Size == 0)
        return 0;
    if (!WaitForSpace())
        return 0;
    TDSArea first, second;
    RingSplit(SpaceRingCopy(), first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, area.Size, [&](const TDSArea& piece, std::uint64_t done) {
        HDSMemory::Copy(MemoryAreaStart(area) + done, MemoryAreaStart(piece), piece.Size);
        return piece.Size;
    });
    Produced(moved);
    return moved;
}

std::uint64_t TDSFIFO::Get(const TDSArea& area)
{
    if (!WaitForData())
        return 0;
    TDSArea first, second;
    RingSplit(DataRingCopy(), first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, area.Size, [&](const TDSArea& piece, std::uint64_t done) {
        HDSMemory::Copy(MemoryAreaStart(piece), MemoryAreaStart(area) + done, piece.Size);
        return piece.Size;
    });
    Consumed(moved);
    return moved;
}

std::uint64_t TDSFIFO::PutFromStream(TDSStream& stream, std::uint64_t maxCount)
{
    if (!WaitForSpace())
        return 0;
    TDSArea first, second;
    RingSplit(SpaceRingCopy(), first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, maxCount, [&](const TDSArea& piece, std::uint64_t) {
        return Moved(stream.Read(piece));
    });
    Produced(moved);
    return moved;
}

std::uint64_t TDSFIFO::GetToStream(TDSStream& stream, std::uint64_t maxCount)
{
    if (!WaitForData())
        return 0;
    TDSArea first, second;
    RingSplit(DataRingCopy(), first, second);
    const std::uint64_t moved = MoveThroughPieces(first, second, maxCount, [&](const TDSArea& piece, std::uint64_t) {
        return Moved(stream.Write(piece));
    });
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
        RingGrow(DataRing, static_cast<std::int64_t>(count));
        RingAdvance(SpaceRing, static_cast<std::int64_t>(count));
        wake = consumerWaits_;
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
        consumedCount_.fetch_add(1, std::memory_order_release);
        wake = producerWaits_;
    }
    if (wake)
        SpaceFreed.notify_one();
}

void TDSFIFO::Close()
{
    {
        std::lock_guard guard(Lock);
        closed_.store(true, std::memory_order_release);
    }
    SpaceFreed.notify_all();
    DataAdded.notify_all();
}

} // namespace sorvane
