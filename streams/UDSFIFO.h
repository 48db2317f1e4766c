#pragma once
#include "streams/UDSArea.h"
#include "streams/UDSCriticalSection.h"
#include "streams/UDSEvent.h"
#include "streams/UDSMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvane {

class TDSStream;

// A fixed ring buffer between exactly one producing and one consuming thread. Two rings over one
// buffer describe the queued bytes (data) and the free bytes (space). Lock guards both rings and
// the setting and resetting of the events, and is held only for that bookkeeping: never while bytes
// are copied, a stream is called or a thread waits. The producer only writes into the space region
// and the consumer only reads the data region; each region changes hands only in Produced and
// Consumed.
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
    bool WaitSpaceOrClosed();
    bool WaitDataOrClosed();
    TDSRing DataRingCopy();
    TDSRing SpaceRingCopy();

    // Closes the FIFO (idempotent): wakes a producer waiting for space and a consumer waiting for data.
    void Close();
    bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

    const TDSArea& Buffer() const { return memory_->Memory; }

private:
    std::unique_ptr<TDSMemChunk> memory_;
    TDSCriticalSection Lock;
    TDSRing SpaceRing; // guarded by Lock
    TDSRing DataRing;  // guarded by Lock
    std::unique_ptr<TDSEvent> ClosedEvent; // manual-reset, set once, never reset
    std::unique_ptr<TDSEvent> DataEvent;   // auto-reset, set when data was added
    std::unique_ptr<TDSEvent> SpaceEvent;  // auto-reset, set when space was freed
    std::atomic<bool> closed_{false};      // set before ClosedEvent; read by the producer before it puts
};

} // namespace sorvane
