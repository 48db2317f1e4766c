// ctest-labels: threads
#include "recorders/KVRHxWaveRec.h"
#include "recorders/tests/support/CollectingLog.h"
#include "recorders/tests/support/CollectingMessageTarget.h"
#include "recorders/tests/support/ErrorOf.h"
#include "recorders/tests/support/ManualClock.h"

#include "platform/audio/fakes/AudioCaptureFake.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/messages/fakes/RecordingUserNotices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
    // Bytes of silence received (buffers whose samples are all 0).
    std::size_t SilenceBytes(int channel = 1)
    {
        std::size_t bytes = 0;
        for (auto& [ch, data] : Received())
            if (ch == channel && std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; }))
                bytes += data.size();
        return bytes;
    }
    // The tags of the buffers received, with each run of silence as one 0.
    std::vector<int> TagsWithGaps(int channel = 1)
    {
        std::vector<int> tags;
        for (int tag : Tags(channel))
            if (tag != 0 || tags.empty() || tags.back() != 0)
                tags.push_back(tag);
        return tags;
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
        // The scripted device delivers when the test pushes: no stall unless a test asks for one.
        rec->SetStallLimits(std::chrono::hours(1), std::chrono::hours(1));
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

TEST_F(WaveRecTest, AudioTheDeviceLostIsSilenceInItsPlaceLoggedAndHandedOnWithIt)
{
    struct Case {
        const char* label;
        std::function<void(platform::FakeAudioCaptureScript&)> lose;
        std::vector<int> tags; // 0: silence
        std::size_t silenceBytes;
        std::uint64_t buffers, overflows, lostMs;
        const char* logged; // the log line after its time
    } const cases[] = {
        // 44.1 kHz stereo: the device's buffers are 17640 bytes, a tenth of a second each.
        {"device pool full", [](auto& script) { script.dropBuffers(3); }, {1, 0, 0, 0, 2}, 3 * 17640, 3, 0, 300,
         "lost 300 ms of audio (3 buffers) from "},
        // An overflow of unknown length (shorter than a buffer, or the clock would show it) has no
        // silence of its own.
        {"overflow reported", [](auto& script) { script.reportInputOverflow(); }, {1, 2}, 0, 0, 1, 0,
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
        ASSERT_TRUE(encoder.WaitFor(c.tags.size())) << c.label;
        EXPECT_EQ(encoder.Tags(), c.tags) << c.label;
        EXPECT_EQ(encoder.SilenceBytes(), c.silenceBytes) << c.label;
        auto losses = encoder.Losses();
        ASSERT_EQ(losses.size(), 1u) << c.label;
        EXPECT_EQ(losses[0].first, 1u) << c.label << ": the loss lies between the two buffers";
        EXPECT_EQ(losses[0].second.buffers, c.buffers) << c.label;
        EXPECT_EQ(losses[0].second.overflows, c.overflows) << c.label;
        EXPECT_EQ(losses[0].second.lostMs, c.lostMs) << c.label;
        ASSERT_TRUE(log.WaitFor("lost ", 1, 5s)) << c.label;
        auto lines = log.With("lost ");
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].rfind(std::string("sorvane.recorders: Log recording: ") + c.logged, 0), 0u) << lines[0];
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
    ASSERT_TRUE(encoder.WaitFor(TKVRHxWaveRec::kMaxBuffersInFlight + 2, 30s));
    // The two dropped buffers are silence of their length before the next one.
    const auto received = encoder.Received();
    EXPECT_EQ(received[TKVRHxWaveRec::kMaxBuffersInFlight].second, std::vector<std::uint8_t>(2 * 441 * 4, 0));
    EXPECT_EQ(FirstLeftOf(received.back().second), 700);

    auto losses = encoder.Losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, TKVRHxWaveRec::kMaxBuffersInFlight);
    EXPECT_EQ(losses[0].second.buffers, 2u);
    EXPECT_EQ(losses[0].second.lostMs, 20u);
    EXPECT_TRUE(losses[0].second.encoderBehind);
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sorvane.recorders: Log recording: lost 20 ms of audio (2 buffers) from ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": the encoder fell behind"), std::string::npos) << lines[0];
}

