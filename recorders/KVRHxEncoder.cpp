#include "recorders/KVRHxEncoder.h"

#include "recorders/HelixMessages.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

namespace sorvane {

using namespace helix;

namespace {

// A removal loop "while it gives 0" ends at the latest after this many turns, should a library
// keep answering 0.
constexpr int kMaxRemovals = 100000;

template <class T>
void Require(const HXPtr<T>& object, const std::string& message)
{
    if (!object)
        RaiseHelixError(HXR_FAIL, message);
}

std::int64_t RoundMs(std::uint64_t bytes, std::uint32_t bytesPerSec)
{
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(bytes) / bytesPerSec * 1000.0));
}

// The folder part of a path, ending in its separator; '' when there is none.
std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

void RaiseHelixError(HX_RESULT code, const std::string& message)
{
    throw std::runtime_error("KVR Helix Producer error -\r\r" + message + "\r\r" + "Result Code =   " +
                             std::to_string(code));
}

void CheckHelixResult(HX_RESULT code, const std::string& message)
{
    if (code < 0)
        RaiseHelixError(code, message);
}

// One file: its job, its input pin and what was handed to it. Made on the owner's thread when the
// file starts; from the file change on only the encode thread writes into it.
struct TKVRHxEncoder::TFile {
    std::uint64_t serial = 0;
    std::string fileName;
    std::uint32_t bytesPerSec = 0;
    HXPtr<IHXTEncodingJob> job;
    HXPtr<IHXTMediaInputPin> pin;
    // Written by the encode thread under lock_; read by the getters without it.
    std::atomic<std::uint64_t> bytesDone{0}; // 64-bit so a long file never wraps
    std::atomic<std::int64_t> startMs{0};
    std::atomic<std::int64_t> endMs{0};
    std::atomic<std::uint32_t> errorCount{0};
    TAudioLoss loss; // lock_
    // The file as its job made it (read once it started), and when the encode thread looks again
    // whether its name still leads to it (lock_).
    bool identityKnown = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::chrono::steady_clock::time_point nextCheck{};
};

// A file change (or a stop) marked in the encode thread's queue. The owner completes it with the
// next file (none for a stop or a failed start); the encode thread waits for that when it reaches
// the mark, while the buffers behind the mark wait in its queue.
struct TKVRHxEncoder::TChange {
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;                // mutex
    std::shared_ptr<TFile> next;      // mutex
    bool byStop = false;              // set before the change is posted

    void Complete(std::shared_ptr<TFile> file)
    {
        {
            std::lock_guard guard(mutex);
            next = std::move(file);
            done = true;
        }
        completed.notify_all();
    }
    std::shared_ptr<TFile> Next()
    {
        std::unique_lock guard(mutex);
        completed.wait(guard, [&] { return done; });
        return next;
    }
};

TKVRHxEncoder::TKVRHxEncoder() = default;

TKVRHxEncoder::~TKVRHxEncoder()
{
    // The owner has stopped the encode thread; a file that is still open is ended like a stop.
    std::lock_guard guard(lock_);
    try {
        EndCurrentLocked(true);
    } catch (...) {
    }
}

void TKVRHxEncoder::SetClassFactory(IHXTClassFactory* factory)
{
    classFactory_ = HXPtr<IHXTClassFactory>::share(factory);
}

void TKVRHxEncoder::SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle)
{
    notices_ = notices;
    applicationTitle_ = std::move(applicationTitle);
}

void TKVRHxEncoder::SetFileName(const std::string& name)
{
    std::lock_guard guard(settingsLock_);
    fileName_ = name;
}

std::string TKVRHxEncoder::FileName() const
{
    std::lock_guard guard(settingsLock_);
    return fileName_;
}

void TKVRHxEncoder::SetBytesPerSec(std::uint32_t value)
{
    std::lock_guard guard(settingsLock_);
    bytesPerSec_ = value;
}

std::uint32_t TKVRHxEncoder::BytesPerSec() const
{
    std::lock_guard guard(settingsLock_);
    return bytesPerSec_;
}

