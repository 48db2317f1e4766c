/*
 * Gives captures fed through a ring their waiting loop, their stop signal and their loss report.
 * waitBuffer checks the shared state under consumerMutex_ but sleeps on the ring without it, so
 * beginStop can take the mutex and then wake the sleeper.
 */
#include "platform/audio/RingFedCapture.h"

namespace sorvane::platform {

bool RingFedCapture::isRunning() const {
    return running_.load();
}

std::uint64_t RingFedCapture::overruns() const {
    return ring_.overruns();
}

std::uint64_t RingFedCapture::inputOverflows() const {
    return ring_.inputOverflows();
}

void RingFedCapture::beginStop() {
    {
        std::lock_guard consumer(consumerMutex_);
        running_.store(false);
        stopping_.store(true);
    }
    wakeConsumer(); // a waiting consumer now gets Stopped
}

AudioCaptureStatus RingFedCapture::deviceError() const {
    if (!lost_.load()) {
        return AudioCaptureStatus::success();
    }
    const int code = lostCode_.load();
    return AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, code,
                                       code != 0 ? lostText(code) : "The audio device stopped delivering");
}

CaptureWait RingFedCapture::waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard consumer(consumerMutex_);
            if (!running_.load()) {
                return CaptureWait::Stopped;
            }
            if (ring_.take(out)) {
                return CaptureWait::Buffer;
            }
            if (lost_.load()) {
                return CaptureWait::DeviceLost;
            }
        }
        // A buffer, a stop or a loss may slip in between the end of the wait and the lock, so each
        // is checked again before the result is Timeout.
        if (!ring_.waitForData(deadline)) {
            std::lock_guard consumer(consumerMutex_);
            if (ring_.hasData()) {
                continue; // a buffer arrived just at the deadline
            }
            if (!running_.load()) {
                return CaptureWait::Stopped;
            }
            if (lost_.load()) {
                return CaptureWait::DeviceLost;
            }
            if (!stopping_.load() && streamDiedSilently()) {
                // Kept in the shared flag, so deviceError and later calls report the same loss.
                lost_.store(true);
                return CaptureWait::DeviceLost;
            }
            return CaptureWait::Timeout;
        }
        // A wake that brought nothing goes round again until the deadline. A stop or loss also
        // goes round, and the checks at the top report it.
        if (std::chrono::steady_clock::now() >= deadline && !ring_.hasData() && running_.load() && !lost_.load()) {
            return CaptureWait::Timeout;
        }
    }
}

} // namespace sorvane::platform
