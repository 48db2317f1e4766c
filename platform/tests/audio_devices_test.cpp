// ctest-labels: threads
// Capture and device list on the project's ALSA test devices: a file capture that replays a counting
// signal as fast as it is read, and a null playback device.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "support/TestAudioDevices.h"

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::kFileCaptureDevice;
using testing::kNullPlaybackDevice;

class AudioDevicesTest : public ::testing::Test {
protected:
    // Runs once per suite and only keeps the error text; SetUp checks it, so each test fails with
    // the reason when the devices could not be prepared.
    static void SetUpTestSuite() { setupError() = testing::useTestAudioDevices(); }
    static std::string& setupError() {
        static std::string error;
        return error;
    }

    void SetUp() override {
        ASSERT_EQ(setupError(), "");
        devices_ = std::make_shared<PortAudioInputDevices>();
        ASSERT_TRUE(devices_->available()) << devices_->session().errorText();
        // This is the list's own device number, the one a capture format takes. It is not
        // PortAudio's index, which portAudioIndex looks up.
        fileDevice_ = devices_->findByName(kFileCaptureDevice);
        ASSERT_GE(fileDevice_, 0) << "the test capture device is not listed";
    }

    // The default buffer is 4410 frames of 4 bytes, 17640 bytes or a tenth of a second.
    AudioCaptureFormat format(int bufferCount, std::size_t bufferBytes = 4410 * 4) const {
        AudioCaptureFormat f;
        f.device = fileDevice_;
        f.sampleRate = 44100;
        f.channels = 2;
        f.bufferBytes = bufferBytes;
        f.bufferCount = bufferCount;
        return f;
    }

    // The frame index encoded in frame `i` of a captured buffer.
    static std::int64_t frameAt(const CapturedBuffer& buffer, std::size_t i) {
        // Samples are 16-bit little-endian: the low byte comes first, and the cast restores the
        // sign.
        auto sample = [&](std::size_t byte) {
            return static_cast<std::int16_t>(buffer.bytes[byte] | (buffer.bytes[byte + 1] << 8));
        };
        // The first channel carries the low 15 bits of the index and the second the rest, so
        // neither turns negative. Frame 100000 is stored as 1696 and 3, since 3 * 32768 + 1696 =
        // 100000. The offsets assume 4-byte stereo frames, so this cannot read a mono buffer.
        return static_cast<std::int64_t>(sample(i * 4 + 2)) * 32768 + sample(i * 4);
    }

    std::shared_ptr<PortAudioInputDevices> devices_;
    int fileDevice_ = -1;
};

TEST_F(AudioDevicesTest, ListsTheTestDevicesAsSuitableInputsWithStableNumbers) {
    const int nullDevice = devices_->findByName(kNullPlaybackDevice);
    ASSERT_GE(nullDevice, 0);
    EXPECT_TRUE(devices_->isSuitable(fileDevice_));
    EXPECT_EQ(devices_->productName(fileDevice_), kFileCaptureDevice);
    EXPECT_GE(devices_->portAudioIndex(fileDevice_), 0);

    // A second list made while the first lives numbers the devices the same way.
    PortAudioInputDevices again;
    EXPECT_EQ(again.findByName(kFileCaptureDevice), fileDevice_);
    EXPECT_EQ(again.findByName(kNullPlaybackDevice), nullDevice);

    // The valid numbers run from 0 to count() - 1, so these are the nearest ones outside on either
    // side. Each query has to answer with its empty value for them.
    for (int outside : {-1, devices_->count()}) {
        EXPECT_EQ(devices_->productName(outside), "");
        EXPECT_FALSE(devices_->isSuitable(outside));
        EXPECT_EQ(devices_->portAudioIndex(outside), -1);
    }
}

TEST_F(AudioDevicesTest, BuffersArriveInOrderWithTheRecordedSignal) {
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(64)).ok());
    ASSERT_TRUE(capture.start().ok());
    CapturedBuffer buffer;
    const std::size_t frames = 4410;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer) << "buffer " << i;
        ASSERT_EQ(buffer.bytes.size(), frames * 4);
        // Buffers may be dropped while the unpaced device outruns us, but each buffer is whole and
        // holds exactly the frames its sequence number says.
        if (i == 0) {
            // The pool is empty at the start, so the first buffer always finds room and cannot be
            // among the dropped ones.
            ASSERT_EQ(buffer.sequence, 0u);
        }
        // The position comes from the sequence number, not from the loop counter, because dropped
        // buffers leave gaps. Sequence 3 starts at frame 13230 whichever buffer was read before
        // it.
        const auto first = static_cast<std::int64_t>(buffer.sequence * frames);
        if (first + static_cast<std::int64_t>(frames) > testing::kSignalFrames) {
            continue;  // past the end of the prepared file
        }
        ASSERT_EQ(frameAt(buffer, 0), first) << "buffer " << i << " sequence " << buffer.sequence;
        // With the first frame right, a correct last frame shows that no frames went missing
        // inside the buffer.
        ASSERT_EQ(frameAt(buffer, frames - 1), first + static_cast<std::int64_t>(frames) - 1);
    }
    EXPECT_TRUE(capture.stop().ok());
    EXPECT_TRUE(capture.close().ok());
    EXPECT_FALSE(capture.isOpen());
}