std::uint64_t TKVRHxEncoder::BytesDone() const
{
    return latest_ ? latest_->bytesDone.load() : 0;
}

std::int64_t TKVRHxEncoder::StartMs() const
{
    return latest_ ? latest_->startMs.load() : 0;
}

std::int64_t TKVRHxEncoder::EndMs() const
{
    return latest_ ? latest_->endMs.load() : 0;
}

std::uint32_t TKVRHxEncoder::ErrorCount() const
{
    return latest_ ? latest_->errorCount.load() : 0;
}

TAudioLoss TKVRHxEncoder::FileLoss() const
{
    std::lock_guard guard(lock_);
    return latest_ ? latest_->loss : TAudioLoss{};
}

void TKVRHxEncoder::NoteLoss(const TAudioLoss& loss)
{
    std::string fileName;
    {
        std::lock_guard guard(lock_);
        if (!current_ || !loss.Any())
            return;
        const bool first = !current_->loss.Any();
        current_->loss.Merge(loss);
        if (!first)
            return;
        fileName = current_->fileName;
    }
    // Posted, never waited for, and with no lock held.
    if (notices_)
        notices_->showMessage(applicationTitle_,
                              "KVR Helix Producer warning -\r\rAudio was lost while recording the file\r\r" + fileName +
                                  "\r\r" + DescribeLoss(loss) +
                                  ".\r\rFurther losses in this file are written to the log only.",
                              platform::NoticeIcon::Warning);
}

void TKVRHxEncoder::SetActive(bool value)
{
    std::lock_guard guard(stateLock_);
    if (!value)
        activeSerial_ = 0;
    active_.store(value);
    if (encodeThread_)
        encodeThread_->SetEncoderActive(value);
}

void TKVRHxEncoder::Activate(std::uint64_t serial)
{
    std::lock_guard guard(stateLock_);
    activeSerial_ = serial;
    active_.store(true);
    if (encodeThread_)
        encodeThread_->SetEncoderActive(true);
}

void TKVRHxEncoder::Deactivate(std::uint64_t serial)
{
    std::lock_guard guard(stateLock_);
    // A file the owner has moved on from leaves the next file's flag alone.
    if (serial != 0 && activeSerial_ != serial)
        return;
    activeSerial_ = 0;
    active_.store(false);
    if (encodeThread_)
        encodeThread_->SetEncoderActive(false);
}

void TKVRHxEncoder::CreateObjects()
{
    if (!classFactory_)
        RaiseHelixError(HXR_FAIL, "Could not create EncodingJob object.");
    IHXTClassFactory* f = classFactory_.get();

    CheckHelixResult(f->CreateInstance(IID_IHXTEncodingJob, spareJob_.putVoid()), "Could not create EncodingJob object.");
    Require(spareJob_, "Could not create EncodingJob object.");
    CheckHelixResult(f->CreateInstance(IID_IHXTPropertyBag, inputParams_.putVoid()),
                     "Could not create InputParameters object.");
    Require(inputParams_, "Could not create InputParameters object.");
    f->CreateInstance(IID_IHXTPropertyBag, secondBag_.putVoid());
    CheckHelixResult(f->CreateInstance(IID_IHXTPropertyBag, metaData_.putVoid()), "Could not create MetaData object.");
    Require(metaData_, "Could not create MetaData object.");

    CheckHelixResult(inputParams_->SetString(prop::kPluginType, value::kMediaSinkInput),
                     "Could not set InputParams Plugin.");
    CheckHelixResult(inputParams_->SetBool(prop::kIsRealTime, 0), "Could not set InputParams RealTime.");

    CheckHelixResult(f->CreateInstance(IID_IHXTAudience, audience_.putVoid()), "Could not create Audience object.");
    Require(audience_, "Could not create Audience object.");
    {
        IHXTPropertyBag* second = secondBag_.get();
        CheckHelixResult(audience_->InitializeFromBag(nullptr, &second), "Could not initialise Audience object.");
    }

    CheckHelixResult(f->BuildInstance(IID_IHXTMediaProfile, nullptr, mediaProfile_.putVoid(), 0, nullptr),
                     "Could not create MediaProfile object.");
    Require(mediaProfile_, "Could not create MediaProfile object.");

    HXPtr<IHXTSampleAllocator> allocator;
    CheckHelixResult(f->CreateInstance(IID_IHXTSampleAllocator, allocator.putVoid()),
                     "Could not create SampleAllocator object.");
    Require(allocator, "Could not create SampleAllocator object.");
    CheckHelixResult(allocator->GetMediaSampleOfSize(0, sample_.put()), "IHXTSampleAllocator GetMediaSampleOfSize Error");
    Require(sample_, "IHXTSampleAllocator GetMediaSampleOfSize Error");

    initialised_ = true;
}

