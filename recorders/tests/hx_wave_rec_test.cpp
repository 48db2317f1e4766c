// ctest-labels: threads
#include "recorders/KVRHxWaveRec.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/ErrorOf.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <thread>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using platform::AudioCaptureError;
using platform::AudioCaptureStatus;
using testing::CollectingMessageTarget;
using testing::ErrorOf;

// A 16-bit stereo buffer of `frames` frames whose left samples are tag*1000+i and right samples
// -(tag*1000+i): each buffer and each sample can be told apart downstream.
std::vector<std::uint8_t> Tagged(int tag, int frames = 8)
{
    std::vector<std::uint8_t> b;
    for (int i = 0; i < frames; ++i) {
        for (int v : {tag * 100 + i, -(tag * 100 + i)}) {
            auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            b.push_back(static_cast<std::uint8_t>(s & 0xFF));
            b.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    return b;
}

int FirstLeftOf(const std::vector<std::uint8_t>& b)
{
    return static_cast<std::int16_t>(b[0] | (b[1] << 8));
}

// What an encoder would receive: every buffer handed on, in order, per channel. It can be made to
// block, as an encoder does while its job is rebuilt.
class ReceivingEncoder {
public:
    void Attach(TKVRHxEncodeThread& thread)
    {
        thread.SetOnBuffer([this](const void* data, std::uint32_t n, int channel) {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            gate_.wait(lock, [&] { return open_; });
            const auto* p = static_cast<const std::uint8_t*>(data);
            received_.push_back({channel, std::vector<std::uint8_t>(p, p + n)});
            changed_.notify_all();
        });
        thread.SetOnLoss([this](const TAudioLoss& loss) {
            std::lock_guard lock(mutex_);
            losses_.push_back({received_.size(), loss});
        });
    }
    void Reset()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        entered_ = 0;
        received_.clear();
        losses_.clear();
    }
    // Each loss handed on, with the number of buffers received before it.
    std::vector<std::pair<std::size_t, TAudioLoss>> Losses()
    {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    void Block()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    // Waits until the handler has been entered count times (a blocked call counts).
    bool WaitEntered(int count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }
    std::vector<std::pair<int, std::vector<std::uint8_t>>> Received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<int> Tags(int channel = 1)
    {
        std::vector<int> tags;
        for (auto& [ch, bytes] : Received())
            if (ch == channel)
                tags.push_back(FirstLeftOf(bytes) / 100);
        return tags;
    }

private:
    std::mutex mutex_;
    std::condition_variable gate_, changed_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> received_;
    std::vector<std::pair<std::size_t, TAudioLoss>> losses_;
};

// Polls until the condition holds (or five seconds pass); true when it held.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class WaveRecTest : public ::testing::Test {
protected:
    void Make(bool twoChannels)
    {
        rec = std::make_unique<TKVRHxWaveRec>(twoChannels, captures, &devices);
        rec->SetNotifyWindow(&window);
        rec->SetUserNotices(&notices, "Sorvane");
        rec->SetLog(log.Sink());
        for (int ch = 1; ch <= rec->ChannelCount(); ++ch)
            encoder.Attach(rec->EncodeThread(ch));
    }
    void SetUp() override { Make(false); }
    void TearDown() override
    {
        encoder.Release();
        rec.reset();
    }

    // Pushes buffers tagged from..to and waits until the capture thread has handled them.
    void Push(int from, int to)
    {
        const std::size_t before = window.Of(WM_LOG_LEVELS).size();
        for (int t = from; t <= to; ++t)
            captures.script().pushBuffer(Tagged(t));
        ASSERT_TRUE(captures.script().waitUntilDrained(5s));
        ASSERT_TRUE(window.WaitFor(WM_LOG_LEVELS, before + static_cast<std::size_t>(to - from + 1), 5s));
    }

    platform::FakeAudioInputDevices devices{{{"Line In", true}, {"", false}}};
    platform::FakeAudioCaptureFactory captures;
    CollectingMessageTarget window;
    platform::RecordingUserNotices notices;
    testing::CollectingLog log;
    ReceivingEncoder encoder;
    std::unique_ptr<TKVRHxWaveRec> rec;
};

TEST_F(WaveRecTest, ParameterRangesAndTheirText)
{
    struct Case {
        std::uint32_t rate, bits;
        TChannelMode mode;
        std::uint32_t channels;
        bool accepted;
    } const cases[] = {
        {2000, 16, TChannelMode::cmStereo, 2, false},
        {2001, 16, TChannelMode::cmStereo, 2, true},
        {99999, 16, TChannelMode::cmMono, 2, true},
        {100000, 16, TChannelMode::cmStereo, 2, false},
        {44100, 7, TChannelMode::cmStereo, 2, false},
        {44100, 33, TChannelMode::cmStereo, 2, false},
        {44100, 8, TChannelMode::cmStereo, 1, true},
        {44100, 16, TChannelMode::cmStereo, 3, false},
        {44100, 16, static_cast<TChannelMode>(7), 2, false},
    };
    for (const auto& c : cases) {
        std::string error = ErrorOf([&] { rec->SetParams(c.rate, c.bits, c.mode, c.channels); });
        EXPECT_EQ(error == "(no error)", c.accepted) << c.rate << " " << c.bits << " " << c.channels;
    }
    EXPECT_EQ(ErrorOf([&] { rec->SetParams(2000, 16, TChannelMode::cmDualChannel, 2); }),
              "KVRHelixWaveRec - Invalid WaveIn Parameters!\r\rSample Rate - 2000\r\rSample Size - 16\r\r"
              "Channels ----- 2\r\rChannelMode - Dual Channel");
    EXPECT_EQ(ErrorOf([&] { rec->SetParams(44100, 16, static_cast<TChannelMode>(7), 2); }),
              "KVRHelixWaveRec - Invalid WaveIn Parameters!\r\rSample Rate - 44100\r\rSample Size - 16\r\r"
              "Channels ----- 2\r\rChannelMode - Error");
    // A refused set leaves the parameters invalid for Start.
    EXPECT_EQ(ErrorOf([&] { rec->Start(); }),
              "KVRHelixWaveRec - (StartWavein) - \r\rWaveIn parameters (SampleRate/Size/Channels)  are invalid.");
}

TEST_F(WaveRecTest, BufferIsATenthOfASecondRoundedUpToFourBytes)
{
    struct Case {
        std::uint32_t rate, channels;
        int bufferSize, bytesPerSec;
    } const cases[] = {{44100, 2, 17640, 176400}, {11025, 2, 4412, 44100}, {8000, 2, 3200, 32000}, {22050, 1, 4412, 44100}};
    for (const auto& c : cases) {
        rec->SetParams(c.rate, 16, TChannelMode::cmStereo, c.channels);
        EXPECT_EQ(rec->BufferSize(), c.bufferSize) << c.rate;
        EXPECT_EQ(rec->BytesPerSec(), c.bytesPerSec) << c.rate;
    }
}

TEST_F(WaveRecTest, OpensTheChosenDeviceWithTheFormat)
{
    rec->SetParams(22050, 16, TChannelMode::cmStereo, 2);
    rec->SetDeviceID(3);
    ASSERT_TRUE(rec->Start());
    EXPECT_TRUE(rec->Start()); // already capturing: nothing more
    EXPECT_EQ(captures.script().openCalls(), 1);
    auto format = captures.script().lastFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->device, 3);
    EXPECT_EQ(format->sampleRate, 22050);
    EXPECT_EQ(format->channels, 2);
    EXPECT_EQ(format->bufferBytes, 8820u);
    EXPECT_EQ(format->bufferCount, 21);
}