TEST_F(AudioDevicesTest, AFullPoolDropsNewBuffersAndKeepsTheTakenOnesIntact) {
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(4)).ok());
    ASSERT_TRUE(capture.start().ok());
    // Nobody reads: the device outruns the pool of four.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the first drop. The deadline keeps a device that never overruns from hanging the
    // test; the assertion after the loop then fails.
    while (capture.overruns() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(capture.overruns(), 0u);
    CapturedBuffer buffer;
    // The pool holds the four oldest buffers, 0 to 3. Had a full pool overwritten its oldest
    // entries instead, the first number read would be higher than 0.
    for (std::uint64_t expected = 0; expected < 4; ++expected) {
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
        EXPECT_EQ(buffer.sequence, expected);
        EXPECT_EQ(frameAt(buffer, 0), static_cast<std::int64_t>(expected * 4410));
    }
    ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
    // Sequence 4 was the first to find the pool full, so the next buffer delivered is 5 or later.
    EXPECT_GT(buffer.sequence, 4u) << "the buffers that found the pool full were dropped";
}

TEST_F(AudioDevicesTest, RestartBeginsAFreshSequence) {
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(8)).ok());
    CapturedBuffer buffer;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(capture.start().ok()) << "round " << round;
        ASSERT_TRUE(capture.start().ok()) << "starting a running capture changes nothing";
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
        // In the second round this also shows that no buffer left over from the first round is
        // delivered.
        EXPECT_EQ(buffer.sequence, 0u);
        ASSERT_TRUE(capture.stop().ok());
        // Stopped is expected even though the fast device may have filled more of the pool:
        // buffers not taken before the stop are not handed out after it.
        EXPECT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Stopped);
    }
}

TEST_F(AudioDevicesTest, StopWakesAWaitingConsumer) {
    // A pool that is full and never read: the consumer is not fed, so only stop can end its wait.
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(2)).ok());
    ASSERT_TRUE(capture.start().ok());
    auto consumer = std::async(std::launch::async, [&capture] {
        CapturedBuffer buffer;
        CaptureWait result;
        // The loop swallows whatever buffers arrive, and any other result ends it. With a timeout
        // of an hour, that result can only be the stop or an error within the test's time.
        while ((result = capture.waitBuffer(buffer, std::chrono::hours(1))) == CaptureWait::Buffer) {
            std::this_thread::sleep_for(std::chrono::hours(0));
        }
        return result;
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(capture.stop().ok());
    // A bounded wait turns a missed wake-up into a failure with a message, where get() alone would
    // block for up to an hour.
    ASSERT_EQ(consumer.wait_for(60s), std::future_status::ready) << "the consumer was not woken";
    EXPECT_EQ(consumer.get(), CaptureWait::Stopped);
}

TEST_F(AudioDevicesTest, CloseWakesAWaitingConsumerAndWaitingOnAClosedCaptureReturnsStopped) {
    PortAudioCapture capture(devices_);
    CapturedBuffer buffer;
    // The hour shows that the call does not sit out its timeout: on a capture that is not running
    // it has to return at once.
    EXPECT_EQ(capture.waitBuffer(buffer, 1h), CaptureWait::Stopped);
    ASSERT_TRUE(capture.open(format(2)).ok());
    EXPECT_EQ(capture.waitBuffer(buffer, 1h), CaptureWait::Stopped) << "open but not started";
    ASSERT_TRUE(capture.start().ok());
    auto consumer = std::async(std::launch::async, [&capture] {
        CapturedBuffer taken;
        CaptureWait result;
        while ((result = capture.waitBuffer(taken, std::chrono::hours(1))) == CaptureWait::Buffer) {
        }
        return result;
    });
    std::this_thread::sleep_for(50ms);
    // Close is called on a running capture without a stop before it, so it has to end the capture
    // and wake the consumer by itself.
    ASSERT_TRUE(capture.close().ok());
    ASSERT_EQ(consumer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(consumer.get(), CaptureWait::Stopped);
}

TEST_F(AudioDevicesTest, SessionsComingAndGoingOnOtherThreadsLeaveAnOpenListAndCaptureWorking) {
    // PortAudio is torn down only with its last session: short-lived sessions on other threads must
    // neither terminate it under our feet nor race with each other's initialisation.
    std::vector<std::thread> threads;
    // Four threads open and drop five sessions each, 20 in all, while the main thread opens and
    // reads a capture. The session held by devices_ lives through all of them, so the count of
    // sessions never reaches zero.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i) {
                PortAudioSession session;
                EXPECT_TRUE(session.ok()) << session.errorText();
            }
        });
    }
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(8)).ok());
    ASSERT_TRUE(capture.start().ok());
    CapturedBuffer buffer;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Read again once every short-lived session is gone, when a wrongly counted session would have
    // shut PortAudio down under this capture.
    ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
    EXPECT_EQ(devices_->productName(fileDevice_), kFileCaptureDevice);
    EXPECT_TRUE(capture.close().ok());
}

