#include "recorders/WaveRecorderDC.h"

#include "recorders/RecorderMessages.h"

#include <stdexcept>

namespace sorvane {

using platform::AudioCaptureStatus;
using platform::CaptureWait;

namespace {

constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(30);

} // namespace

std::string DeviceResultText(const AudioCaptureStatus& status)
{
    switch (platform::classicDeviceResult(status.error)) {
    case 2: return "Specified device identifier is out of range";
    case 4: return "Specified resource is already allocated";
    case 6: return "No device driver is present";
    case 7: return "Unable to allocate or lock memory";
    case 32: return "Attempted to open with an unsupported waveform-audio format";
    default: return "";
    }
}

TDSWaveRecorderDC::TDSWaveRecorderDC(int deviceID, int sampleRate, int channels, TChannelMode mode,
                                     platform::IAudioCaptureFactory& captures,
                                     const platform::IAudioInputDevices* devices)
    : deviceID_(deviceID), sampleRate_(sampleRate), formatChannels_(channels), channelMode_(mode),
      captureChannels_(mode == TChannelMode::cmDualChannel ? 2 : channels), captures_(captures), devices_(devices),
      capture_(captures_.createCapture()), captureThread_([this] { CaptureLoop(); })
{
}

TDSWaveRecorderDC::~TDSWaveRecorderDC()
{
    try {
        const std::string failure = Stop();
        if (!failure.empty())
            LogStreamFailure("TDSWaveRecorderDC", failure);
    } catch (...) {
    }
    {
        std::lock_guard lock(queueLock_);
        quit_ = true;
    }
    capturingChanged_.notify_all();
    captureThread_.join();
    if (capture_)
        capture_->close();
}

void TDSWaveRecorderDC::SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle)
{
    notices_ = notices;
    applicationTitle_ = std::move(applicationTitle);
}

void TDSWaveRecorderDC::SetBuffers(int buffers)
{
    if (recording_)
        throw std::runtime_error("Stop recording before setting recording parameters !");
    if (buffers < 2)
        throw std::runtime_error("At least two Buffers required!");
    buffers_ = buffers;
}

void TDSWaveRecorderDC::SetBufferTime(int seconds)
{
    if (recording_)
        throw std::runtime_error("Stop recording before setting recording parameters !");
    if (seconds < 1 || seconds > 60)
        throw std::runtime_error("BufferTime range between 1 second and 60 seconds!");
    bufferTime_ = seconds;
}

std::string TDSWaveRecorderDC::DeviceText() const
{
    const std::string name = devices_ ? devices_->productName(deviceID_) : std::string();
    return "\"" + (name.empty() ? std::string("Invalid Audio DeviceID") : name) + "\"";
}

void TDSWaveRecorderDC::StartRecording()
{
    if (recording_)
        return;
    if (!devices_ || deviceID_ < 0 || deviceID_ >= devices_->count())
        throw std::runtime_error("StartRecording: Invalid DeviceID!");
    const int blockAlign = captureChannels_ * 2;
    const std::int64_t avgBytes = static_cast<std::int64_t>(sampleRate_) * blockAlign;
    bufferSize_ = static_cast<int>(avgBytes * bufferTime_ / buffers_);
    bufferSize_ -= bufferSize_ % 4;
    if (bufferSize_ < blockAlign)
        throw std::runtime_error("StartRecording: the buffers are too small for the format!");

    platform::AudioCaptureFormat format;
    format.device = deviceID_;
    format.sampleRate = sampleRate_;
    format.channels = captureChannels_;
    format.bufferBytes = static_cast<std::size_t>(bufferSize_);
    format.bufferCount = buffers_;
    {
        std::lock_guard use(captureUse_);
        {
            std::lock_guard lock(queueLock_);
            for (auto& q : queues_) {
                for (auto& b : q)
                    pool_.Release(std::move(b));
                q.clear();
            }
        }
        if (capture_->isOpen())
            capture_->close();
        AudioCaptureStatus status;
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            status = capture_->open(format);
            if (status.ok())
                break;
            std::this_thread::sleep_for(kOpenRetryWait);
        }
        if (!status.ok()) {
            char info[200];
            std::snprintf(info, sizeof info,
                          "  INFO: TAG:%d, Channels:%d, SamplesPerSec:%d, BytesPerSec:%d, BlockAlign:%d, BitsPerSec:%d, "
                          "Size:%d",
                          1, captureChannels_, sampleRate_, static_cast<int>(avgBytes), blockAlign, 16, 0);
            throw std::runtime_error("StartRecording: WaveInOpen() failed :- \r" + DeviceResultText(status) + info);
        }
        status = capture_->start();
        if (!status.ok()) {
            capture_->close();
            throw std::runtime_error("StartRecording: WaveInStart() failed!");
        }
    }
    const int channelCount = channelMode_ == TChannelMode::cmDualChannel ? 2 : 1;
    std::vector<std::unique_ptr<TDSEncodingThreadDC>> writers;
    for (int channel = 1; channel <= channelCount; ++channel) {
        writers.push_back(std::make_unique<TDSEncodingThreadDC>(channel, pool_, onWriteFailure_, fileCheckInterval_));
        writers.back()->SetActive(false);
    }
    lost_.store(false);
    taken_.store(0);
    {
        std::lock_guard lock(queueLock_);
        writers_ = std::move(writers);
        capturing_ = true;
    }
    capturingChanged_.notify_all();
    recording_ = true;
}