TEST_F(WaveRecTest, DeviceFailuresGiveTheirTextsAndTheNextStartOpensAgain)
{
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    rec->SetDeviceID(0);
    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::DeviceBusy, -9985, "Device unavailable"));
    EXPECT_EQ(ErrorOf([&] { rec->Start(); }),
              "KVRHelixWaveRec - Audio device recording problem!\r\rCould not open audio device \"Line In\"\r"
              "with 2 channels at 44100Hz sample rate.\rIs another application currently using it?\r"
              "(Windows said - \r\r\"Device unavailable.\")");
    EXPECT_FALSE(rec->Capturing());

    captures.script().setOpenResult(AudioCaptureStatus::success());
    captures.script().setStartResult(AudioCaptureStatus::failure(AudioCaptureError::Other, -9999, "Unanticipated host error"));
    rec->SetDeviceID(1); // its details cannot be read
    EXPECT_EQ(ErrorOf([&] { rec->Start(); }),
              "KVRHelixWaveRec - Audio device recording problem!\r\rCould not startWaveIn on audio device "
              "\"Invalid Audio DeviceID\"\rwith 2 channels  at 44100Hz sample rate.\r"
              "Try selecting a different audio device for RealAudio.\r(Windows said - \r\r\"Unanticipated host error.\")");
    EXPECT_FALSE(captures.script().isOpen());

    captures.script().setStartResult(AudioCaptureStatus::success());
    EXPECT_TRUE(rec->Start());
    EXPECT_TRUE(rec->Capturing());
    EXPECT_EQ(captures.script().openCalls(), 3);
}

