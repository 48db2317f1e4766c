#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/CaptureGaps.h"
#include "recorders/HelixServices.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/KVRHxEncodeThread.h"
#include "recorders/RecorderLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {

// Peak levels of one buffer of PCM (left, right); the capture keeps one meter for its whole life.
class ILevelMeter {
public:
    virtual ~ILevelMeter() = default;
    virtual void CalculatePeakStereo(const std::uint8_t* data, std::size_t byteCount, int bitsPerSample, int channels,
                                     int& left, int& right) = 0;
};

// Raw 16-bit peaks (0 .. 32768), for captures that are given no meter of their own.
class TRawPeakMeter final : public ILevelMeter {
public:
    void CalculatePeakStereo(const std::uint8_t* data, std::size_t byteCount, int bitsPerSample, int channels,
                             int& left, int& right) override;
};

// The Log task's capture: records one device without a break while the encoders move from file to
// file. The capture thread takes each filled buffer (an owned copy), posts its peak levels to the
// notify window, splits it per channel in Dual Channel mode, and hands it to the channel's encode
// thread. While an encoder is idle the newest second (ten buffers) is held back, so a file that
// starts begins with the second before its start.
//
// Audio that never reaches the encoders (the pool full because they fell behind, buffers or
// overruns the device reports, audio the device never delivered, a stall, a lost device) is
// silence of the same length in the file, so its times stay right (TCaptureGaps); it is logged
// with its time and length, and handed on with that silence so the encoder of the file with the
// gap can tell the operator. A device that stops delivering, or delivers nothing for two seconds,
// is opened again every few seconds while the files stay open; the recording goes on into them
// when it is back.
//
// Threads: SetParams, Start, Stop and the setters run on the owner's (main) thread; the capture
// thread runs CaptureLoop; each encode thread runs its encoder. `sharedLock_` guards the capturing
// flag, the generation, the run's start and the hold-back queues; the capture thread holds it for
// one buffer at a time and never waits on an encoder. `deviceLock_` makes the device's open, start,
// stop and close one at a time between Start, Stop and the capture thread's reopening of a lost or
// stalled device (taken before `sharedLock_`, never while it is held). Stop ends the run under
// `sharedLock_` before it stops the device, so nothing the stop does to the device is taken for a
// loss. Every thread is joined by the destructor.
class TKVRHxWaveRec final : private ICaptureSink {
public:
    static constexpr int kBufferCount = 21;
    // Buffers that may wait for an encoder before the oldest new ones are dropped: five minutes.
    static constexpr std::size_t kMaxBuffersInFlight = 3000;
    // A lost device is opened again this often until it delivers again or the capture stops.
    static constexpr std::chrono::milliseconds kDeviceRetryInterval = TCaptureGaps::kRetryInterval;

    TKVRHxWaveRec(bool twoChannels, platform::IAudioCaptureFactory& captures, const platform::IAudioInputDevices* devices);
    ~TKVRHxWaveRec();
    TKVRHxWaveRec(const TKVRHxWaveRec&) = delete;
    TKVRHxWaveRec& operator=(const TKVRHxWaveRec&) = delete;

    void SetNotifyWindow(platform::IMessageTarget* window) { notifyWindow_.store(window); }
    platform::IMessageTarget* NotifyWindow() const { return notifyWindow_.load(); }
    void SetAudioRecID(int id) { audioRecID_.store(id); }
    void SetDeviceID(int id) { deviceID_ = id; }
    int DeviceID() const { return deviceID_; }
    int BytesPerSec() const { return bytesPerSec_; }
    int BufferSize() const { return bufferSize_; }
    int ChannelCount() const { return static_cast<int>(threads_.size()); }
    TChannelMode ChannelMode() const
    {
        std::lock_guard lock(sharedLock_);
        return channelMode_;
    }
    // Main thread, before Start: the meter (owned by the caller), the notices and alerts.
    void SetLevelMeter(ILevelMeter* meter) { meter_ = meter ? meter : &rawMeter_; }
    void SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle);
    void SetAlerts(THelixAlerts alerts) { alerts_ = std::move(alerts); }
    void SetLog(TRecorderLog log)
    {
        log_ = log;
        gaps_.SetLog(std::move(log));
    }
    void SetDeviceRetryInterval(std::chrono::milliseconds interval) { gaps_.SetRetryInterval(interval); }
    // Before Start: how long no audio is a stall, and the monotonic clock the losses are judged by.
    void SetStallLimits(std::chrono::milliseconds stallAfter, std::chrono::milliseconds firstBufferWithin)
    {
        gaps_.SetStallLimits(stallAfter, firstBufferWithin);
    }
    void SetSteadyClock(TSteadyNow now) { gaps_.SetClock(std::move(now)); }
    // How long the capture thread waits for a buffer before it looks at the clock (tests that move
    // their own clock shorten it).
    void SetWaitInterval(std::chrono::milliseconds interval) { waitMs_.store(interval.count()); }

    bool SetParams(std::uint32_t rate, std::uint32_t bits, TChannelMode mode, std::uint32_t numChannels);
    bool Start();
    void Stop();
    bool Capturing() const;

    TKVRHxEncodeThread& EncodeThread(int channel) { return *threads_.at(static_cast<std::size_t>(channel - 1)); }
    // Buffers dropped because the encoders fell more than kMaxBuffersInFlight behind.
    std::uint64_t DroppedBuffers() const { return gaps_.DroppedBuffers(); }
    // Buffers the device dropped since the capture was opened because its pool was full.
    std::uint64_t DeviceOverruns() const { return capture_->overruns(); }
    // Waits until every buffer handed on to the encode threads has been encoded (tests, shutdown).
    bool WaitEncodeIdle(std::chrono::milliseconds timeout);
    // Buffers the capture thread has taken from the device since the last Start.
    std::uint64_t BuffersTaken() const { return taken_.load(); }
    // Main thread (which alone sets them): the capture format of SetParams.
    std::uint32_t SampleRate() const { return sampleRate_; }
    std::uint32_t CaptureChannels() const { return channels_; }
    // Main thread, after Start: how the open device reaches its audio (IAudioCapture::pathDescription).
    std::string CapturePath();