// The capture judges the device by a clock the test moves, and the scripted device paces its
// buffers by the same clock (or is told when each arrives): how long a gap lasts is exactly what the
// test says.
class WaveRecGapTest : public WaveRecTest {
protected:
    void SetUp() override
    {
        WaveRecTest::SetUp();
        rec->SetSteadyClock(clock.Function());
        captures.script().setClock(clock.Function());
        rec->SetDeviceRetryInterval(1s);
        rec->SetWaitInterval(2ms);
        rec->SetParams(44100, 16, TChannelMode::cmStereo, 2);
        rec->SetDeviceID(0);
    }
    void Pass(std::chrono::milliseconds time) { clock.Pass(time); }
    bool PassUntilRunningAgain(int opensBefore) { return clock.PassUntilRunningAgain(captures.script(), opensBefore); }
    // Buffers from..to whose audio begins at `from`: each arrives when its tenth of a second is complete.
    void PushFrom(testing::ManualClock::TimePoint begins, int from, int to)
    {
        for (int t = from; t <= to; ++t)
            captures.script().pushBuffer(Tagged(t, 4410), begins + std::chrono::milliseconds(100 * (t - from + 1)));
        ASSERT_TRUE(WaitUntil([&] { return !encoder.Tags().empty() && encoder.Tags().back() == to; }));
    }
    double SilenceSeconds() { return static_cast<double>(encoder.SilenceBytes()) / (44100 * 4); }
    // The length in a "lost N ms of audio" line.
    static double LoggedSeconds(const std::string& line)
    {
        const auto at = line.find("lost ");
        return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 5) / 1000;
    }
    testing::ManualClock clock;
};

// A device that delivers its first audio 2 s after it was asked to start (a sound server's monitor
// does): the file, whose name was made as the device was asked for, begins with that much silence,
// so its first audio lies at the time it was recorded. No loss: nothing was recorded before.
TEST_F(WaveRecGapTest, TheFirstAudioOfALateDeviceLiesAtItsTimeAfterSilence)
{
    const auto asked = clock.Now();
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    PushFrom(asked + 1900ms, 1, 4);
    EXPECT_EQ(encoder.TagsWithGaps(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NEAR(SilenceSeconds(), 1.9, 0.01);
    EXPECT_TRUE(encoder.Losses().empty()) << "a late start is no loss";
    EXPECT_TRUE(log.With("lost ").empty());
    EXPECT_EQ(log.With("took 1900 ms more to start delivering").size(), 1u);
}

TEST_F(WaveRecGapTest, ALostDeviceIsOpenedAgainAndItsGapIsSilenceOfItsLength)
{
    const auto start = clock.Now();
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    PushFrom(start, 1, 2); // audio up to start + 0.2 s

    // The device goes, and is not there for the first attempts.
    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::BadDevice, -9996, "Invalid device"));
    captures.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, -9988, "Stream is stopped"));
    ASSERT_TRUE(log.WaitFor("stopped delivering audio (Stream is stopped)", 1, 5s));
    ASSERT_TRUE(window.WaitFor(WM_LOG_LEVELS, 2 + 20, 5s)) << "the meters fall to zero";
    const int opens = captures.script().openCalls();
    Pass(4800ms);
    EXPECT_GE(captures.script().openCalls(), opens + 3) << "opened again every second";
    EXPECT_TRUE(rec->Capturing()) << "the files stay open while the device is away";
    EXPECT_NEAR(SilenceSeconds(), 4.8 - 0.2 - 0.2, 0.11) << "silence goes in as time passes, a margin behind";
    EXPECT_TRUE(notices.notices().empty()) << "the encoder of the file tells the operator, once per file";

    captures.script().setOpenResult(AudioCaptureStatus::success());
    ASSERT_TRUE(PassUntilRunningAgain(captures.script().openCalls()));
    const auto back = clock.Now();
    PushFrom(back, 3, 6);
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    EXPECT_EQ(encoder.TagsWithGaps(), (std::vector<int>{1, 2, 0, 3, 4, 5, 6}));
    const double gap = std::chrono::duration<double>(back - start).count() - 0.2;
    EXPECT_NEAR(SilenceSeconds(), gap, 0.11) << "from the last audio to where the new audio begins";
    const auto lines = log.With("lost ");
    ASSERT_EQ(lines.size(), 1u) << "one line for the whole gap";
    EXPECT_NE(lines[0].find(": the audio device was lost; the gap is filled with silence"), std::string::npos) << lines[0];
    EXPECT_NEAR(LoggedSeconds(lines[0]), gap, 0.11) << lines[0];
    const auto losses = encoder.Losses();
    ASSERT_FALSE(losses.empty());
    EXPECT_EQ(losses[0].first, 2u);
    EXPECT_TRUE(losses[0].second.deviceLost);
    EXPECT_TRUE(losses[0].second.ongoing) << "told while it goes on";

    // Lost again, and stopped while it is away: the attempts end and a later start opens it as usual.
    captures.script().setOpenResult(AudioCaptureStatus::failure(AudioCaptureError::BadDevice, -9996, "Invalid device"));
    captures.script().loseDevice(AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, -9988, "Stream is stopped"));
    ASSERT_TRUE(log.WaitFor("stopped delivering audio", 2, 5s));
    rec->Stop();
    EXPECT_FALSE(rec->Capturing());
    EXPECT_FALSE(captures.script().isOpen());
    const int opensAfterStop = captures.script().openCalls();
    Pass(3000ms);
    EXPECT_EQ(captures.script().openCalls(), opensAfterStop) << "no attempts after the stop";
    captures.script().setOpenResult(AudioCaptureStatus::success());
    EXPECT_TRUE(rec->Start());
    PushFrom(clock.Now(), 7, 7);
}