void TKVRHxEncoder::BuildJob(TFile& file)
{
    IHXTClassFactory* f = classFactory_.get();
    IHXTEncodingJob* job = file.job.get();
    const std::string& fileName = file.fileName;
    IHXTPropertyBag* second = secondBag_.get();

    HXPtr<IHXTInput> input;
    CheckHelixResult(f->BuildInstance(IID_IHXTInput, inputParams_.get(), input.putVoid(), 0, &second),
                     "Could not create & initialize Input object.");
    Require(input, "Could not create & initialize Input object.");
    CheckHelixResult(job->SetInput(input.get()), "Could not set Input on EncodingJob object.");

    const char* pluginName = nullptr;
    CheckHelixResult(input->GetString(prop::kPluginName, &pluginName), "Could not get plug in name.");
    HXPtr<IUnknown> pinObject;
    CheckHelixResult(input->GetUnknown(prop::kAudioInputPin, pinObject.put()),
                     "Could not get Audio Input Pin Unknown object.");
    Require(pinObject, "Could not get Audio Input Pin Unknown object.");

    HXPtr<IHXTMediaInputPin> pin;
    CheckHelixResult(pinObject->QueryInterface(IID_IHXTMediaInputPin, pin.putVoid()),
                     "Could not get Audio Input Pin (MediaInputPin) interface.");
    Require(pin, "Could not get Audio Input Pin (MediaInputPin) interface.");
    CheckHelixResult(pin->SetPinEnabled(-1), "Could not enable Audio Input Pin.");
    file.pin = pin;

    HXPtr<IHXTAudioPinFormat> format;
    CheckHelixResult(pinObject->QueryInterface(IID_IHXTAudioPinFormat, format.putVoid()),
                     "Could not get AudioPinFormat interface.");
    Require(format, "Could not get AudioPinFormat interface.");
    CheckHelixResult(format->SetSampleRate(sampleRate_), "Could not set AudioPinFormat SampleRate.");
    CheckHelixResult(format->SetSampleFormat(kSampleFormat16Bit), "Could not set AudioPinFormat SampleFormat.");
    CheckHelixResult(format->SetChannelFormat(kChannelFormatStereo), "Could not set AudioPinFormat ChannelFormat.");
    if (channelMode_ == TChannelMode::cmDualChannel)
        CheckHelixResult(format->SetChannelFormat(kChannelFormatMono), "Could not set AudioPinFormat ChannelFormat.");

    // Clears an output profile the job may hold.
    job->RemoveOutputProfileAt(0);

    HXPtr<IHXTOutputProfile> output;
    CheckHelixResult(f->BuildInstance(IID_IHXTOutputProfile, nullptr, output.putVoid(), 0, &second),
                     "Could not create OutputProfile object.");
    Require(output, "Could not create OutputProfile object.");
    CheckHelixResult(job->AddOutputProfile(output.get()), "Could not add OutputProfile to EncodingJob.");

    HXPtr<IHXTPropertyBag> destParams;
    CheckHelixResult(f->CreateInstance(IID_IHXTPropertyBag, destParams.putVoid()),
                     "Could not create the destination parameters object.");
    Require(destParams, "Could not create the destination parameters object.");
    destParams->SetString(prop::kPluginType, value::kFileDestination);
    destParams->SetString(prop::kPluginName, value::kRealMediaFile);

    const std::string folder = FolderOf(fileName);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        RaiseHelixError(HXR_FAIL, "The specified output file name \"" + fileName + "\" is invalid.");
    destParams->SetString(prop::kFilename, fileName.c_str());
    destParams->SetString(prop::kTempDir, folder.c_str());

    HXPtr<IHXTDestination> destination;
    CheckHelixResult(f->BuildInstance(IID_IHXTDestination, destParams.get(), destination.putVoid(), 0, nullptr),
                     "Could not create the output destination object.");
    Require(destination, "Could not create the output destination object.");
    CheckHelixResult(output->AddDestination(destination.get()), "Could not add destination to output profile.");
    CheckHelixResult(output->SetMediaProfile(mediaProfile_.get()), "Could not set MediaProfile on OutputProfile.");

    CheckHelixResult(mediaProfile_->SetString(prop::kAudioMode, value::kMusic), "Could not set AudioMode.");

    HXPtr<IHXTPropertyBag> streamParams;
    CheckHelixResult(f->CreateInstance(IID_IHXTPropertyBag, streamParams.putVoid()),
                     "Could not create StreamParams PropertyBag.");
    Require(streamParams, "Could not create StreamParams PropertyBag.");
    CheckHelixResult(streamParams->SetString(prop::kPluginType, value::kAudioStream),
                     "Could not set StreamParams pluginType.");
    CheckHelixResult(streamParams->SetString(prop::kPluginName, value::kRealAudioCodec),
                     "Could not set StreamParams pluginName.");
    CheckHelixResult(streamParams->SetString(prop::kCodecName, codecName_.c_str()),
                     "Could not set StreamParams codecName.");
    CheckHelixResult(streamParams->SetUINT32(prop::kCodecFlavor, codecFlavor_), "Could not set StreamParams codecFlavor.");

    HXPtr<IHXTStreamConfig> streamConfig;
    HX_RESULT r = f->BuildInstance(IID_IHXTStreamConfig, streamParams.get(), streamConfig.putVoid(), 0, nullptr);
    CheckHelixResult(r, "Could not initialise StreamConfig with StreamParams.");
    Require(streamConfig, "Could not initialise StreamConfig with StreamParams.");

    // Clears the previous file's stream configuration, then adds this one.
    if (r == HXR_OK)
        for (int i = 0; i < kMaxRemovals && audience_->RemoveStreamConfigAt(0) == HXR_OK; ++i) {
        }
    r = audience_->AddStreamConfig(streamConfig.get());
    CheckHelixResult(r, "Could not add StreamConfig to Audience.");

    if (r == HXR_OK)
        for (int i = 0; i < kMaxRemovals && mediaProfile_->RemoveAudienceAt(0) == HXR_OK; ++i) {
        }
    CheckHelixResult(mediaProfile_->AddAudience(audience_.get()), "Could not add Audience to MediaProfile.");

    std::uint32_t avgBitrate = 0;
    CheckHelixResult(streamConfig->GetUINT32(prop::kAvgBitrate, &avgBitrate), "Could not get BitRate.");

    CheckHelixResult(output->SetMediaProfile(mediaProfile_.get()), "Could not add MediaProfile to OutputProfile.");
    CheckHelixResult(job->SetMetadata(metaData_.get()), "Could not set MetaData on Encoding Job.");
}