private:
    enum class THandled { Queued, Ignored, Dropped };
    void CaptureLoop();
    // Capture thread: a buffer (or silence) in its place on the time axis, for the encoders.
    bool HandOn(TPcmBufferPool::Buffer bytes, bool silence, const TAudioLoss& lossBefore) override;
    THandled HandleBuffer(TPcmBufferPool::Buffer bytes, std::uint64_t generation, bool silence, const TAudioLoss& loss);
    void OnIdle(std::uint64_t generation);
    void OnDeviceLost(std::uint64_t generation);
    // Closes and opens the device again, while the run is still the one of `generation`.
    void Reopen(std::uint64_t generation);
    bool StillWanted(std::uint64_t generation) const;
    void PostZeroLevels();
    void Drain(int channel);
    void SetCapturingLocked(bool value);
    void ClearQueuesLocked();
    [[noreturn]] void RaiseWaveInError(const platform::AudioCaptureStatus& status, const std::string& context);
    std::string DeviceTextOf(int device) const;

    platform::IAudioCaptureFactory& captures_;
    const platform::IAudioInputDevices* devices_;
    std::unique_ptr<platform::IAudioCapture> capture_; // main thread opens/starts/stops; capture thread waits on it
    std::mutex captureUse_; // held by the capture thread while it waits for a buffer and by Start while it opens
    std::mutex deviceLock_; // open/start/stop/close: Start, Stop and the reopening of a lost device
    platform::AudioCaptureFormat openedFormat_; // deviceLock_
    std::chrono::steady_clock::time_point runOrigin_{}; // sharedLock_: when Start asked for the device
    TRawPeakMeter rawMeter_;
    ILevelMeter* meter_ = &rawMeter_;
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    THelixAlerts alerts_;
    TRecorderLog log_;

    // Capture thread only: the run its time axis belongs to.
    std::uint64_t loopGeneration_ = 0;

    std::atomic<platform::IMessageTarget*> notifyWindow_{nullptr};
    std::atomic<int> audioRecID_{1};
    int deviceID_ = 0;
    TChannelMode channelMode_ = TChannelMode::cmDualChannel;           // written under sharedLock_
    std::uint32_t sampleRate_ = 0, bitsPerSample_ = 0, channels_ = 0; // written under sharedLock_
    int bytesPerSec_ = 0;
    int bufferSize_ = 0;
    bool paramsValid_ = false;
    std::string deviceText_;
    std::string errorContext_;

    mutable std::mutex sharedLock_;
    std::condition_variable capturingChanged_;
    bool capturing_ = false;              // sharedLock_
    bool quit_ = false;                   // sharedLock_
    std::atomic<std::uint64_t> generation_{0}; // written under sharedLock_, read by the encode threads
    std::vector<std::deque<TEncodeItem>> queues_; // per channel; sharedLock_
    std::atomic<std::uint64_t> taken_{0};

    std::atomic<std::int64_t> waitMs_{100};
    TPcmBufferPool pool_{kMaxBuffersInFlight};
    TCaptureGaps gaps_{pool_, *this}; // capture thread, but for its setters
    std::vector<std::unique_ptr<TKVRHxEncodeThread>> threads_;
    std::thread captureThread_; // started last, joined first
};

} // namespace sorvane
