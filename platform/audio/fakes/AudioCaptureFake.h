#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioCapture.h"

namespace sorvane::platform {

// What a test scripts for, and observes of, the fake captures of one FakeAudioCaptureFactory (or one
// FakeAudioCapture). Thread-safe: the test thread scripts while the code under test opens, starts and
// reads on its own threads.
class FakeAudioCaptureScript {
public:
    // Result of every later open / start (success unless set). A failed open leaves the capture
    // closed; a failed start leaves it open and stopped.
    void setOpenResult(AudioCaptureStatus status);
    void setStartResult(AudioCaptureStatus status);
    void setStopResult(AudioCaptureStatus status);
    void setCloseResult(AudioCaptureStatus status);

    // Buffers to deliver, in order, to the consumer of a running capture. Buffers queued while the
    // capture is stopped wait until it runs. Sequence numbers count from 0 over the script's life,
    // given when a buffer is pushed. A buffer arrives as from a device paced exactly by its own
    // audio: the start's time (on the script's clock) plus the audio delivered and dropped since, in
    // the format of the last open; or at the time given (a test says when it reached the capture).
    void pushBuffer(std::vector<std::uint8_t> bytes,
                    std::optional<std::chrono::steady_clock::time_point> arrival = std::nullopt);
    // The device drops `count` buffers between the ones pushed before and after, as a full pool
    // does: the sequence skips them and overruns() counts them.
    void dropBuffers(std::uint64_t count);
    // The clock a start takes its time from (default: the monotonic clock).
    void setClock(std::function<std::chrono::steady_clock::time_point()> clock);
    // The audio system reports an overflow before the next pushed buffer: inputOverflows() and
    // overruns() count it once that buffer has been taken.
    void reportInputOverflow();
    // Lets the device "disappear" once every queued buffer has been taken: waitBuffer then returns
    // DeviceLost and deviceError() gives this status (its error is forced to DeviceLost). A later
    // successful open finds the device back.
    void loseDevice(AudioCaptureStatus why);
    void setOverruns(std::uint64_t overruns);
    // What pathDescription() gives (empty unless set).
    void setPathDescription(std::string path);

    // Observations.
    int openCalls() const;
    int startCalls() const;
    int stopCalls() const;
    int closeCalls() const;
    std::optional<AudioCaptureFormat> lastFormat() const;
    bool isOpen() const;
    bool isRunning() const;
    std::size_t pendingBuffers() const;
    // Waits until the consumer has taken every queued buffer (or the timeout passed); true when drained.
    bool waitUntilDrained(std::chrono::milliseconds timeout) const;

private:
    friend class FakeAudioCapture;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    AudioCaptureStatus openResult_, startResult_, stopResult_, closeResult_;
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::uint64_t sequence = 0;
        std::uint64_t overflowsBefore = 0;
        std::optional<std::chrono::steady_clock::time_point> arrival;
    };
    std::deque<Pending> pending_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t overflowsForNext_ = 0;
    std::uint64_t inputOverflows_ = 0;
    std::optional<AudioCaptureStatus> lost_;
    bool lostReported_ = false;
    std::uint64_t overruns_ = 0;
    std::string path_;
    int openCalls_ = 0, startCalls_ = 0, stopCalls_ = 0, closeCalls_ = 0;
    std::optional<AudioCaptureFormat> lastFormat_;
    bool open_ = false;
    bool running_ = false;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::chrono::steady_clock::time_point pacedTime_{}; // when the audio delivered so far was complete
    std::chrono::steady_clock::duration durationOf(std::size_t bytes) const; // mutex_ held
};

// A capture that plays back a script; for tests of the recorders. Follows the IAudioCapture contract:
// stop and close wake a waiting consumer, which then gets Stopped.
class FakeAudioCapture final : public IAudioCapture {
public:
    explicit FakeAudioCapture(std::shared_ptr<FakeAudioCaptureScript> script = std::make_shared<FakeAudioCaptureScript>());
    ~FakeAudioCapture() override;

    FakeAudioCaptureScript& script() { return *script_; }

    AudioCaptureStatus open(const AudioCaptureFormat& format) override;
    AudioCaptureStatus start() override;
    AudioCaptureStatus stop() override;
    AudioCaptureStatus close() override;
    bool isOpen() const override;
    bool isRunning() const override;
    CaptureWait waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) override;
    std::uint64_t overruns() const override;
    std::uint64_t inputOverflows() const override;
    AudioCaptureStatus deviceError() const override;
    std::string pathDescription() const override;

private:
    std::shared_ptr<FakeAudioCaptureScript> script_;
};

// Hands out fake captures that all follow one script (one device, as the recorders use it).
class FakeAudioCaptureFactory final : public IAudioCaptureFactory {
public:
    FakeAudioCaptureFactory() : script_(std::make_shared<FakeAudioCaptureScript>()) {}
    std::unique_ptr<IAudioCapture> createCapture() override;
    FakeAudioCaptureScript& script() { return *script_; }
    int createdCount() const;

private:
    std::shared_ptr<FakeAudioCaptureScript> script_;
    mutable std::mutex mutex_;
    int created_ = 0;
};

} // namespace sorvane::platform
