#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/CaptureGaps.h"
#include "recorders/EncodingThreadDC.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/KVRHxWaveRec.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

// The classic device-result text of a capture failure ("Specified device identifier is out of
// range", ...); empty for results that have none.
std::string DeviceResultText(const platform::AudioCaptureStatus& status);

// The HiFi task's capture: records one device without a break while the writers move from file to
// file. Its thread takes each filled buffer (an owned copy from a bounded pool), posts the buffer's
// peak levels to the notify window, splits it per channel in Dual Channel mode and hands it to the
// channel's writer. While a writer has no file, the newest kHoldBack buffers wait here (owned, so the
// device can never overwrite them), and a file that starts begins with them.
//
// Audio that never reaches the writers (the device's drops, buffers the pool could not take, audio
// the device never delivered, a stall, a lost device) is silence of the same length in the file, so
// its times stay right (TCaptureGaps); each loss is logged with its time and length and handed on
// with its silence, and the writer of the file with the gap has the operator told once per file. A
// device that stops delivering, or delivers nothing for two seconds, is opened again every few
// seconds while the files stay open; the recording goes on into them when it is back.
//
// Threads: the recorder's thread constructs, starts, stops and destroys it; the capture thread runs
// CaptureLoop; the writers run their own threads. queueLock_ guards the capturing flag, the run's
// start and the hold-back queues; the capture thread holds it for one buffer at a time and never
// waits on a writer. deviceLock_ makes the device's open, start, stop and close one at a time
// between StartRecording, Stop and the capture thread's reopening of a lost or stalled device (never
// taken while queueLock_ is held). Stop ends the run before it stops the device, so nothing the stop
// does to the device is taken for a loss. Stop reports what failed; the destructor stops without
// raising and joins every thread.
class TDSWaveRecorderDC final : private ICaptureSink {
public:
    // Buffers that may wait for the writers before new ones are dropped: five minutes of 0.2 s buffers.
    static constexpr std::size_t kMaxBuffersInFlight = 1500;

    TDSWaveRecorderDC(int deviceID, int sampleRate, int channels, TChannelMode mode,
                      platform::IAudioCaptureFactory& captures, const platform::IAudioInputDevices* devices);
    ~TDSWaveRecorderDC();
    TDSWaveRecorderDC(const TDSWaveRecorderDC&) = delete;
    TDSWaveRecorderDC& operator=(const TDSWaveRecorderDC&) = delete;

    void SetNotifyWindow(platform::IMessageTarget* window) { notifyWindow_.store(window); }
    platform::IMessageTarget* NotifyWindow() const { return notifyWindow_.load(); }
    void SetAudioRecID(int id) { audioRecID_.store(id); }
    // Before StartRecording: the meter (owned by the caller), the notices, the writers' failure handler.
    void SetLevelMeter(ILevelMeter* meter) { meter_ = meter ? meter : &rawMeter_; }
    void SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle);
    void SetWriteFailureHandler(TDSEncodingThreadDC::TFailureHandler handler) { onWriteFailure_ = std::move(handler); }
    // The first loss of each file, told on its writer's thread.
    void SetLossHandler(TDSEncodingThreadDC::TLossHandler handler) { onLoss_ = std::move(handler); }
    void SetLog(TRecorderLog log) { gaps_.SetLog(std::move(log)); }
    void SetDeviceRetryInterval(std::chrono::milliseconds interval) { gaps_.SetRetryInterval(interval); }
    void SetStallLimits(std::chrono::milliseconds stallAfter, std::chrono::milliseconds firstBufferWithin)
    {
        gaps_.SetStallLimits(stallAfter, firstBufferWithin);
    }
    void SetSteadyClock(TSteadyNow now) { gaps_.SetClock(std::move(now)); }
    // How long the capture thread waits for a buffer before it looks at the clock (tests that move
    // their own clock shorten it).
    void SetWaitInterval(std::chrono::milliseconds interval) { waitMs_.store(interval.count()); }
    // How often the writers check that their file's name still leads to it.
    void SetFileCheckInterval(std::chrono::milliseconds interval) { fileCheckInterval_ = interval; }
    // How Stop waits for the writers to finish their files (recorder's thread, before Stop).
    void SetWriterStop(TWriterStop stop) { writerStop_ = std::move(stop); }
    // Refused (raise) while recording; Buffers at least 2, BufferTime 1 to 60 seconds.
    void SetBuffers(int buffers);
    void SetBufferTime(int seconds);
    int Buffers() const { return buffers_; }
    int BufferTime() const { return bufferTime_; }
    int BufferSize() const { return bufferSize_; }

    // Opens the device, starts it and creates the writers; raises with the device's message.
    void StartRecording();
    // Stops the device, ends the writers (their files are finished) and closes the device. Returns
    // what failed (empty when nothing did); every step runs. Idempotent.
    std::string Stop();
    bool Recording() const { return recording_; }
    // Whether a writer whose disk took nothing for the hang limit at a stop is still in a call on
    // that disk. Such a writer is kept, not joined, so that the stop ends; it finishes its file once
    // the disk answers again, and the destructor waits for it.
    bool WriterWaitsOnDisk();

    TDSEncodingThreadDC* Writer1() const { return writers_.empty() ? nullptr : writers_[0].get(); }
    TDSEncodingThreadDC* Writer2() const { return writers_.size() < 2 ? nullptr : writers_[1].get(); }

    // Buffers dropped because the writers fell kMaxBuffersInFlight behind; the device's own drops.
    std::uint64_t DroppedBuffers() const { return gaps_.DroppedBuffers(); }
    std::uint64_t DeviceOverruns() const { return capture_ ? capture_->overruns() : 0; }
    // Owner's thread, after StartRecording: how the open device reaches its audio.
    std::string CapturePath() const { return capture_ ? capture_->pathDescription() : std::string(); }
    // Buffers taken from the device and already queued for the writers (or dropped).
    std::uint64_t BuffersTaken() const { return taken_.load(); }

