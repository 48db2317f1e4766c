#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <semaphore.h>

#include "platform/audio/AudioCapture.h"

namespace sorvane::platform {

// The pool between a capture's device side and its consumer: `count` slots of `bufferBytes` each,
// a single-producer single-consumer ring. The producer appends audio of any length (it is cut into
// whole buffers); each full buffer is published with the monotonic time of its last byte's arrival
// and a semaphore posted. When every slot is full the buffer being received is dropped and counted.
// The producer never blocks, allocates or locks. A ring that does not signal (its consumer appends
// itself, and so knows) posts no semaphore; waitForData is then not used.
//
// Thread contract: allocate, release and reset run while no producer runs (the device is stopped);
// append runs on the one producer thread; take and waitForData on the one consumer thread; wake and
// the counters on any thread.
class CaptureRing {
public:
    explicit CaptureRing(bool signalsConsumer = true);
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // False when the memory cannot be had.
    bool allocate(int count, std::size_t bufferBytes);
    void release();
    // Empties the ring and the sequence count, and drains stale wake-ups.
    void reset();

    // Producer: appends bytes (nullptr appends silence of that length).
    void append(const std::uint8_t* input, std::size_t bytes);
    // Producer or owner: counts an overflow the audio system reported itself (input it lost before
    // it reached the ring); it counts among the overruns too.
    void countInputOverflow()
    {
        inputOverflows_.fetch_add(1, std::memory_order_relaxed);
        overruns_.fetch_add(1, std::memory_order_relaxed);
    }

    // Consumer: moves the oldest published buffer into out; false when none is waiting.
    bool take(CapturedBuffer& out);
    bool hasData() const;
    // Consumer: waits until a buffer may be waiting or wake() was called; false at the deadline.
    bool waitForData(std::chrono::steady_clock::time_point deadline);
    // Any thread: wakes a waiting consumer.
    void wake();

    std::uint64_t overruns() const { return overruns_.load(); }
    std::uint64_t inputOverflows() const { return inputOverflows_.load(); }
    void clearOverruns()
    {
        overruns_.store(0);
        inputOverflows_.store(0);
    }

private:
    std::vector<std::vector<std::uint8_t>> slots_;
    std::vector<std::uint64_t> slotSequence_;
    std::vector<std::chrono::steady_clock::time_point> slotArrival_;
    std::size_t bufferBytes_ = 0;
    std::atomic<std::uint64_t> written_{0}; // producer writes, consumer reads
    std::atomic<std::uint64_t> taken_{0};   // consumer writes, producer reads
    std::size_t fillBytes_ = 0;             // producer only
    bool discarding_ = false;               // producer only
    std::uint64_t nextSequence_ = 0;        // producer only
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> inputOverflows_{0};
    const bool signalsConsumer_;
    sem_t available_{};
};

} // namespace sorvane::platform