std::shared_ptr<TKVRHxEncoder::TFile> TKVRHxEncoder::StartNextFile(std::uint64_t serial)
{
    auto file = std::make_shared<TFile>();
    file->serial = serial;
    {
        std::lock_guard guard(settingsLock_);
        file->fileName = fileName_;
        file->bytesPerSec = bytesPerSec_;
    }
    // Each file has a job of its own, so the previous one can still be finishing.
    if (spareJob_) {
        file->job = std::move(spareJob_);
    } else {
        CheckHelixResult(classFactory_->CreateInstance(IID_IHXTEncodingJob, file->job.putVoid()),
                         "Could not create EncodingJob object.");
        Require(file->job, "Could not create EncodingJob object.");
    }
    BuildJob(*file);
    // Any result but 0 means the job is not running: a positive one is a failure too.
    const HX_RESULT r = file->job->StartEncoding(0);
    if (r != HXR_OK)
        RaiseHelixError(r, "StartEncoding failed.");
    struct stat info {};
    if (::stat(file->fileName.c_str(), &info) == 0) {
        file->identityKnown = true;
        file->device = static_cast<std::uint64_t>(info.st_dev);
        file->inode = static_cast<std::uint64_t>(info.st_ino);
        file->nextCheck = std::chrono::steady_clock::now() + fileCheckInterval_;
    }
    return file;
}