TEST_F(WaveRecTest, IdleEncoderGetsOnlyOlderBuffersAndTheHeldSecondFlushesOnStart)
{
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    ASSERT_TRUE(rec->Start());
    Push(1, 15);
    // Idle: the newest ten stay queued; the five older ones are handed on (an idle encoder drops them).
    ASSERT_TRUE(encoder.WaitFor(5));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoder.Tags(), (std::vector<int>{1, 2, 3, 4, 5}));

    rec->EncodeThread(1).SetEncoderActive(true);
    EXPECT_EQ(rec->EncodeThread(1).Threshold(), 0);
    Push(16, 16);
    ASSERT_TRUE(encoder.WaitFor(16));
    EXPECT_EQ(encoder.Tags(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    Push(17, 17);
    ASSERT_TRUE(encoder.WaitFor(17));

    rec->EncodeThread(1).SetEncoderActive(false);
    EXPECT_EQ(rec->EncodeThread(1).Threshold(), 10);
}

TEST_F(WaveRecTest, LevelsPerBufferAndTwentyZeroLevelsOnStop)
{
    rec->Stop(); // not running: the meters still fall to zero
    EXPECT_EQ(window.Of(WM_LOG_LEVELS).size(), 20u);
    for (const auto& m : window.Of(WM_LOG_LEVELS)) {
        EXPECT_EQ(m.wParam, 0);
        EXPECT_EQ(m.lParam, 0);
    }
    window.Clear();
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    ASSERT_TRUE(rec->Start());
    Push(3, 3); // left peak 307, right 307
    auto levels = window.Of(WM_LOG_LEVELS);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].wParam, 307);
    EXPECT_EQ(levels[0].lParam, 307);
    rec->Stop();
    EXPECT_EQ(window.Of(WM_LOG_LEVELS).size(), 21u);
    EXPECT_FALSE(captures.script().isOpen());
}

TEST_F(WaveRecTest, DualChannelSplitsEvenAndOddWords)
{
    Make(true);
    rec->SetParams(44100, 16, TChannelMode::cmDualChannel, 2);
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    rec->EncodeThread(2).SetEncoderActive(true);
    auto buffer = Tagged(4, 8);
    captures.script().pushBuffer(buffer);
    ASSERT_TRUE(encoder.WaitFor(2));
    auto received = encoder.Received();
    std::vector<std::uint8_t> left, right;
    for (std::size_t w = 0; w < buffer.size() / 2; ++w) {
        auto& side = w % 2 == 0 ? left : right;
        side.push_back(buffer[2 * w]);
        side.push_back(buffer[2 * w + 1]);
    }
    for (auto& [channel, bytes] : received) {
        EXPECT_EQ(bytes.size(), buffer.size() / 2);
        EXPECT_EQ(bytes, channel == 1 ? left : right) << channel;
    }
}

