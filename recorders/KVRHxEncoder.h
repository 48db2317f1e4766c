#pragma once
#include "outside/encoder/HelixSdk.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/AudioLoss.h"
#include "recorders/HelixServices.h"
#include "recorders/KVRAudioRec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace sorvane {

// Raises "KVR Helix Producer error -\r\r" + message + "\r\rResult Code =   " + code (signed decimal)
// when code is negative; nothing otherwise.
void CheckHelixResult(helix::HX_RESULT code, const std::string& message);
// The same text, raised for any code.
[[noreturn]] void RaiseHelixError(helix::HX_RESULT code, const std::string& message);

// Who keeps the channel's hold-back in step with the encoder's active flag (the encode thread).
class IHxEncoderActivity {
public:
    virtual void SetEncoderActive(bool active) = 0;

protected:
    ~IHxEncoderActivity() = default;
};

// Encodes one channel's PCM into one RealMedia file at a time through the encoder library. The
// library objects are made once (CreateObjects) and reused for every file; StartEncoding closes the
// file being written and opens the next without a gap in the audio handed in.
//
// Threads: the setters, CreateObjects, StartEncoding and StopEncoding run on the main thread;
// EncodeSample runs on the channel's encode thread (and stops the file there, still under the lock,
// after the fifth failed buffer of a file). `lock_` serialises the job's restart, its stop and every buffer. The
// capture thread never takes it.
class TKVRHxEncoder {
public:
    TKVRHxEncoder();
    ~TKVRHxEncoder();
    TKVRHxEncoder(const TKVRHxEncoder&) = delete;
    TKVRHxEncoder& operator=(const TKVRHxEncoder&) = delete;

    // Main thread, before CreateObjects (holds a reference to the factory).
    void SetClassFactory(helix::IHXTClassFactory* factory);
    void CreateObjects();
    bool Initialised() const { return initialised_; }

    bool StartEncoding();
    void StopEncoding();

    // The encode thread's callback: encodes one buffer into the running file. Never throws.
    void EncodeSample(const void* buffer, std::uint32_t byteCount, int channel);
    // The encode thread's loss callback: audio was lost just before the next buffer. The first loss
    // of a running file is shown to the operator (one message per file); idle, nothing. Never throws.
    void NoteLoss(const TAudioLoss& loss);
    // Audio lost in the current file, summed (read under the lock).
    TAudioLoss FileLoss() const;

    bool IsActive() const { return active_.load(); }
    void SetActive(bool value);

    // Main thread; the link, the window and the notices must outlive the encoder's use of them.
    void SetEncodeThread(IHxEncoderActivity* thread) { encodeThread_ = thread; }
    void SetNotifyWindow(platform::IMessageTarget* window) { notifyWindow_.store(window); }
    platform::IMessageTarget* NotifyWindow() const { return notifyWindow_.load(); }
    void SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle);
    void SetAlerts(THelixAlerts alerts) { alerts_ = std::move(alerts); }

    void SetFileName(const std::string& name);
    std::string FileName() const;
    void SetAudioRecID(int id) { audioRecID_ = id; }
    int AudioRecID() const { return audioRecID_; }
    void SetChannel(int channel) { channel_ = channel; }
    int Channel() const { return channel_; }
    void SetSampleRate(std::uint32_t rate) { sampleRate_ = rate; }
    std::uint32_t SampleRate() const { return sampleRate_; }
    void SetChannelMode(TChannelMode mode) { channelMode_ = mode; }
    TChannelMode ChannelMode() const { return channelMode_; }
    void SetCodecName(const std::string& name) { codecName_ = name; }
    const std::string& CodecName() const { return codecName_; }
    void SetCodecFlavor(std::uint32_t flavor) { codecFlavor_ = flavor; }
    std::uint32_t CodecFlavor() const { return codecFlavor_; }
    // Set for each file before StartEncoding; guarded by the lock.
    void SetBytesPerSec(std::uint32_t value);
    std::uint32_t BytesPerSec() const;

    // The file's metadata; the recorder sets the next file's texts here before StartEncoding, and
    // the job copies them when it starts. Main thread only.
    helix::IHXTPropertyBag* MetaData() const { return metaData_.get(); }

    // Counters of the current file (read under the lock).
    std::uint64_t BytesDone() const;
    std::int64_t StartMs() const;
    std::int64_t EndMs() const;
    std::uint32_t ErrorCount() const;
    // Bytes handed to the library for the file that was closed last (by StartEncoding or
    // StopEncoding); 0 before the first.
    std::uint64_t FinishedFileBytes() const;

private:
    void BuildJob();
    // Stops the running file, if any; lock_ held.
    void StopJobLocked();

    mutable std::recursive_mutex lock_;
    bool initialised_ = false;
    std::atomic<bool> active_{false};
    IHxEncoderActivity* encodeThread_ = nullptr;
    std::atomic<platform::IMessageTarget*> notifyWindow_{nullptr};
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    THelixAlerts alerts_;

    std::string fileName_;            // lock_
    int audioRecID_ = 1;
    int channel_ = 1;
    std::uint32_t sampleRate_ = 44100;
    TChannelMode channelMode_ = TChannelMode::cmDualChannel;
    std::string codecName_;
    std::uint32_t codecFlavor_ = 0;
    std::uint32_t bytesPerSec_ = 0;   // lock_
    std::uint64_t bytesDone_ = 0;     // lock_; 64-bit so a long file never wraps
    std::int64_t startMs_ = 0;        // lock_
    std::int64_t endMs_ = 0;          // lock_
    std::uint32_t errorCount_ = 0;    // lock_
    TAudioLoss fileLoss_;             // lock_; reset for each file
    std::uint64_t finishedFileBytes_ = 0; // lock_

    helix::HXPtr<helix::IHXTClassFactory> classFactory_;
    helix::HXPtr<helix::IHXTEncodingJob> job_;
    helix::HXPtr<helix::IHXTPropertyBag> inputParams_;
    helix::HXPtr<helix::IHXTPropertyBag> secondBag_;
    helix::HXPtr<helix::IHXTPropertyBag> metaData_;
    helix::HXPtr<helix::IHXTAudience> audience_;
    helix::HXPtr<helix::IHXTMediaProfile> mediaProfile_;
    helix::HXPtr<helix::IHXTMediaSample> sample_;
    helix::HXPtr<helix::IHXTMediaInputPin> pin_;
};

} // namespace sorvane