// One format that open must refuse, with the error expected for it.
struct OpenFailureCase {
    const char* name;
    int device;             // -1: the test capture device
    int channels;
    int sampleRate;
    std::size_t bufferBytes;
    int bufferCount;
    AudioCaptureError expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureOpenFailureTest : public AudioDevicesTest,
                                    public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(AudioCaptureOpenFailureTest, RefusesWithAStatusAndTheSystemText) {
    const OpenFailureCase& c = GetParam();
    AudioCaptureFormat f = format(c.bufferCount, c.bufferBytes);
    // Device numbers are known only at run time, so the table uses markers: -1 becomes the test
    // capture device and -2 becomes count(), the first number past the end. Other values, such as
    // -3, are passed on as they are.
    f.device = c.device == -1 ? fileDevice_ : (c.device == -2 ? devices_->count() : c.device);
    f.channels = c.channels;
    f.sampleRate = c.sampleRate;
    PortAudioCapture capture(devices_);
    const AudioCaptureStatus status = capture.open(f);
    EXPECT_EQ(status.error, c.expected);
    EXPECT_FALSE(status.systemText.empty());
    EXPECT_NE(status.systemText.back(), '.');
    EXPECT_FALSE(capture.isOpen());
    // A refused open must leave nothing behind that could be started.
    EXPECT_FALSE(capture.start().ok());
}

// Each case breaks one rule and keeps the rest valid. ThreeChannels uses 26460 bytes, 4410 whole
// frames of 6 bytes, so only the channel count is at fault; 17642 bytes are 4410 stereo frames and
// 2 bytes over. OneBuffer shows that a pool needs at least two. The names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioCaptureOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"DeviceNumberPastTheEnd", -2, 2, 44100, 17640, 4, AudioCaptureError::BadDevice},
        OpenFailureCase{"NegativeDeviceNumber", -3, 2, 44100, 17640, 4, AudioCaptureError::BadDevice},
        OpenFailureCase{"ThreeChannels", -1, 3, 44100, 17640 / 4 * 6, 4, AudioCaptureError::InvalidParameters},
        OpenFailureCase{"BufferNotWholeFrames", -1, 2, 44100, 17642, 4, AudioCaptureError::InvalidParameters},
        OpenFailureCase{"EmptyBuffers", -1, 2, 44100, 0, 4, AudioCaptureError::InvalidParameters},
        OpenFailureCase{"OneBuffer", -1, 2, 44100, 17640, 1, AudioCaptureError::InvalidParameters}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

TEST_F(AudioDevicesTest, OpeningTwiceIsRefusedAndLeavesTheFirstOpen) {
    PortAudioCapture capture(devices_);
    ASSERT_TRUE(capture.open(format(4)).ok());
    // The second format is valid in itself, so the refusal comes from the capture being open
    // already. Starting and reading afterwards shows that the first stream still works.
    EXPECT_EQ(capture.open(format(4)).error, AudioCaptureError::InvalidParameters);
    EXPECT_TRUE(capture.isOpen());
    ASSERT_TRUE(capture.start().ok());
    CapturedBuffer buffer;
    EXPECT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
}

TEST_F(AudioDevicesTest, MonoCaptureDeliversWholeMonoBuffers) {
    PortAudioCapture capture(devices_);
    // 2205 mono frames of 2 bytes make 4410 bytes, a twentieth of a second. The helper always sets
    // two channels, so the count is changed afterwards.
    AudioCaptureFormat f = format(16, 2205 * 2);
    f.channels = 1;
    ASSERT_TRUE(capture.open(f).ok());
    ASSERT_TRUE(capture.start().ok());
    CapturedBuffer buffer;
    ASSERT_EQ(capture.waitBuffer(buffer, 10s), CaptureWait::Buffer);
    EXPECT_EQ(buffer.bytes.size(), 2205u * 2);
}

} // namespace
} // namespace sorvane::platform
