#include "recorders/KVRHxEncoder.h"

#include "recorders/HelixMessages.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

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

TKVRHxEncoder::TKVRHxEncoder() = default;

TKVRHxEncoder::~TKVRHxEncoder()
{
    // The owner has stopped the encode thread; finish a file that is still open.
    std::lock_guard guard(lock_);
    if (job_ && active_.load())
        job_->StopEncoding();
    pin_.reset();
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
    std::lock_guard guard(lock_);
    fileName_ = name;
}

std::string TKVRHxEncoder::FileName() const
{
    std::lock_guard guard(lock_);
    return fileName_;
}

void TKVRHxEncoder::SetBytesPerSec(std::uint32_t value)
{
    std::lock_guard guard(lock_);
    bytesPerSec_ = value;
}

std::uint32_t TKVRHxEncoder::BytesPerSec() const
{
    std::lock_guard guard(lock_);
    return bytesPerSec_;
}

std::uint64_t TKVRHxEncoder::BytesDone() const
{
    std::lock_guard guard(lock_);
    return bytesDone_;
}

std::int64_t TKVRHxEncoder::StartMs() const
{
    std::lock_guard guard(lock_);
    return startMs_;
}

std::int64_t TKVRHxEncoder::EndMs() const
{
    std::lock_guard guard(lock_);
    return endMs_;
}

std::uint64_t TKVRHxEncoder::FinishedFileBytes() const
{
    std::lock_guard guard(lock_);
    return finishedFileBytes_;
}

TAudioLoss TKVRHxEncoder::FileLoss() const
{
    std::lock_guard guard(lock_);
    return fileLoss_;
}

void TKVRHxEncoder::NoteLoss(const TAudioLoss& loss)
{
    std::string fileName;
    {
        std::lock_guard guard(lock_);
        if (!active_.load() || !loss.Any())
            return;
        const bool first = !fileLoss_.Any();
        fileLoss_.Merge(loss);
        if (!first)
            return;
        fileName = fileName_;
    }
    // Posted, never waited for, and with no lock held.
    if (notices_)
        notices_->showMessage(applicationTitle_,
                              "KVR Helix Producer warning -\r\rAudio was lost while recording the file\r\r" + fileName +
                                  "\r\r" + DescribeLoss(loss) +
                                  ".\r\rFurther losses in this file are written to the log only.",
                              platform::NoticeIcon::Warning);
}

std::uint32_t TKVRHxEncoder::ErrorCount() const
{
    std::lock_guard guard(lock_);
    return errorCount_;
}

void TKVRHxEncoder::SetActive(bool value)
{
    active_.store(value);
    if (encodeThread_)
        encodeThread_->SetEncoderActive(value);
}