bool TKVRHxEncoder::StartEncoding()
{
    if (!initialised_)
        throw std::runtime_error("KVR HelixProducer not initialised!");
    // The mark comes first: what is captured from now on belongs to the new file, and waits in the
    // encode thread's queue while the job is built. The hold-back then lets everything through.
    auto change = std::make_shared<TChange>();
    const std::uint64_t serial = ++nextSerial_;
    PostChange(change);
    Activate(serial);
    std::shared_ptr<TFile> next;
    try {
        next = StartNextFile(serial);
    } catch (...) {
        // The old file still ends at the mark; nothing records until the next start.
        Deactivate(serial);
        CompleteChange(change, nullptr);
        throw;
    }
    latest_ = next;
    CompleteChange(change, std::move(next));
    return true;
}

void TKVRHxEncoder::StopEncoding()
{
    if (!initialised_)
        throw std::runtime_error("KVR Helix Encoder not initialised!");
    // From now on the capture holds back; the buffers already handed on still go into the file.
    Deactivate(0);
    auto change = std::make_shared<TChange>();
    change->byStop = true;
    PostChange(change);
    CompleteChange(change, nullptr);
}

void TKVRHxEncoder::PostChange(const std::shared_ptr<TChange>& change)
{
    changesPosted_.fetch_add(1);
    if (encodeThread_)
        encodeThread_->PostInOrder([this, change] { ApplyChange(change); });
}

void TKVRHxEncoder::CompleteChange(const std::shared_ptr<TChange>& change, std::shared_ptr<TFile> next)
{
    change->Complete(std::move(next));
    if (!encodeThread_)
        ApplyChange(change);
}

void TKVRHxEncoder::ApplyChange(const std::shared_ptr<TChange>& change)
{
    {
        // The old file goes at once: its finish may run while the new one is still being built.
        std::lock_guard guard(lock_);
        EndCurrentLocked(change->byStop);
    }
    std::shared_ptr<TFile> next = change->Next();
    {
        std::lock_guard guard(lock_);
        current_ = std::move(next);
    }
    progress_.fetch_add(1);
    changesApplied_.fetch_add(1);
}

bool TKVRHxEncoder::WaitChangesDone(const TStopWait& wait)
{
    return WaitWhileProgressing(
        wait, [this] { return changesApplied_.load() == changesPosted_.load(); },
        [this] { return progress_.load(); });
}

void TKVRHxEncoder::EndCurrentLocked(bool byStop)
{
    if (!current_)
        return;
    std::shared_ptr<TFile> file = std::move(current_);
    current_.reset();
    file->pin.reset();
    finishedFileBytes_.store(file->bytesDone.load());
    THxEndedFile ended;
    ended.job = std::move(file->job);
    ended.fileName = file->fileName;
    ended.bytesDone = file->bytesDone.load();
    ended.channel = channel_;
    ended.byStop = byStop;
    if (endedFileSink_) {
        endedFileSink_(std::move(ended));
        return;
    }
    ended.job->StopEncoding();
}

bool TKVRHxEncoder::FileStillThere(TFile& file)
{
    if (!file.identityKnown)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < file.nextCheck)
        return true;
    file.nextCheck = now + fileCheckInterval_;
    struct stat info {};
    if (::stat(file.fileName.c_str(), &info) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return static_cast<std::uint64_t>(info.st_dev) == file.device && static_cast<std::uint64_t>(info.st_ino) == file.inode;
}