// A device that delivers nothing for a while (a suspended source): after about 2 s the meters fall,
// the device is opened again, and the gap is silence as it goes on; and a device that delivered
// less than the time that passed (its client was held up): silence of the missing length.
TEST_F(WaveRecGapTest, AStallAndAShortfallAreSilenceOfTheirLengthWhereTheAudioResumed)
{
    rec->SetStallLimits(2s, 3s);
    const auto start = clock.Now();
    ASSERT_TRUE(rec->Start());
    rec->EncodeThread(1).SetEncoderActive(true);
    PushFrom(start, 1, 2);
    const int opens = captures.script().openCalls();

    Pass(10000ms); // nothing arrives
    ASSERT_TRUE(log.WaitFor("delivers no audio", 1, 5s));
    EXPECT_GE(captures.script().openCalls(), opens + 6) << "opened again every second";
    const auto levels = window.Of(WM_LOG_LEVELS);
    ASSERT_GE(levels.size(), 2u + 20u);
    for (std::size_t i = 2; i < levels.size(); ++i)
        EXPECT_EQ(levels[i].wParam, 0) << "the meters fall to zero";
    EXPECT_TRUE(log.With("lost ").empty()) << "the length is logged when the audio is back";
    ASSERT_TRUE(PassUntilRunningAgain(captures.script().openCalls() - 1));
    const auto back = clock.Now();
    PushFrom(back, 3, 6);
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    EXPECT_EQ(encoder.TagsWithGaps(), (std::vector<int>{1, 2, 0, 3, 4, 5, 6}));
    EXPECT_NEAR(SilenceSeconds(), std::chrono::duration<double>(back - start).count() - 0.2, 0.11);
    EXPECT_NEAR(LoggedSeconds(log.With("lost ")[0]), SilenceSeconds(), 0.01);
    EXPECT_NE(log.With("lost ")[0].find(": the audio device delivered nothing"), std::string::npos) << log.With("lost ")[0];

    // Then 1.5 s that never came: the next buffers arrive that much later than their audio.
    log.Clear();
    const double before = SilenceSeconds();
    PushFrom(back + 400ms + 1500ms, 7, 12);
    ASSERT_TRUE(log.WaitFor("lost ", 1, 5s));
    EXPECT_EQ(encoder.TagsWithGaps(), (std::vector<int>{1, 2, 0, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}));
    EXPECT_NEAR(SilenceSeconds() - before, 1.5, 0.11);
    EXPECT_NE(log.With("lost ")[0].find("lost 1500 ms of audio"), std::string::npos) << log.With("lost ")[0];
    EXPECT_NE(log.With("lost ")[0].find("the audio system delivered less audio than the time that passed"),
              std::string::npos)
        << log.With("lost ")[0];
    EXPECT_TRUE(log.With("delivers no audio").empty()) << "no stall: the buffers came";
    rec->Stop();
}

} // namespace
} // namespace sorvane