std::string TDSWaveRecorderDC::Stop()
{
    if (!recording_)
        return {};
    std::string failure;
    std::vector<std::unique_ptr<TDSEncodingThreadDC>> writers;
    {
        std::lock_guard lock(queueLock_);
        capturing_ = false;
        for (auto& q : queues_) {
            for (auto& b : q)
                pool_.Release(std::move(b));
            q.clear();
        }
        writers = std::move(writers_);
        writers_.clear();
    }
    capturingChanged_.notify_all();
    recording_ = false;
    AudioCaptureStatus status = capture_->stop();
    if (!status.ok())
        failure = "Destroy: WaveInStop() failed! -Error- \r" + status.systemText;
    // Each writer writes everything it was given and finishes its file, then ends.
    for (auto& w : writers)
        w->EndFile(writerStop_);
    writers.clear();
    {
        std::lock_guard use(captureUse_);
        status = capture_->close();
    }
    if (!status.ok() && failure.empty())
        failure = "WaveInClose Failure -Error- \r" + status.systemText;
    if (auto* window = notifyWindow_.load())
        window->postMessage(LevelsMessageOf(static_cast<std::uint32_t>(audioRecID_.load())), 0, 0);
    return failure;
}

void TDSWaveRecorderDC::CaptureLoop()
{
    platform::CapturedBuffer buffer;
    for (;;) {
        {
            std::unique_lock lock(queueLock_);
            capturingChanged_.wait(lock, [&] { return quit_ || (capturing_ && !lost_.load()); });
            if (quit_)
                return;
        }
        CaptureWait wait;
        {
            std::lock_guard use(captureUse_);
            wait = capture_->waitBuffer(buffer, std::chrono::milliseconds(100));
        }
        switch (wait) {
        case CaptureWait::Buffer: {
            TPcmBufferPool::Buffer owned = pool_.Acquire(buffer.bytes.capacity());
            if (owned) {
                std::swap(*owned, buffer.bytes);
                HandleBuffer(std::move(owned));
            } else {
                dropped_.fetch_add(1);
            }
            // Counted once it is queued or dropped, so a caller that saw the count can rely on it.
            taken_.fetch_add(1);
            break;
        }
        case CaptureWait::Timeout:
            break;
        case CaptureWait::Stopped: {
            std::unique_lock lock(queueLock_);
            capturingChanged_.wait_for(lock, std::chrono::milliseconds(5), [&] { return quit_ || !capturing_; });
            break;
        }
        case CaptureWait::DeviceLost: {
            const AudioCaptureStatus why = capture_->deviceError();
            {
                std::lock_guard lock(queueLock_);
                if (!capturing_)
                    break;
                lost_.store(true);
            }
            if (notices_)
                notices_->showMessage(applicationTitle_,
                                      "The audio device " + DeviceText() +
                                          " stopped delivering audio.\rThe HiFi recording starts again with the next "
                                          "file.\r(Windows said - \r\r\"" +
                                          why.systemText + ".\")",
                                      platform::NoticeIcon::Warning);
            break;
        }
        }
    }
}

void TDSWaveRecorderDC::HandleBuffer(TPcmBufferPool::Buffer bytes)
{
    std::lock_guard lock(queueLock_);
    const std::size_t n = bytes->size();
    if (!capturing_ || n == 0 || writers_.empty()) {
        pool_.Release(std::move(bytes));
        return;
    }
    int left = 0, right = 0;
    meter_->CalculatePeakStereo(bytes->data(), n, 16, captureChannels_, left, right);
    // The levels go out once the buffer is on its way (so a window that saw them knows where it is).
    struct PostLevels {
        TDSWaveRecorderDC& self;
        int left, right;
        ~PostLevels()
        {
            if (auto* window = self.notifyWindow_.load())
                window->postMessage(LevelsMessageOf(static_cast<std::uint32_t>(self.audioRecID_.load())), left, right);
        }
    } levels{*this, left, right};

    if (channelMode_ != TChannelMode::cmDualChannel || writers_.size() < 2) {
        queues_[0].push_back(std::move(bytes));
        Drain(0);
        return;
    }
    // Dual Channel: the first sample of every stereo frame goes to channel 1, the second to channel 2.
    const std::size_t half = n / 2;
    TPcmBufferPool::Buffer leftHalf = pool_.Acquire(half);
    TPcmBufferPool::Buffer rightHalf = pool_.Acquire(half);
    if (!leftHalf || !rightHalf) {
        dropped_.fetch_add(1);
        pool_.Release(std::move(leftHalf));
        pool_.Release(std::move(rightHalf));
        pool_.Release(std::move(bytes));
        return;
    }
    leftHalf->resize(half);
    rightHalf->resize(half);
    const std::uint8_t* in = bytes->data();
    for (std::size_t f = 0; f < n / 4; ++f) {
        (*leftHalf)[2 * f] = in[4 * f];
        (*leftHalf)[2 * f + 1] = in[4 * f + 1];
        (*rightHalf)[2 * f] = in[4 * f + 2];
        (*rightHalf)[2 * f + 1] = in[4 * f + 3];
    }
    pool_.Release(std::move(bytes));
    queues_[0].push_back(std::move(leftHalf));
    Drain(0);
    queues_[1].push_back(std::move(rightHalf));
    Drain(1);
}

void TDSWaveRecorderDC::Drain(std::size_t channel)
{
    auto& queue = queues_[channel];
    TDSEncodingThreadDC& writer = *writers_[channel];
    while (static_cast<int>(queue.size()) > writer.Threshold()) {
        writer.Post(std::move(queue.front()));
        queue.pop_front();
    }
}

} // namespace sorvane
