// ctest-labels: threads
// The consumer side shared by the ring-fed captures: a consumer whose wait ran out asks the stream
// whether it died without telling. A busy machine may hold the consumer in that question for as
// long as the owner needs to stop the stream; the answer must then never turn a normal stop into
// a lost device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/RingFedCapture.h"

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;

// A capture without a device: its stream "runs" from start to stop. Its silent-death check holds
// the consumer until the owner's stop is through (or a moment passed), then answers as a stream
// query does afterwards: a stopped stream is no longer active.
class HeldCheckCapture final : public RingFedCapture {
public:
    AudioCaptureStatus open(const AudioCaptureFormat& format) override {
        std::lock_guard consumer(consumerMutex_);
        ring_.allocate(format.bufferCount, format.bufferBytes);
        open_ = true;
        return AudioCaptureStatus::success();
    }
    AudioCaptureStatus start() override {
        stopping_.store(false);
        streamActive_.store(true);
        running_.store(true);
        return AudioCaptureStatus::success();
    }
    AudioCaptureStatus stop() override {
        beginStop();
        streamActive_.store(false); // the stream ends, as an abort ends it
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        return AudioCaptureStatus::success();
    }
    AudioCaptureStatus close() override {
        stop();
        std::lock_guard consumer(consumerMutex_);
        ring_.release();
        open_ = false;
        return AudioCaptureStatus::success();
    }
    bool isOpen() const override { return open_; }

    // The test waits until the consumer is inside the check.
    bool waitUntilChecking(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return checking_; });
    }

private:
    std::string lostText(int) const override { return "lost"; }
    bool streamDiedSilently() override {
        std::unique_lock lock(mutex_);
        checking_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 300ms, [this] { return stopped_; });
        return !streamActive_.load();
    }

    bool open_ = false;
    std::atomic<bool> streamActive_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool checking_ = false;
    bool stopped_ = false;
};

TEST(RingFedCapture, AStopThatMeetsTheConsumersStreamCheckIsNoLostDevice) {
    HeldCheckCapture capture;
    AudioCaptureFormat format;
    format.bufferBytes = 400;
    format.bufferCount = 2;
    ASSERT_TRUE(capture.open(format).ok());
    ASSERT_TRUE(capture.start().ok());

    std::vector<CaptureWait> results;
    std::thread consumer([&] {
        CapturedBuffer buffer;
        for (int i = 0; i < 3; ++i) {
            results.push_back(capture.waitBuffer(buffer, 1ms));
            if (results.back() != CaptureWait::Timeout)
                return;
        }
    });
    ASSERT_TRUE(capture.waitUntilChecking(5s));
    std::thread owner([&] { capture.stop(); });
    owner.join();
    consumer.join();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), CaptureWait::Stopped);
    for (CaptureWait result : results)
        EXPECT_NE(result, CaptureWait::DeviceLost);
    EXPECT_TRUE(capture.deviceError().ok());
    capture.close();
}

} // namespace
} // namespace sorvane::platform
