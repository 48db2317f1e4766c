#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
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
// Threads: the recorder's thread constructs, starts, stops and destroys it; the capture thread runs
// CaptureLoop; the writers run their own threads. queueLock_ guards the capturing flag and the
// hold-back queues; the capture thread holds it for one buffer at a time and never waits on a writer.
// Stop reports what failed; the destructor stops without raising and joins every thread.
class TDSWaveRecorderDC {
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
    // The device stopped delivering (after a message to the operator); the capture must be remade.
    bool DeviceLost() const { return lost_.load(); }

    TDSEncodingThreadDC* Writer1() const { return writers_.empty() ? nullptr : writers_[0].get(); }
    TDSEncodingThreadDC* Writer2() const { return writers_.size() < 2 ? nullptr : writers_[1].get(); }

    // Buffers dropped because the writers fell kMaxBuffersInFlight behind; the device's own drops.
    std::uint64_t DroppedBuffers() const { return dropped_.load(); }
    std::uint64_t DeviceOverruns() const { return capture_ ? capture_->overruns() : 0; }
    // Owner's thread, after StartRecording: how the open device reaches its audio.
    std::string CapturePath() const { return capture_ ? capture_->pathDescription() : std::string(); }
    // Buffers taken from the device and already queued for the writers (or dropped).
    std::uint64_t BuffersTaken() const { return taken_.load(); }

private:
    void CaptureLoop();
    void HandleBuffer(TPcmBufferPool::Buffer bytes);
    void Drain(std::size_t channel);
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
    TRawPeakMeter rawMeter_;
    ILevelMeter* meter_ = &rawMeter_;
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    TDSEncodingThreadDC::TFailureHandler onWriteFailure_;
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
    std::deque<TPcmBufferPool::Buffer> queues_[2]; // queueLock_
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> taken_{0};

    TPcmBufferPool pool_{kMaxBuffersInFlight};
    std::vector<std::unique_ptr<TDSEncodingThreadDC>> writers_; // made by StartRecording, ended by Stop
    std::thread captureThread_; // last: started after everything it uses exists
};

} // namespace sorvane
