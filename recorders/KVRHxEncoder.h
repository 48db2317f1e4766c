#pragma once
#include "outside/encoder/HelixSdk.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/UserNotices.h"
#include "recorders/AudioLoss.h"
#include "recorders/HelixServices.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/RecorderLog.h"
#include "recorders/StopWait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sorvane {

// Raises "KVR Helix Producer error -\r\r" + message + "\r\rResult Code =   " + code (signed decimal)
// when code is negative; nothing otherwise.
void CheckHelixResult(helix::HX_RESULT code, const std::string& message);
// The same text, raised for any code.
[[noreturn]] void RaiseHelixError(helix::HX_RESULT code, const std::string& message);

// The channel's encode thread as its encoder sees it: it keeps the capture's hold-back in step
// with the encoder's active flag, and runs the encoder's file changes in order with the buffers.
class IHxEncoderActivity {
public:
    virtual void SetEncoderActive(bool active) = 0;
    // Runs task on the encode thread after every buffer handed on so far; never waits.
    virtual void PostInOrder(std::function<void()> task) = 0;

protected:
    ~IHxEncoderActivity() = default;
};

// A file the encoder no longer writes into. Stopping its job finishes the file (the last packets,
// the index, the header's counts, the syncs), which may take as long as the disk needs; only then
// can it be stamped.
struct THxEndedFile {
    helix::HXPtr<helix::IHXTEncodingJob> job;
    std::string fileName;
    std::uint64_t bytesDone = 0; // PCM handed to the library for the file
    int channel = 1;
    bool byStop = false;         // ended by StopEncoding (not by a file change or a fifth failure)
};
// Takes ended files, on the thread that ends them (the encode thread), and must not wait for them.
using THxEndedFileSink = std::function<void(THxEndedFile file)>;

// Encodes one channel's PCM into one RealMedia file at a time through the encoder library. The
// library objects are made once (CreateObjects) and reused for every file, each file with a job of
// its own; StartEncoding moves the recording to the next file without a gap in the audio handed in.
//
// A file change never waits for the disk. StartEncoding marks the change in the encode thread's
// queue first, so every buffer handed on before the call goes into the old file and every later one
// into the new file; it then starts the new file's job. The encode thread, reaching the mark, hands
// the old file to the ended-file sink (which finishes and stamps it on a thread of its own) and
// goes on into the new file. StopEncoding marks the end the same way: the buffers before it are
// still encoded. With no encode thread bound, a change takes effect at once on the caller's thread,
// and with no sink an ended file is finished there.
//
// A file whose name no longer leads to it (it or its folder was removed or renamed) is found within
// a check interval and ended like one after its fifth failed buffer, with a message of its own.
//
// Threads: the setters, CreateObjects, StartEncoding, StopEncoding and WaitChangesDone run on the
// owner's (main) thread; EncodeSample, NoteLoss and the file changes run on the channel's encode
// thread (which also ends the file after its fifth failed buffer). `lock_` is held by the encode
// thread for each buffer and each change (the disk may make it wait there); the owner's thread
// never takes it while an encode thread is bound, except in FileLoss. `stateLock_`
// keeps the active flag and the capture's hold-back in step (never held while waiting); taken after
// `lock_` when both are held. The capture thread takes neither.
class TKVRHxEncoder {
public:
    // How often the encode thread checks that the running file's name still leads to it.
    static constexpr std::chrono::milliseconds kDefaultFileCheckInterval{5000};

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
    // Waits (as wait says) until every change and stop asked for so far has taken effect on the
    // encode thread, for as long as the encoder gets on with its queue; false when it stood still for
    // the hang limit.
    bool WaitChangesDone(const TStopWait& wait);
    // Where ended files go (owner's thread, before the first file); none: finished at once.
    void SetEndedFileSink(THxEndedFileSink sink) { endedFileSink_ = std::move(sink); }

    // The encode thread's callback: encodes one buffer into the running file. Never throws.
    void EncodeSample(const void* buffer, std::uint32_t byteCount, int channel);
    // The encode thread's loss callback: audio was lost just before the next buffer. The first loss
    // of a running file is shown to the operator (one message per file); idle, nothing. Never throws.
    void NoteLoss(const TAudioLoss& loss);
    // Audio lost in the file started last, summed (read under the lock).
    TAudioLoss FileLoss() const;

    bool IsActive() const { return active_.load(); }
    void SetActive(bool value);

