#pragma once
#include "recorders/AudioLoss.h"
#include "recorders/KVRHxEncoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane {

// Owned PCM buffers shared by a capture and its encode threads. A buffer is taken by the capture
// thread, filled, handed to an encode thread and given back once encoded, so nothing the device
// refills is ever referenced. Thread-safe (one short mutex).
class TPcmBufferPool {
public:
    using Buffer = std::unique_ptr<std::vector<std::uint8_t>>;

    // maxInFlight bounds the memory when an encoder stalls for minutes: beyond it Acquire gives null
    // and the caller drops (and counts) the buffer.
    explicit TPcmBufferPool(std::size_t maxInFlight) : maxInFlight_(maxInFlight) {}

    Buffer Acquire(std::size_t capacity);
    void Release(Buffer buffer);
    std::size_t InFlight() const;

private:
    mutable std::mutex mutex_;
    std::vector<Buffer> free_;
    std::size_t inFlight_ = 0;
    std::size_t maxInFlight_;
};

// One captured buffer on its way to an encoder. `generation` is the capture start it belongs to;
// `lossBefore` the audio lost just before it.
struct TEncodeItem {
    TPcmBufferPool::Buffer buffer;
    std::uint32_t byteCount = 0;
    std::uint64_t generation = 0;
    TAudioLoss lossBefore;
};

// The encode thread of one channel: takes the buffers the capture thread posts, in order, and hands
// each to its encoder (OnBuffer). Posting never waits on the encoder, so the capture thread goes on
// while a job is rebuilt at a file change; the buffers wait here and go into the new file.
//
// Threads: Post and Threshold are called by the capture thread; SetEncoderActive and PostInOrder
// by the encoder (main thread, or this thread after a fifth encoding error); SetOnBuffer and the
// destructor by the owner's thread; QueuedBytes by any thread. The destructor ends and
// joins the thread; what is still queued then is dropped.
class TKVRHxEncodeThread final : public IHxEncoderActivity {
public:
    using BufferHandler = std::function<void(const void* buffer, std::uint32_t byteCount, int channel)>;
    // Told of audio lost just before the next buffer, before that buffer is handed on.
    using LossHandler = std::function<void(const TAudioLoss& loss)>;
    static constexpr int kHoldBack = 10;

    TKVRHxEncodeThread(int channel, TPcmBufferPool& pool, const std::atomic<std::uint64_t>& currentGeneration);
    ~TKVRHxEncodeThread();
    TKVRHxEncodeThread(const TKVRHxEncodeThread&) = delete;
    TKVRHxEncodeThread& operator=(const TKVRHxEncodeThread&) = delete;

    int Channel() const { return channel_; }
    void SetOnBuffer(BufferHandler handler);
    void SetOnLoss(LossHandler handler);

    void SetEncoderActive(bool active) override;
    bool EncoderActive() const { return encoderActive_.load(); }
    int HoldBack() const { return kHoldBack; }
    // How many buffers may wait in the capture's queue of this channel before the oldest is handed
    // on: 0 while the encoder writes a file, else the hold-back.
    int Threshold() const { return threshold_.load(); }

    // Hands a buffer to the thread; never blocks on the encoder.
    void Post(TEncodeItem item);
    // Runs task on this thread after every buffer posted so far (and before any posted later),
    // whatever capture start those belong to; never waits.
    void PostInOrder(std::function<void()> task) override;
    // Waits until every posted buffer has been handed on and returned (tests, shutdown).
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Bytes of audio waiting in the queue.
    std::uint64_t QueuedBytes() const;

private:
    // A buffer, or (task set) a step of the encoder's own that runs in order with the buffers.
    struct TQueued {
        TEncodeItem item;
        std::function<void()> task;
    };
    void Execute();

    const int channel_;
    TPcmBufferPool& pool_;
    const std::atomic<std::uint64_t>& currentGeneration_;
    std::atomic<bool> encoderActive_{false};
    std::atomic<int> threshold_{kHoldBack};

    std::mutex handlerMutex_; // held while a handler runs; SetOnBuffer and SetOnLoss wait for it
    BufferHandler onBuffer_;
    LossHandler onLoss_;

    mutable std::mutex mutex_; // guards inbox_, busy_, quit_
    std::condition_variable changed_;
    std::deque<TQueued> inbox_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_; // last member: starts after everything it uses exists
};

} // namespace sorvane
