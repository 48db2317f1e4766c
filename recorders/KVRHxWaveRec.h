#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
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
// overruns the device reports, a lost device) is logged with its time and length, and handed on
// with the next buffer so the encoder of the file with the gap can tell the operator. A device that
// stops delivering is opened again every few seconds while the files stay open; the recording goes
// on into them when it is back.
//
// Threads: SetParams, Start, Stop and the setters run on the owner's (main) thread; the capture
// thread runs CaptureLoop; each encode thread runs its encoder. `sharedLock_` guards the capturing
// flag, the generation and the hold-back queues; the capture thread holds it for one buffer at a
// time and never waits on an encoder. `deviceLock_` makes the device's open, start, stop and close
// one at a time between Start, Stop and the capture thread's reopening of a lost device (taken
// before `sharedLock_`, never while it is held). Every thread is joined by the destructor.
class TKVRHxWaveRec {
public:
    static constexpr int kBufferCount = 21;
    // Buffers that may wait for an encoder before the oldest new ones are dropped: five minutes.
    static constexpr std::size_t kMaxBuffersInFlight = 3000;
    // A lost device is opened again this often until it delivers again or the capture stops.
    static constexpr std::chrono::milliseconds kDeviceRetryInterval{3000};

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
    void SetLog(TRecorderLog log) { log_ = std::move(log); }
    void SetDeviceRetryInterval(std::chrono::milliseconds interval) { retryMs_.store(interval.count()); }

    bool SetParams(std::uint32_t rate, std::uint32_t bits, TChannelMode mode, std::uint32_t numChannels);
    bool Start();
    void Stop();
    bool Capturing() const;

    TKVRHxEncodeThread& EncodeThread(int channel) { return *threads_.at(static_cast<std::size_t>(channel - 1)); }
    // Buffers dropped because the encoders fell more than kMaxBuffersInFlight behind.
    std::uint64_t DroppedBuffers() const { return dropped_.load(); }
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
    THandled HandleBuffer(TPcmBufferPool::Buffer bytes, std::uint64_t generation);
    // Capture thread: counts what the device says it lost before the buffer just taken.
    void NoteDeviceLosses(std::uint64_t sequence, std::uint64_t overflows, int bufferBytes, int bytesPerSec);
    void AddLoss(std::uint64_t buffers, std::size_t bytesEach, int bytesPerSec, bool TAudioLoss::*cause);
    void LogPendingLoss();
    void OnDeviceLost(std::uint64_t generation);
    bool ReopenLostDevice(std::uint64_t generation);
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
    TRawPeakMeter rawMeter_;
    ILevelMeter* meter_ = &rawMeter_;
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    THelixAlerts alerts_;
    TRecorderLog log_;
    std::atomic<std::int64_t> retryMs_{kDeviceRetryInterval.count()};

    // Capture thread only: losses since the last buffer handed on, and what the device counted.
    TAudioLoss pendingLoss_;
    std::uint64_t trackedGeneration_ = 0;
    bool sequenceKnown_ = false;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t seenOverflows_ = 0;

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
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> taken_{0};

    TPcmBufferPool pool_{kMaxBuffersInFlight};
    std::vector<std::unique_ptr<TKVRHxEncodeThread>> threads_;
    std::thread captureThread_; // started last, joined first
};

} // namespace sorvane