void TKVRHxEncoder::CreateObjects()
{
    if (!classFactory_)
        RaiseHelixError(HXR_FAIL, "Could not create EncodingJob object.");
    IHXTClassFactory* f = classFactory_.get();

    CheckHelixResult(f->CreateInstance(IID_IHXTEncodingJob, job_.putVoid()), "Could not create EncodingJob object.");
    Require(job_, "Could not create EncodingJob object.");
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

void TKVRHxEncoder::BuildJob()
{
    IHXTClassFactory* f = classFactory_.get();
    IHXTPropertyBag* second = secondBag_.get();

    HXPtr<IHXTInput> input;
    CheckHelixResult(f->BuildInstance(IID_IHXTInput, inputParams_.get(), input.putVoid(), 0, &second),
                     "Could not create & initialize Input object.");
    Require(input, "Could not create & initialize Input object.");
    CheckHelixResult(job_->SetInput(input.get()), "Could not set Input on EncodingJob object.");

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
    pin_ = pin;

    HXPtr<IHXTAudioPinFormat> format;
    CheckHelixResult(pinObject->QueryInterface(IID_IHXTAudioPinFormat, format.putVoid()),
                     "Could not get AudioPinFormat interface.");
    Require(format, "Could not get AudioPinFormat interface.");
    CheckHelixResult(format->SetSampleRate(sampleRate_), "Could not set AudioPinFormat SampleRate.");
    CheckHelixResult(format->SetSampleFormat(kSampleFormat16Bit), "Could not set AudioPinFormat SampleFormat.");
    CheckHelixResult(format->SetChannelFormat(kChannelFormatStereo), "Could not set AudioPinFormat ChannelFormat.");
    if (channelMode_ == TChannelMode::cmDualChannel)
        CheckHelixResult(format->SetChannelFormat(kChannelFormatMono), "Could not set AudioPinFormat ChannelFormat.");

    // Drops the previous file's output profile.
    job_->RemoveOutputProfileAt(0);

    HXPtr<IHXTOutputProfile> output;
    CheckHelixResult(f->BuildInstance(IID_IHXTOutputProfile, nullptr, output.putVoid(), 0, &second),
                     "Could not create OutputProfile object.");
    Require(output, "Could not create OutputProfile object.");
    CheckHelixResult(job_->AddOutputProfile(output.get()), "Could not add OutputProfile to EncodingJob.");

    HXPtr<IHXTPropertyBag> destParams;
    CheckHelixResult(f->CreateInstance(IID_IHXTPropertyBag, destParams.putVoid()),
                     "Could not create the destination parameters object.");
    Require(destParams, "Could not create the destination parameters object.");
    destParams->SetString(prop::kPluginType, value::kFileDestination);
    destParams->SetString(prop::kPluginName, value::kRealMediaFile);

    const std::string folder = FolderOf(fileName_);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        RaiseHelixError(HXR_FAIL, "The specified output file name \"" + fileName_ + "\" is invalid.");
    destParams->SetString(prop::kFilename, fileName_.c_str());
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
    CheckHelixResult(job_->SetMetadata(metaData_.get()), "Could not set MetaData on Encoding Job.");
}

bool TKVRHxEncoder::StartEncoding()
{
    if (!initialised_)
        throw std::runtime_error("KVR HelixProducer not initialised!");
    HX_RESULT r = HXR_FAIL;
    {
        // Buffers that arrive while the job is rebuilt wait here and go into the new file.
        std::lock_guard guard(lock_);
        if (job_->StopEncoding() == HXR_OK)
            finishedFileBytes_ = bytesDone_;
        startMs_ = 0;
        endMs_ = 0;
        bytesDone_ = 0;
        errorCount_ = 0;
        fileLoss_ = TAudioLoss{};
        BuildJob();
        r = job_->StartEncoding(0);
        if (r == HXR_OK)
            SetActive(true);
    }
    // Any result but 0 means the job is not running: a positive one is a failure too.
    if (r != HXR_OK)
        RaiseHelixError(r, "StartEncoding failed.");
    return true;
}

void TKVRHxEncoder::StopEncoding()
{
    if (!initialised_)
        throw std::runtime_error("KVR Helix Encoder not initialised!");
    std::lock_guard guard(lock_);
    StopJobLocked();
}

void TKVRHxEncoder::StopJobLocked()
{
    if (!active_.load())
        return;
    if (job_->StopEncoding() == HXR_OK)
        finishedFileBytes_ = bytesDone_;
    SetActive(false);
}

void TKVRHxEncoder::EncodeSample(const void* buffer, std::uint32_t byteCount, int /*channel*/)
{
    std::string error;
    std::uint32_t errors = 0;
    std::string fileName;
    {
        std::lock_guard guard(lock_);
        if (!active_.load())
            return;
        try {
            if (bytesPerSec_ == 0)
                throw std::runtime_error("Floating point division by zero");
            startMs_ = RoundMs(bytesDone_, bytesPerSec_);
            bytesDone_ += byteCount;
            endMs_ = RoundMs(bytesDone_, bytesPerSec_);
            CheckHelixResult(sample_->SetTime(startMs_, endMs_), "IHXTMediaSample SetTime Error");
            CheckHelixResult(sample_->Initialize(buffer, byteCount), "IHXTMediaSample Initialize Error");
            HX_RESULT r = pin_ ? pin_->EncodeSample(sample_.get()) : HXR_NOT_INITIALIZED;
            if (r == HXR_OK) {
                if (auto* window = notifyWindow_.load())
                    window->postMessage(WM_LOG_ENCODED, audioRecID_, channel_);
                return;
            }
            alerts_.Tone(100, 15);
            throw std::runtime_error("KVR Helix Producer error - IHXTAudioPin Encode Sample\r\rResult Code =    " +
                                     std::to_string(r));
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        errors = ++errorCount_;
        fileName = fileName_;
        if (errors <= 4)
            return;
        // The fifth failure of the file stops it before the lock is left: a file change waiting on
        // the lock then starts the next file, and this stop can never reach that one.
        try {
            StopJobLocked();
        } catch (...) {
        }
    }
    // The box is posted to the main thread (the notices never block a worker) with no lock held,
    // and this thread goes on at once.
    if (notices_)
        notices_->showMessage(applicationTitle_,
                              "KVR Helix Producer error -\r\rFive encoding errors have occurred during the recording "
                              "of the file\r\r" +
                                  fileName + "\r\r" + "    This was the last error - " + "\r\r" + "\"" + error + "\"",
                              platform::NoticeIcon::Warning);
}

} // namespace sorvane
