/*
 * Keeps one capture thread alive for the object's whole life and lets it into a run, and out
 * again, through capturing_. Within a run a device buffer goes from CaptureLoop to gaps_, comes
 * back through HandOn, and passes by way of the per-channel hold-back queues to the writers. Where
 * locks nest, captureUse_ comes first, then deviceLock_, then queueLock_; another order could
 * deadlock the recorder's thread against the capture thread. Stop ends the run, stops the device,
 * ends the writers and closes the device, in that order.
 */
#include "recorders/WaveRecorderDC.h"

#include "recorders/RecorderMessages.h"

#include <stdexcept>

namespace sorvane {

using platform::AudioCaptureStatus;
using platform::CaptureWait;

namespace {

// Ten failed attempts with a 30 ms pause after each hold StartRecording up for about 300 ms,
// besides the time spent in open itself.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(30);

} // namespace

// A code not listed here yields an empty text, so StartRecording's message then goes straight on
// to the format details.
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

// Dual Channel captures two channels whatever the channels argument says, because HandOn splits
// stereo frames into one stream per writer.
TDSWaveRecorderDC::TDSWaveRecorderDC(int deviceID, int sampleRate, int channels, TChannelMode mode,
                                     platform::IAudioCaptureFactory& captures,
                                     const platform::IAudioInputDevices* devices)
    : deviceID_(deviceID), sampleRate_(sampleRate), formatChannels_(channels), channelMode_(mode),
      captureChannels_(mode == TChannelMode::cmDualChannel ? 2 : channels), captures_(captures), devices_(devices),
      capture_(captures_.createCapture())
{
    gaps_.SetName("HiFi recording");
    captureThread_ = std::thread([this] { CaptureLoop(); });
}

TDSWaveRecorderDC::~TDSWaveRecorderDC()
{
    // An exception leaving a destructor would end the program, so it is swallowed here. The thread
    // must still be told to quit and joined, since destroying a joinable std::thread terminates as
    // well.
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
    // Valid IDs run from 0 to count() - 1: with two devices, 2 is refused. Without a device list
    // every start is refused.
    if (!devices_ || deviceID_ < 0 || deviceID_ >= devices_->count())
        throw std::runtime_error("StartRecording: Invalid DeviceID!");
    const int blockAlign = captureChannels_ * 2;
    const std::int64_t avgBytes = static_cast<std::int64_t>(sampleRate_) * blockAlign;
    // Each buffer holds bufferTime_ / buffers_ seconds of audio, rounded down to a multiple of 4
    // bytes so that a 16-bit stereo frame is never cut. At 22050 Hz mono with 1 second in 10
    // buffers, 44100 / 10 = 4410 becomes 4408.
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
    const auto origin = gaps_.Now(); // the time axis starts when the device is asked for
    {
        std::lock_guard use(captureUse_);
        std::lock_guard device(deviceLock_);
        openedFormat_ = format;
        {
            std::lock_guard lock(queueLock_);
            for (auto& q : queues_) {
                for (auto& queued : q)
                    pool_.Release(std::move(queued.buffer));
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
        writers.push_back(
            std::make_unique<TDSEncodingThreadDC>(channel, pool_, onWriteFailure_, fileCheckInterval_, onLoss_));
        writers.back()->SetActive(false);
    }
    taken_.store(0);
    {
        std::lock_guard lock(queueLock_);
        writers_ = std::move(writers);
        runOrigin_ = origin;
        // Set together with the writers and the run's start, under the lock the capture thread
        // wakes with, so it finds all three in place.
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
        // Once this block ends, HandOn releases whatever still arrives. The writers are moved out
        // under the same lock, so HandOn cannot be using one while it is taken away. Buffers still
        // held back are returned to the pool unwritten.
        std::lock_guard lock(queueLock_);
        capturing_ = false;
        for (auto& q : queues_) {
            for (auto& queued : q)
                pool_.Release(std::move(queued.buffer));
            q.clear();
        }
        writers = std::move(writers_);
        writers_.clear();
    }
    capturingChanged_.notify_all();
    recording_ = false;
    AudioCaptureStatus status;
    {
        // captureUse_ is not taken here, because the capture thread may hold it through a whole
        // waitBuffer call. The close further down does take it, so the stream is not closed in the
        // middle of a wait.
        std::lock_guard device(deviceLock_);
        status = capture_->stop();
    }
    if (!status.ok())
        failure = "Destroy: WaveInStop() failed! -Error- \r" + status.systemText;
    // Each writer writes everything it was given and finishes its file, then ends. One whose disk
    // took nothing for the hang limit is still in a call on that disk: joining it here would hold the
    // stop (and the other task's stop after it) for as long as the disk hangs, so it is kept aside.
    for (auto& w : writers) {
        w->EndFile(writerStop_);
        // A zero timeout only asks whether the writer is done. Moving a busy one out leaves a null
        // entry, so the clear below destroys just the writers that finished.
        if (!w->WaitIdle(std::chrono::milliseconds(0)))
            hungWriters_.push_back(std::move(w));
    }
    writers.clear();
    {
        std::lock_guard use(captureUse_);
        std::lock_guard device(deviceLock_);
        status = capture_->close();
    }
    // The first failure is kept: a close error is reported only if the stop succeeded.
    if (!status.ok() && failure.empty())
        failure = "WaveInClose Failure -Error- \r" + status.systemText;
    if (auto* window = notifyWindow_.load())
        window->postMessage(LevelsMessageOf(static_cast<std::uint32_t>(audioRecID_.load())), 0, 0);
    return failure;
}

bool TDSWaveRecorderDC::WriterWaitsOnDisk()
{
    std::erase_if(hungWriters_, [](const std::unique_ptr<TDSEncodingThreadDC>& w) {
        return w->WaitIdle(std::chrono::milliseconds(0)); // done since: joined at once
    });
    return !hungWriters_.empty();
}

// Each pass waits for a run, begins the time axis if this run has none yet, waits for one buffer
// with queueLock_ free, and then acts on the outcome. inRun belongs to this thread alone and
// remembers that Begin still needs its End.
void TDSWaveRecorderDC::CaptureLoop()
{
    platform::CapturedBuffer buffer;
    bool inRun = false; // the time axis was begun for this start
    for (;;) {
        std::chrono::steady_clock::time_point origin{};
        {
            std::unique_lock lock(queueLock_);
            if (inRun && !capturing_) {
                inRun = false;
                // gaps_ delivers through HandOn, which locks queueLock_ itself; a callback made
                // with this non-recursive mutex held would deadlock.
                lock.unlock();
                gaps_.End();
                lock.lock();
            }
            capturingChanged_.wait(lock, [&] { return quit_ || capturing_; });
            if (quit_)
                return;
            origin = runOrigin_;
        }
        if (!inRun) {
            gaps_.Begin(origin, sampleRate_, captureChannels_ * 2, static_cast<std::size_t>(bufferSize_), DeviceText());
            inRun = true;
        }
        CaptureWait wait;
        std::uint64_t overflows = 0;
        {
            std::lock_guard use(captureUse_);
            wait = capture_->waitBuffer(buffer, std::chrono::milliseconds(waitMs_.load()));
            // Read under the same hold of captureUse_ as the wait, so the device cannot be closed
            // between the two calls.
            if (wait == CaptureWait::Buffer)
                overflows = capture_->inputOverflows();
        }
        switch (wait) {
        case CaptureWait::Buffer:
            gaps_.Take(buffer, overflows);
            // Counted once it is queued or dropped, so a caller that saw the count can rely on it.
            taken_.fetch_add(1);
            break;
        case CaptureWait::Timeout:
            OnIdle();
            break;
        case CaptureWait::Stopped: {
            // A stop in progress, or a device closed while it is away: the outage goes on.
            const bool away = gaps_.InOutage();
            // The pause keeps the loop from spinning on a stopped device. During an outage it
            // lasts waitMs_, and OnIdle then gets its turn to have the device reopened; otherwise
            // 5 ms is enough. A stop or quit ends it early.
            std::unique_lock lock(queueLock_);
            capturingChanged_.wait_for(lock, std::chrono::milliseconds(away ? waitMs_.load() : 5),
                                       [&] { return quit_ || !capturing_; });
            lock.unlock();
            if (away && StillCapturing())
                OnIdle();
            break;
        }
        case CaptureWait::DeviceLost:
            OnDeviceLost();
            break;
        }
    }
}

bool TDSWaveRecorderDC::StillCapturing()
{
    std::lock_guard lock(queueLock_);
    return capturing_ && !quit_;
}

void TDSWaveRecorderDC::PostZeroLevels()
{
    ZeroTheMeters(notifyWindow_.load(), static_cast<std::uint32_t>(audioRecID_.load()));
}

void TDSWaveRecorderDC::OnIdle()
{
    const TCaptureGaps::TEvents events = gaps_.Idle();
    if (events.stallBegan)
        PostZeroLevels();
    if (events.reopenDue)
        Reopen();
}

void TDSWaveRecorderDC::OnDeviceLost()
{
    const AudioCaptureStatus why = capture_->deviceError();
    // Stop clears capturing_ before it touches the device, so an error seen after that is not
    // booked as a loss.
    if (!StillCapturing())
        return;
    // The files stay open and the writers active; the device is opened again until it delivers.
    gaps_.DeviceLost(why.systemText);
    PostZeroLevels();
    // The check is repeated under deviceLock_: while it holds, a Stop that comes now must wait for
    // this lock before its own stop and close. captureUse_ is not needed, as this is the only
    // thread that waits for buffers.
    std::lock_guard device(deviceLock_);
    if (StillCapturing())
        capture_->close(); // a dead stream: waits find it closed until it is opened again
}

void TDSWaveRecorderDC::Reopen()
{
    std::lock_guard device(deviceLock_);
    if (!StillCapturing()) // stopped while this thread waited for the device
        return;
    gaps_.OpenAgain(*capture_, openedFormat_);
}

// Takes ownership of bytes: every path queues the buffer or returns it to the pool. False means
// only that the pool had no room for the two halves; a buffer arriving outside a run is released
// and still answers true. queueLock_ stays held to the end, so writers_ cannot change halfway.
bool TDSWaveRecorderDC::HandOn(TPcmBufferPool::Buffer bytes, bool silence, const TAudioLoss& lossBefore)
{
    std::lock_guard lock(queueLock_);
    const std::size_t n = bytes->size();
    if (!capturing_ || n == 0 || writers_.empty()) {
        pool_.Release(std::move(bytes));
        return true;
    }
    int left = 0, right = 0; // silence is not metered: the meters fall while audio is missing
    if (!silence)
        meter_->CalculatePeakStereo(bytes->data(), n, 16, captureChannels_, left, right);
    // The levels go out once the buffer is on its way (so a window that saw them knows where it is).
    struct PostLevels {
        // The object is declared after the lock and so destroyed before it: the message is posted
        // on every return below, with queueLock_ still held.
        TDSWaveRecorderDC& self;
        int left, right;
        ~PostLevels()
        {
            if (auto* window = self.notifyWindow_.load())
                window->postMessage(LevelsMessageOf(static_cast<std::uint32_t>(self.audioRecID_.load())), left, right);
        }
    } levels{*this, left, right};

    if (channelMode_ != TChannelMode::cmDualChannel || writers_.size() < 2) {
        queues_[0].push_back(TQueued{std::move(bytes), lossBefore});
        Drain(0);
        return true;
    }
    // Dual Channel: the first sample of every stereo frame goes to channel 1, the second to channel 2.
    const std::size_t half = n / 2;
    TPcmBufferPool::Buffer leftHalf = pool_.Acquire(half);
    TPcmBufferPool::Buffer rightHalf = pool_.Acquire(half);
    // Both halves or neither: queuing just one would put the two channels' files out of step.
    if (!leftHalf || !rightHalf) {
        pool_.Release(std::move(leftHalf));
        pool_.Release(std::move(rightHalf));
        pool_.Release(std::move(bytes));
        return false;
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
    // Both channels get the same lossBefore, since a gap in the stereo stream is missing from both
    // files.
    queues_[0].push_back(TQueued{std::move(leftHalf), lossBefore});
    Drain(0);
    queues_[1].push_back(TQueued{std::move(rightHalf), lossBefore});
    Drain(1);
    return true;
}

// Called with queueLock_ held. Posts the oldest buffers until no more than Threshold() remain:
// with a threshold of 3 and 4 queued, one goes out. Once the threshold drops to 0, the next call
// posts everything held back, in order, ending with the buffer just queued.
void TDSWaveRecorderDC::Drain(std::size_t channel)
{
    auto& queue = queues_[channel];
    TDSEncodingThreadDC& writer = *writers_[channel];
    while (static_cast<int>(queue.size()) > writer.Threshold()) {
        writer.Post(std::move(queue.front().buffer), queue.front().lossBefore);
        queue.pop_front();
    }
}

} // namespace sorvane