private:
    void CaptureLoop();
    // Capture thread: a buffer (or silence) in its place on the time axis, for the writers.
    bool HandOn(TPcmBufferPool::Buffer bytes, bool silence, const TAudioLoss& lossBefore) override;
    void Drain(std::size_t channel);
    void OnIdle();
    void OnDeviceLost();
    void Reopen();
    bool StillCapturing();
    void PostZeroLevels();
    std::string DeviceText() const;

    const int deviceID_;
    const int sampleRate_;
    const int formatChannels_;
    const TChannelMode channelMode_;
    int captureChannels_;
    platform::IAudioCaptureFactory& captures_;
    const platform::IAudioInputDevices* devices_;
    std::unique_ptr<platform::IAudioCapture> capture_;
    std::mutex captureUse_; // the capture thread's wait against open and close
    std::mutex deviceLock_; // open/start/stop/close: StartRecording, Stop and the reopening of a lost device
    platform::AudioCaptureFormat openedFormat_; // deviceLock_
    TRawPeakMeter rawMeter_;
    ILevelMeter* meter_ = &rawMeter_;
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    TDSEncodingThreadDC::TFailureHandler onWriteFailure_;
    TDSEncodingThreadDC::TLossHandler onLoss_;
    std::chrono::milliseconds fileCheckInterval_ = TDSEncodingThreadDC::kDefaultFileCheckInterval;
    TWriterStop writerStop_;

    std::atomic<platform::IMessageTarget*> notifyWindow_{nullptr};
    std::atomic<int> audioRecID_{2};
    int buffers_ = 10;
    int bufferTime_ = 1;
    int bufferSize_ = 0;
    bool recording_ = false; // recorder's thread

    std::mutex queueLock_;
    std::condition_variable capturingChanged_;
    bool capturing_ = false; // queueLock_
    bool quit_ = false;      // queueLock_
    std::chrono::steady_clock::time_point runOrigin_{}; // queueLock_: when the device was asked for
    struct TQueued {
        TPcmBufferPool::Buffer buffer;
        TAudioLoss lossBefore;
    };
    std::deque<TQueued> queues_[2]; // queueLock_
    std::atomic<std::uint64_t> taken_{0};

    std::atomic<std::int64_t> waitMs_{100};
    TPcmBufferPool pool_{kMaxBuffersInFlight};
    TCaptureGaps gaps_{pool_, *this}; // capture thread, but for its setters
    std::vector<std::unique_ptr<TDSEncodingThreadDC>> writers_; // made by StartRecording, ended by Stop
    // Writers a stop gave up on (their disk hung), joined by the destructor; owner's thread.
    std::vector<std::unique_ptr<TDSEncodingThreadDC>> hungWriters_;
    std::thread captureThread_; // last: started after everything it uses exists
};

} // namespace sorvane
