#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/audio/AudioCapture.h"
#include "platform/audio/CaptureRing.h"

namespace sorvane::platform {

// The consumer's side of a capture whose audio thread fills a CaptureRing: waitBuffer, the
// counters and the loss report, with the state the owner, the audio thread and the consumer share.
//
// A subclass opens, starts, stops and closes its stream. It allocates and releases the ring with
// consumerMutex_ held, sets running_ only while its stream is open, begins every stop with
// beginStop (an end of the stream then is expected), and sets lostCode_ and then lost_ when the
// stream ends by itself; start clears both.
class RingFedCapture : public IAudioCapture {
public:
    // A ring that does not signal its consumer suits a consumer that fills the ring itself.
    explicit RingFedCapture(bool ringSignalsConsumer = true) : ring_(ringSignalsConsumer) {}

    bool isRunning() const override;
    // Buffers captured before a loss are still delivered, then the loss; after a stop, what is
    // still in the pool is dropped.
    CaptureWait waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) override;
    std::uint64_t overruns() const override;
    std::uint64_t inputOverflows() const override;
    AudioCaptureStatus deviceError() const override;

protected:
    // The text of the loss with this (non-zero) code.
    virtual std::string lostText(int code) const = 0;
    // Asked with consumerMutex_ held when a wait timed out while running and not stopping: whether
    // the stream ended without telling (it may set lostCode_). The default trusts the stream.
    virtual bool streamDiedSilently() { return false; }
    // Wakes a consumer waiting in waitBuffer (any thread); a subclass whose consumer waits elsewhere
    // than on the ring says so.
    virtual void wakeConsumer() { ring_.wake(); }
    // The owner's first step of a stop, before it touches the stream: the consumer gets Stopped from
    // now on and an end of the stream is expected. Taken under consumerMutex_, so a consumer that asks
    // streamDiedSilently either asked before (and found the stream running) or sees the stop: a
    // stream the owner is stopping is never taken for a lost one.
    void beginStop();

    CaptureRing ring_;
    std::atomic<bool> running_{false};  // owner writes; consumer reads
    std::atomic<bool> stopping_{false}; // owner writes; audio thread reads
    std::atomic<bool> lost_{false};     // audio thread or consumer sets; owner clears on start
    std::atomic<int> lostCode_{0};
    mutable std::mutex consumerMutex_;  // the consumer's take against open and close
};

} // namespace sorvane::platform