TEST_F(WaveRecTest, CaptureGoesOnWhileAnEncoderIsBusyAndNothingIsLostOrReordered)
{
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    Push(1, 1);
    ASSERT_TRUE(encoder.WaitFor(1));
    // The encoder now blocks, as it does while a job is rebuilt at a file change.
    encoder.Block();
    Push(2, 40); // the capture thread takes and meters every one meanwhile
    EXPECT_EQ(window.Of(WM_LOG_LEVELS).size(), 40u);
    encoder.Release();
    ASSERT_TRUE(encoder.WaitFor(40));
    std::vector<int> expected;
    for (int t = 1; t <= 40; ++t)
        expected.push_back(t);
    EXPECT_EQ(encoder.Tags(), expected);
    EXPECT_EQ(rec->DroppedBuffers(), 0u);
}

TEST_F(WaveRecTest, BuffersQueuedBeforeStopNeverReachTheNextStart)
{
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    encoder.Block();
    Push(1, 5); // 1 is being handed on, 2..5 wait for the encoder
    ASSERT_TRUE(encoder.WaitEntered(1));
    rec->Stop();
    window.Clear();
    ASSERT_TRUE(rec->Start());
    encoder.Release();
    Push(6, 7);
    ASSERT_TRUE(encoder.WaitFor(3));
    ASSERT_TRUE(rec->WaitEncodeIdle(5s));
    EXPECT_EQ(encoder.Tags(), (std::vector<int>{1, 6, 7}));
}

TEST_F(WaveRecTest, AudioTheDeviceLostIsLoggedAndHandedOnBeforeTheNextBuffer)
{
    struct Case {
        const char* label;
        std::function<void(platform::FakeAudioCaptureScript&)> lose;
        std::uint64_t buffers, overflows, lostMs;
        const char* logged; // the log line after its time
    } const cases[] = {
        // 44.1 kHz stereo: the device's buffers are 17640 bytes, a tenth of a second each.
        {"device pool full", [](auto& script) { script.dropBuffers(3); }, 3, 0, 300,
         "lost 300 ms of audio (3 buffers) from "},
        {"overflow reported", [](auto& script) { script.reportInputOverflow(); }, 0, 1, 0,
         "lost 1 overrun of unknown length reported by the audio system from "},
    };
    for (const auto& c : cases) {
        encoder.Reset();
        log.Clear();
        rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
        ASSERT_TRUE(rec->Start());
        rec->EncodeThread(1).SetEncoderActive(true);
        Push(1, 1);
        c.lose(captures.script());
        Push(2, 2);
        ASSERT_TRUE(encoder.WaitFor(2)) << c.label;
        EXPECT_EQ(encoder.Tags(), (std::vector<int>{1, 2})) << c.label;
        auto losses = encoder.Losses();
        ASSERT_EQ(losses.size(), 1u) << c.label;
        EXPECT_EQ(losses[0].first, 1u) << c.label << ": the loss lies between the two buffers";
        EXPECT_EQ(losses[0].second.buffers, c.buffers) << c.label;
        EXPECT_EQ(losses[0].second.overflows, c.overflows) << c.label;
        EXPECT_EQ(losses[0].second.lostMs, c.lostMs) << c.label;
        ASSERT_TRUE(log.WaitFor("lost ", 1, 5s)) << c.label;
        auto lines = log.With("lost ");
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].rfind(std::string("sorvane.recorders: ") + c.logged, 0), 0u) << lines[0];
        rec->Stop();
    }
}

