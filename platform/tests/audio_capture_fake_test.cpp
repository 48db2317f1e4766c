// ctest-labels: threads
// The capture fake keeps the capture contract the recorders rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/audio/fakes/AudioCaptureFake.h"

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;

AudioCaptureFormat cdFormat() {
    AudioCaptureFormat f;
    f.device = 1;
    f.sampleRate = 44100;
    f.channels = 2;
    // 17640 bytes are 4410 frames of two 16-bit samples, a tenth of a second at 44100 Hz, so the
    // 21 buffers hold 2.1 seconds.
    f.bufferBytes = 17640;
    f.bufferCount = 21;
    return f;
}

TEST(FakeAudioCaptureTest, DeliversScriptedBuffersInOrderOnlyWhileRunning) {
    FakeAudioCaptureFactory factory;
    // The script belongs to the factory and may be filled before the capture exists; the capture
    // created later delivers from it.
    factory.script().pushBuffer({1, 2});
    factory.script().pushBuffer({3, 4});
    auto capture = factory.createCapture();
    EXPECT_EQ(factory.createdCount(), 1);
    CapturedBuffer buffer;
    // An idle capture answers Stopped, not Timeout, even with buffers scripted, so a consumer can
    // tell that waiting longer is pointless.
    EXPECT_EQ(capture->waitBuffer(buffer, 10ms), CaptureWait::Stopped) << "not open";
    ASSERT_TRUE(capture->open(cdFormat()).ok());
    EXPECT_EQ(factory.script().lastFormat()->bufferBytes, 17640u);
    EXPECT_EQ(capture->waitBuffer(buffer, 10ms), CaptureWait::Stopped) << "open, not started";
    ASSERT_TRUE(capture->start().ok());
    ASSERT_EQ(capture->waitBuffer(buffer, 1s), CaptureWait::Buffer);
    EXPECT_EQ(buffer.bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(buffer.sequence, 0u);
    ASSERT_EQ(capture->waitBuffer(buffer, 1s), CaptureWait::Buffer);
    EXPECT_EQ(buffer.sequence, 1u);
    // Running with nothing left in the script is the one state here that ends in Timeout.
    EXPECT_EQ(capture->waitBuffer(buffer, 10ms), CaptureWait::Timeout);
    EXPECT_TRUE(factory.script().waitUntilDrained(1s));
}

TEST(FakeAudioCaptureTest, InjectedFailuresCarryTheirStatus) {
    FakeAudioCapture capture;
    capture.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::DeviceBusy, -9985, "Device unavailable"));
    const AudioCaptureStatus refused = capture.open(cdFormat());
    EXPECT_EQ(refused.error, AudioCaptureError::DeviceBusy);
    EXPECT_EQ(refused.systemText, "Device unavailable");
    EXPECT_EQ(classicDeviceResult(refused.error), 4);
    EXPECT_FALSE(capture.isOpen());

    // The refused open left the capture closed, so the same object can be opened again once the
    // script answers with success.
    capture.script().setOpenResult(AudioCaptureStatus::success());
    capture.script().setStartResult(AudioCaptureStatus::failure(AudioCaptureError::Other, -9999, "Unanticipated host error"));
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    EXPECT_FALSE(capture.start().ok());
    // Open and running are separate states: a failed start does not undo the open, and the failed
    // attempt still counts in startCalls.
    EXPECT_TRUE(capture.isOpen());
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(capture.script().startCalls(), 1);
}

TEST(FakeAudioCaptureTest, StopWakesAWaitingConsumer) {
    FakeAudioCapture capture;
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    ASSERT_TRUE(capture.start().ok());
    auto consumer = std::async(std::launch::async, [&] {
        CapturedBuffer buffer;
        // The one-hour timeout cannot run out within the test, so a prompt return has to come from
        // stop.
        return capture.waitBuffer(buffer, std::chrono::hours(1));
    });
    // Gives the consumer time to enter its wait. If it is slower than this, it finds the capture
    // already stopped and the result is the same.
    std::this_thread::sleep_for(20ms);
    capture.stop();
    ASSERT_EQ(consumer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(consumer.get(), CaptureWait::Stopped);
}

TEST(FakeAudioCaptureTest, ALostDeviceIsReportedAfterTheBuffersBeforeIt) {
    FakeAudioCapture capture;
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    ASSERT_TRUE(capture.start().ok());
    capture.script().pushBuffer({9});
    capture.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::Other, -9999, "Device unplugged"));
    CapturedBuffer buffer;
    ASSERT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::Buffer);
    // The loss is queued behind the buffer, and deviceError changes only when the consumer reaches
    // it, not when the script announces it.
    EXPECT_TRUE(capture.deviceError().ok()) << "not lost yet for the consumer";
    ASSERT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::DeviceLost);
    // The status was scripted with the error Other, but a loss is reported as DeviceLost; the
    // system text is carried over unchanged.
    EXPECT_EQ(capture.deviceError().error, AudioCaptureError::DeviceLost);
    EXPECT_EQ(capture.deviceError().systemText, "Device unplugged");
}

TEST(FakeAudioCaptureTest, LossesLandBetweenTheBuffersTheyWereScriptedBetween) {
    FakeAudioCapture capture;
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    ASSERT_TRUE(capture.start().ok());
    capture.script().pushBuffer({1});
    // Dropped buffers use up sequence numbers and an input overflow does not: the first buffer is
    // 0, the two drops take 1 and 2, and the next buffer is 3.
    capture.script().dropBuffers(2);
    capture.script().reportInputOverflow();
    capture.script().pushBuffer({2});
    CapturedBuffer buffer;
    ASSERT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::Buffer);
    EXPECT_EQ(buffer.sequence, 0u);
    EXPECT_EQ(capture.inputOverflows(), 0u);
    ASSERT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::Buffer);
    EXPECT_EQ(buffer.sequence, 3u);
    EXPECT_EQ(capture.inputOverflows(), 1u);
    // Overruns add up both kinds of loss: two dropped buffers and one input overflow make 3.
    EXPECT_EQ(capture.overruns(), 3u);
}

TEST(FakeAudioCaptureTest, ALostDeviceIsBackAfterASuccessfulOpen) {
    FakeAudioCapture capture;
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    ASSERT_TRUE(capture.start().ok());
    capture.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::Other, -9999, "Device unplugged"));
    CapturedBuffer buffer;
    ASSERT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::DeviceLost);
    capture.close();
    ASSERT_TRUE(capture.open(cdFormat()).ok());
    ASSERT_TRUE(capture.start().ok());
    // The new open has to clear the old loss, or the consumer would take the working device for a
    // lost one.
    EXPECT_TRUE(capture.deviceError().ok());
    capture.script().pushBuffer({7});
    EXPECT_EQ(capture.waitBuffer(buffer, 1s), CaptureWait::Buffer);
}

} // namespace
} // namespace sorvane::platform