void TKVRHxEncoder::EncodeSample(const void* buffer, std::uint32_t byteCount, int /*channel*/)
{
    std::string error;
    std::string fileName;
    std::int64_t failedMs = 0;
    std::string libraryReason; // the encoder library's own words for a failed sample
    bool vanished = false;
    bool ended = false;
    {
        std::lock_guard guard(lock_);
        struct CountProgress {
            std::atomic<std::uint64_t>& progress;
            ~CountProgress() { progress.fetch_add(1); }
        } countProgress{progress_};
        TFile* file = current_.get();
        if (!file)
            return;
        try {
            if (file->bytesPerSec == 0)
                throw std::runtime_error("Floating point division by zero");
            const std::uint64_t before = file->bytesDone.load();
            const std::uint64_t after = before + byteCount;
            const std::int64_t startMs = RoundMs(before, file->bytesPerSec);
            const std::int64_t endMs = RoundMs(after, file->bytesPerSec);
            file->startMs.store(startMs);
            file->bytesDone.store(after);
            file->endMs.store(endMs);
            failedMs = endMs - startMs;
            CheckHelixResult(sample_->SetTime(startMs, endMs), "IHXTMediaSample SetTime Error");
            CheckHelixResult(sample_->Initialize(buffer, byteCount), "IHXTMediaSample Initialize Error");
            HX_RESULT r = file->pin ? file->pin->EncodeSample(sample_.get()) : HXR_NOT_INITIALIZED;
            if (r != HXR_OK) {
                const char* why = nullptr;
                if (file->job && file->job->GetLastError(&why) == HXR_OK && why)
                    libraryReason = why;
                alerts_.Tone(100, 15);
                throw std::runtime_error("KVR Helix Producer error - IHXTAudioPin Encode Sample\r\rResult Code =    " +
                                         std::to_string(r));
            }
            if (auto* window = notifyWindow_.load())
                window->postMessage(WM_LOG_ENCODED, audioRecID_, channel_);
            if (FileStillThere(*file))
                return;
            vanished = true;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        fileName = file->fileName;
        ended = vanished || file->errorCount.fetch_add(1) + 1 > 4;
        if (ended) {
            // The fifth failure of the file, or a file nobody can reach, ends it before the lock is
            // left: a file change that comes later in the queue then starts the next file, and this
            // end can never reach that one.
            const std::uint64_t serial = file->serial;
            try {
                EndCurrentLocked(false);
            } catch (...) {
            }
            Deactivate(serial);
        }
    }
    // Every buffer that failed is a gap in the file: each one is logged, so that the four before the
    // fifth-failure box are not lost without a word.
    if (!vanished) {
        const std::string reason = OnLogLine(error);
        WriteRecorderLog(log_, LocalTimeText(std::chrono::system_clock::now()) + " " + std::to_string(failedMs) +
                                   " ms of audio were not written to " + fileName + " (channel " +
                                   std::to_string(channel_) + "): " + reason +
                                   (libraryReason.empty() ? "" : " (" + libraryReason + ")"));
    }
    if (!ended)
        return;
    // The box is posted to the main thread (the notices never block a worker) with no lock held,
    // and this thread goes on at once.
    if (notices_ && vanished)
        notices_->showMessage(applicationTitle_,
                              "The Log recording file\r" + fileName + "\r(channel " + std::to_string(channel_) +
                                  ") could not be written:\rthe file or its folder was removed or renamed while it "
                                  "was written\r\rThe file was closed with the audio it holds.\rRecording goes on "
                                  "with the next file.",
                              platform::NoticeIcon::Error);
    else if (notices_)
        notices_->showMessage(applicationTitle_,
                              "KVR Helix Producer error -\r\rFive encoding errors have occurred during the recording "
                              "of the file\r\r" +
                                  fileName + "\r\r" + "    This was the last error - " + "\r\r" + "\"" + error + "\"",
                              platform::NoticeIcon::Warning);
}

} // namespace sorvane
