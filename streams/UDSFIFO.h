#pragma once
#include "streams/UDSArea.h"
#include "streams/UDSMemory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

class TDSStream;

// A fixed ring buffer between exactly one producing and one consuming thread. Two rings over one
// buffer describe the queued bytes (data) and the free bytes (space). Lock guards both rings, the
// closed flag and the waiting marks, and is held only for that bookkeeping: never while bytes are
// copied or a stream is called. The producer only writes into the space region and the consumer
// only reads the data region; each region changes hands only in Produced and Consumed.
//
// A side with nothing to do sleeps on a condition of Lock (space freed, data added) until the
// other side changes its ring or the FIFO is closed. The other side wakes it only when it is
// marked as waiting, and only after leaving Lock, so a woken thread never runs into a lock its
// waker still holds (each wake costs one switch between the threads, not several).
//
// A producer that finds the FIFO full first spins a short while (kSpaceSpin) before it sleeps.
// When the consumer is the slower side, space comes back within one of its passes, and a producer
// that does not sleep spares the consumer a wake-up call after every pass. After
// kRunOutsBeforeSleeping spins in a row that ran out, the producer sleeps at once for the next
// kWaitsWithoutSpin waits (then tries one spin again), so a producer far ahead of a slow consumer
// (a stalled disk, a real-time reader) costs next to no CPU.
//
// Closing is one-way: after it, Put and PutFromStream return 0 at once, while Get and GetToStream
// still hand out every queued byte and only then return 0.
//
// Thread contract: Put, PutFromStream, Produced from the producer thread; Get, GetToStream, Consumed
// from the consumer thread; Close and IsClosed from any thread.
class TDSFIFO {
public:
    // A buffer of max(size, 1024) bytes.
    explicit TDSFIFO(std::uint64_t size);
    virtual ~TDSFIFO();
    TDSFIFO(const TDSFIFO&) = delete;
    TDSFIFO& operator=(const TDSFIFO&) = delete;

    virtual std::string ClassName() const { return "TDSFIFO"; }

    // Copies as many bytes of area as fit, waiting first while the FIFO is full; 0 when closed (or
    // for an empty area, which leaves the FIFO open).
    std::uint64_t Put(const TDSArea& area);
    // Copies as many queued bytes as area holds, waiting first while none are queued; 0 when the
    // FIFO is closed and empty. Never call it with an empty area (that raises in Consumed).
    std::uint64_t Get(const TDSArea& area);
    // Reads at most maxCount bytes from stream into the free space; a pass that reads nothing
    // closes the FIFO (the end of the source).
    std::uint64_t PutFromStream(TDSStream& stream, std::uint64_t maxCount);
    // Writes at most maxCount queued bytes into stream. A piece that the stream takes only in part
    // ends the pass, so bytes stay in order and only bytes really written are counted.
    std::uint64_t GetToStream(TDSStream& stream, std::uint64_t maxCount);

    // count bytes were added to the data (0 closes the FIFO).
    void Produced(std::uint64_t count);
    // count bytes were taken from the data; 0 raises "<class name>.Consumed(0)" with Lock released.
    void Consumed(std::uint64_t count);

    // True when space (data) is free (queued) now or once the other side makes some; false when the
    // FIFO is closed. A queued byte wins over the close, the close over free space.
    bool WaitForSpace();
    bool WaitForData();
    // The sleeping steps of the two: until space (data) is there or the FIFO is closed.
    bool WaitSpaceOrClosed();
    bool WaitDataOrClosed();
    TDSRing DataRingCopy();
    TDSRing SpaceRingCopy();

    // Closes the FIFO (idempotent): wakes a producer waiting for space and a consumer waiting for data.
    void Close();
    bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

    const TDSArea& Buffer() const { return memory_->Memory; }

    static constexpr std::chrono::microseconds kSpaceSpin{500};
    static constexpr int kRunOutsBeforeSleeping = 3;
    static constexpr int kWaitsWithoutSpin = 64;

private:
    // The producer's spin before it sleeps for space: until a Consumed after `seen` or the close.
    void SpinForSpace(std::uint64_t seen);

    std::unique_ptr<TDSMemChunk> memory_;
    std::mutex Lock;
    TDSRing SpaceRing; // guarded by Lock
    TDSRing DataRing;  // guarded by Lock
    std::condition_variable SpaceFreed; // the producer sleeps on it
    std::condition_variable DataAdded;  // the consumer sleeps on it
    bool producerWaits_ = false;        // guarded by Lock
    bool consumerWaits_ = false;        // guarded by Lock
    std::atomic<bool> closed_{false};   // written under Lock; read without it by the producer before it puts
    std::atomic<std::uint64_t> consumedCount_{0}; // Consumed calls; written under Lock, read by the spin
    int spinRunOuts_ = 0;               // producer thread only: spins in a row that ran out
    int waitsWithoutSpin_ = 0;          // producer thread only
    // One core cannot run the consumer while the producer spins.
    const bool spinPays_ = std::thread::hardware_concurrency() > 1;
};

} // namespace sorvane