    // Main thread; the link, the window and the notices must outlive the encoder's use of them.
    void SetEncodeThread(IHxEncoderActivity* thread) { encodeThread_ = thread; }
    void SetNotifyWindow(platform::IMessageTarget* window) { notifyWindow_.store(window); }
    platform::IMessageTarget* NotifyWindow() const { return notifyWindow_.load(); }
    void SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle);
    void SetAlerts(THelixAlerts alerts) { alerts_ = std::move(alerts); }
    // Where each buffer that could not be encoded is logged (before the first file).
    void SetLog(TRecorderLog log) { log_ = std::move(log); }
    // Before the first file (tests shorten it).
    void SetFileCheckInterval(std::chrono::milliseconds interval) { fileCheckInterval_ = interval; }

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
    // Set for each file before StartEncoding.
    void SetBytesPerSec(std::uint32_t value);
    std::uint32_t BytesPerSec() const;

    // The file's metadata; the recorder sets the next file's texts here before StartEncoding, and
    // the job copies them when it starts. Main thread only.
    helix::IHXTPropertyBag* MetaData() const { return metaData_.get(); }

    // Counters of the file started last.
    std::uint64_t BytesDone() const;
    std::int64_t StartMs() const;
    std::int64_t EndMs() const;
    std::uint32_t ErrorCount() const;
    // Bytes handed to the library for the file that ended last; 0 before the first.
    std::uint64_t FinishedFileBytes() const { return finishedFileBytes_.load(); }

private:
    struct TFile;
    struct TChange;
    // A new job for the next file, built and started; raises the texts of the steps.
    std::shared_ptr<TFile> StartNextFile(std::uint64_t serial);
    void BuildJob(TFile& file);
    // The change takes its place among the buffers (or, with no encode thread, waits for Complete).
    void PostChange(const std::shared_ptr<TChange>& change);
    void CompleteChange(const std::shared_ptr<TChange>& change, std::shared_ptr<TFile> next);
    // Encode thread: the file being written ends and the change's file (if any) takes its place.
    void ApplyChange(const std::shared_ptr<TChange>& change);
    // Encode thread, lock_ held: hands the file being written to the sink (or finishes it).
    void EndCurrentLocked(bool byStop);
    void Activate(std::uint64_t serial);
    // Clears the active flag when serial is still the active file (0: whichever is active).
    void Deactivate(std::uint64_t serial);
    // Encode thread, lock_ held: whether the file's name still leads to the file being written
    // (looked at once per check interval; its folder removed or renamed, Linux lets the writes go on
    // into a file nobody can reach).
    bool FileStillThere(TFile& file);

    mutable std::recursive_mutex lock_;
    bool initialised_ = false;
    std::atomic<bool> active_{false};  // stateLock_ for writes
    std::mutex stateLock_;
    std::uint64_t activeSerial_ = 0;   // stateLock_: the file the owner started last and did not stop
    std::uint64_t nextSerial_ = 0;     // owner's thread
    IHxEncoderActivity* encodeThread_ = nullptr;
    THxEndedFileSink endedFileSink_;
    std::atomic<platform::IMessageTarget*> notifyWindow_{nullptr};
    platform::IUserNotices* notices_ = nullptr;
    std::string applicationTitle_ = "Sorvane";
    THelixAlerts alerts_;
    TRecorderLog log_;
    std::chrono::milliseconds fileCheckInterval_ = kDefaultFileCheckInterval;

    mutable std::mutex settingsLock_; // the next file's name and rate: set by the owner, read anywhere
    std::string fileName_;            // settingsLock_
    std::uint32_t bytesPerSec_ = 0;   // settingsLock_
    int audioRecID_ = 1;
    int channel_ = 1;
    std::uint32_t sampleRate_ = 44100;
    TChannelMode channelMode_ = TChannelMode::cmDualChannel;
    std::string codecName_;
    std::uint32_t codecFlavor_ = 0;

    std::shared_ptr<TFile> current_;  // lock_: the file the encode thread writes into
    std::shared_ptr<TFile> latest_;   // owner's thread: the file started last (the counters' getters)
    std::atomic<std::uint64_t> changesPosted_{0};  // owner's thread writes
    std::atomic<std::uint64_t> changesApplied_{0}; // encode thread writes
    // Buffers and changes dealt with (the encode thread counts them); WaitChangesDone watches it move.
    std::atomic<std::uint64_t> progress_{0};
    std::atomic<std::uint64_t> finishedFileBytes_{0};

    helix::HXPtr<helix::IHXTClassFactory> classFactory_;
    helix::HXPtr<helix::IHXTEncodingJob> spareJob_; // made by CreateObjects, taken by the first file
    helix::HXPtr<helix::IHXTPropertyBag> inputParams_;
    helix::HXPtr<helix::IHXTPropertyBag> secondBag_;
    helix::HXPtr<helix::IHXTPropertyBag> metaData_;
    helix::HXPtr<helix::IHXTAudience> audience_;
    helix::HXPtr<helix::IHXTMediaProfile> mediaProfile_;
    helix::HXPtr<helix::IHXTMediaSample> sample_; // encode thread (lock_)
};

} // namespace sorvane
