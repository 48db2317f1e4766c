#pragma once
#include "streams/UDSArea.h"
#include "streams/UDSMemory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
// waiting and its wait is over, and only after leaving Lock, so a woken thread never runs into a
// lock its waker still holds. Neither side spins: each transfer takes Lock once to find its region
// (waiting there when it must) and once to hand it over.
//
// A drain (GetToStream) may be given a batch: it then sleeps until that many bytes are queued or
// the FIFO is closed, so a writer thread behind a producer of small buffers wakes once per batch
// rather than once per buffer, and writes the batch in large pieces. Likewise a producer that waits
// for space may be given a wake room: it is woken once that much is free, so a producer faster than
// the drain (a file written at full speed) sleeps once per room rather than once per drain pass.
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
    // Writes at most maxCount queued bytes into stream, waiting first until the drain batch is
    // queued (or, once the FIFO is closed, anything is). A piece that the stream takes only in part
    // ends the pass, so bytes stay in order and only bytes really written are counted.
    std::uint64_t GetToStream(TDSStream& stream, std::uint64_t maxCount);
    // The bytes GetToStream waits for (1 at creation; at most half the buffer, so a full FIFO
    // always wakes the drain). Set before the consumer thread starts.
    void SetDrainBatch(std::uint64_t bytes);
    // The free bytes that wake a producer waiting for space (1 at creation), or the close. Never more
    // than the buffer less the drain batch: a drain that waits for its batch has always woken the
    // producer that must bring it. Set before the threads start.
    void SetProducerWakeRoom(std::uint64_t bytes);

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

private:
    // The space (data) ring once it holds a free byte (at least `least` queued bytes), waiting under
    // Lock meanwhile; nullopt when the FIFO is closed (closed and empty). After the close the data
    // ring is handed out with whatever it holds.
    std::optional<TDSRing> TakeSpace();
    std::optional<TDSRing> TakeData(std::uint64_t least);
    // The wake room as set, cut to the buffer less the drain batch.
    std::uint64_t ProducerWakeRoom() const;

    std::unique_ptr<TDSMemChunk> memory_;
    std::mutex Lock;
    TDSRing SpaceRing; // guarded by Lock
    TDSRing DataRing;  // guarded by Lock
    std::condition_variable SpaceFreed; // the producer sleeps on it
    std::condition_variable DataAdded;  // the consumer sleeps on it
    bool producerWaits_ = false;        // guarded by Lock
    std::uint64_t consumerWants_ = 0;   // guarded by Lock: the queued bytes a waiting consumer needs (0: none waits)
    std::uint64_t drainBatch_ = 1;       // written before the threads start, then only read
    std::uint64_t producerWakeRoom_ = 1; // likewise
    std::atomic<bool> closed_{false};   // written under Lock; read without it by the producer before it puts
};

} // namespace sorvane