TEST_F(WaveRecTest, BuffersDroppedWhileTheEncoderIsFarBehindAreLoggedAndHandedOn)
{
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    encoder.Block();
    // 441 frames: 10 ms each. The pool holds kMaxBuffersInFlight; the two after them are dropped.
    const std::size_t pushed = TKVRHxWaveRec::kMaxBuffersInFlight + 2;
    for (std::size_t i = 0; i < pushed; ++i)
        captures.script().pushBuffer(Tagged(static_cast<int>(i % 300), 441));
    ASSERT_TRUE(captures.script().waitUntilDrained(30s));
    ASSERT_TRUE(WaitUntil([&] { return rec->DroppedBuffers() == 2; }));
    EXPECT_TRUE(log.With("lost ").empty()) << "logged once the gap is over";
    encoder.Release();
    ASSERT_TRUE(rec->WaitEncodeIdle(30s));
    captures.script().pushBuffer(Tagged(7, 441));
    ASSERT_TRUE(encoder.WaitFor(TKVRHxWaveRec::kMaxBuffersInFlight + 1, 30s));

    auto losses = encoder.Losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, TKVRHxWaveRec::kMaxBuffersInFlight);
    EXPECT_EQ(losses[0].second.buffers, 2u);
    EXPECT_EQ(losses[0].second.lostMs, 20u);
    EXPECT_TRUE(losses[0].second.encoderBehind);
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sorvane.recorders: lost 20 ms of audio (2 buffers) from ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": the encoder fell behind"), std::string::npos) << lines[0];
}

TEST_F(WaveRecTest, LostDeviceIsOpenedAgainAndTheRecordingGoesOnWithTheGapLogged)
{
    rec->SetDeviceRetryInterval(1ms);
    rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
    rec->SetDeviceID(0);
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    Push(1, 2);
    ASSERT_TRUE(encoder.WaitFor(2));

    // The device goes, and is not there for the first attempts.
    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::BadDevice, -9996, "Invalid device"));
    captures.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, -9988, "Stream is stopped"));
    ASSERT_TRUE(notices.waitForCount(1, 5s));
    EXPECT_EQ(notices.last().text,
              "KVRHelixWaveRec - Audio device recording problem!\r\rThe audio device \"Line In\" stopped delivering audio.\r"
              "(Windows said - \r\r\"Stream is stopped.\")\r\rIt is opened again every few seconds; the recording goes on "
              "in the same file when the device is back.");
    EXPECT_EQ(notices.last().icon, platform::NoticeIcon::Warning);
    ASSERT_TRUE(WaitUntil([&] { return captures.script().openCalls() >= 4; }));
    EXPECT_TRUE(rec->Capturing()) << "the files stay open while the device is away";
    EXPECT_EQ(log.With("stopped delivering audio (Stream is stopped)").size(), 1u);

    captures.script().setOpenResult(AudioCaptureStatus::success());
    ASSERT_TRUE(log.WaitFor("is back after", 1, 5s));
    EXPECT_EQ(captures.script().lastFormat()->device, 0);
    Push(3, 4);
    ASSERT_TRUE(encoder.WaitFor(4));
    EXPECT_EQ(encoder.Tags(), (std::vector<int>{1, 2, 3, 4}));
    auto losses = encoder.Losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, 2u);
    EXPECT_TRUE(losses[0].second.deviceLost);
    EXPECT_TRUE(log.WaitFor(": the audio device was lost", 1, 5s));
    EXPECT_EQ(notices.count(), 1u);

    // Lost again, and stopped while it is away: the attempts end and a later start opens it as usual.
    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::BadDevice, -9996, "Invalid device"));
    captures.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, -9988, "Stream is stopped"));
    ASSERT_TRUE(notices.waitForCount(2, 5s));
    rec->Stop();
    EXPECT_FALSE(rec->Capturing());
    EXPECT_FALSE(captures.script().isOpen());
    captures.script().setOpenResult(AudioCaptureStatus::success());
    EXPECT_TRUE(rec->Start());
    Push(5, 5);
    ASSERT_TRUE(encoder.WaitFor(5));
}

} // namespace
} // namespace sorvane
