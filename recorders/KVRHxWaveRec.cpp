/*
 * Records PCM from one audio device on a thread of its own and passes it to one encode thread per
 * channel, splitting stereo frames in two for Dual Channel. SetParams must succeed before Start,
 * which opens the device and lets CaptureLoop out of its wait; HandOn and HandleBuffer then meter,
 * queue and post the audio. Each Start and Stop moves generation_ on, so work stamped with an
 * older value is recognised as belonging to an ended run. Where locks nest, the order is
 * captureUse_, deviceLock_, sharedLock_.
 */
#include "recorders/KVRHxWaveRec.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace sorvane {

using platform::AudioCaptureStatus;
using platform::CaptureWait;

namespace {

// "Error" is the text for a value outside the enumeration, which SetParams needs when it reports a
// mode that ValidMode refused.
const char* ModeText(TChannelMode mode)
{
    switch (mode) {
    case TChannelMode::cmDualChannel: return "Dual Channel";
    case TChannelMode::cmMono: return "Mono";
    case TChannelMode::cmStereo: return "Stereo";
    }
    return "Error";
}

bool ValidMode(TChannelMode mode)
{
    return mode == TChannelMode::cmDualChannel || mode == TChannelMode::cmMono || mode == TChannelMode::cmStereo;
}

} // namespace

// Peaks are absolute 16-bit values from 0 to 32768. Other sample sizes leave both at 0, and with
// any channel count but 2 the first sample of each frame sets both sides.
void TRawPeakMeter::CalculatePeakStereo(const std::uint8_t* data, std::size_t byteCount, int bitsPerSample,
                                        int channels, int& left, int& right)
{
    left = 0;
    right = 0;
    if (bitsPerSample != 16 || channels < 1)
        return;
    const std::size_t frame = static_cast<std::size_t>(channels) * 2;
    // Only whole frames are read: 10 bytes of stereo give two frames of 4, and the last 2 bytes
    // are ignored.
    for (std::size_t at = 0; at + frame <= byteCount; at += frame) {
        auto sample = [&](std::size_t i) {
            // The low byte comes first. The sample is widened to int before abs because the lowest
            // value has no positive 16-bit counterpart: bytes 00 80 make -32768, which gives
            // 32768.
            return std::abs(static_cast<int>(static_cast<std::int16_t>(data[i] | (data[i + 1] << 8))));
        };
        left = std::max(left, sample(at));
        right = std::max(right, channels == 2 ? sample(at + 2) : sample(at));
    }
}

TKVRHxWaveRec::TKVRHxWaveRec(bool twoChannels, platform::IAudioCaptureFactory& captures,
                             const platform::IAudioInputDevices* devices)
    : captures_(captures), devices_(devices), capture_(captures_.createCapture())
{
    const int count = twoChannels ? 2 : 1;
    queues_.resize(static_cast<std::size_t>(count));
    // Channels count from 1 while queues_ and threads_ are indexed from 0, hence the channel - 1
    // in Drain.
    for (int channel = 1; channel <= count; ++channel)
        threads_.push_back(std::make_unique<TKVRHxEncodeThread>(channel, pool_, generation_));
    gaps_.SetName("Log recording");
    // Started last, because the loop runs at once and uses the queues and encode threads built
    // above.
    captureThread_ = std::thread([this] { CaptureLoop(); });
}

TKVRHxWaveRec::~TKVRHxWaveRec()
{
    try {
        // Stop throws when the device fails to stop or close, and an exception leaving a
        // destructor would end the program.
        Stop();
    } catch (...) {
    }
    {
        // quit_ changes under the lock the loop holds while testing it, so the notify below cannot
        // fall between its test and its sleep.
        std::lock_guard lock(sharedLock_);
        quit_ = true;
        ClearQueuesLocked();
    }
    capturingChanged_.notify_all();
    // The loop uses capture_ and posts to threads_, so it must have ended before either is taken
    // down.
    captureThread_.join();
    if (capture_)
        capture_->close();
    threads_.clear(); // joins the encode threads before the pool goes
}

void TKVRHxWaveRec::SetUserNotices(platform::IUserNotices* notices, std::string applicationTitle)
{
    notices_ = notices;
    applicationTitle_ = std::move(applicationTitle);
}

bool TKVRHxWaveRec::SetParams(std::uint32_t rate, std::uint32_t bits, TChannelMode mode, std::uint32_t numChannels)
{
    // Cleared first, so after a refused call Start throws instead of recording with the earlier
    // values.
    paramsValid_ = false;
    // Both rate limits are exclusive: 2000 and 100000 are refused. Sizes other than 16 bits pass
    // here but fail in Start.
    if (!(rate > 2000 && rate < 100000) || bits < 8 || bits > 32 || (numChannels != 1 && numChannels != 2) ||
        !ValidMode(mode))
        throw std::runtime_error("KVRHelixWaveRec - Invalid WaveIn Parameters!\r\rSample Rate - " + std::to_string(rate) +
                                 "\r\r" + "Sample Size - " + std::to_string(bits) + "\r\r" + "Channels ----- " +
                                 std::to_string(numChannels) + "\r\r" + "ChannelMode - " + ModeText(mode));
    // The capture thread reads these for every buffer.
    std::lock_guard lock(sharedLock_);
    sampleRate_ = rate;
    bitsPerSample_ = bits;
    channels_ = numChannels;
    channelMode_ = mode;
    // Bytes per frame, then per second, then a tenth of a second: 2 channels of 16 bits give 4, at
    // 44100 Hz 176400, and a buffer of 17640.
    const std::uint32_t blockAlign = numChannels * bits / 8;
    bytesPerSec_ = static_cast<int>(blockAlign * rate);
    bufferSize_ = bytesPerSec_ / 10;
    // Rounds up to whole 4-byte stereo frames: 16-bit mono at 11025 Hz gives 22050 / 10 = 2205,
    // which becomes 2208.
    while (bufferSize_ % 4 != 0)
        ++bufferSize_;
    paramsValid_ = true;
    return true;
}

bool TKVRHxWaveRec::Capturing() const
{
    std::lock_guard lock(sharedLock_);
    return capturing_;
}

// The name comes back in double quotes, ready for messages; with no device list or an empty name
// the quoted text is "Invalid Audio DeviceID".
std::string TKVRHxWaveRec::DeviceTextOf(int device) const
{
    std::string name = devices_ ? devices_->productName(device) : std::string();
    return std::string(1, '"').append(name.empty() ? std::string("Invalid Audio DeviceID") : name).append(1, '"');
}

// The caller holds sharedLock_ and must notify capturingChanged_ after releasing it, or the
// capture thread may sleep through the change.
void TKVRHxWaveRec::SetCapturingLocked(bool value)
{
    capturing_ = value;
}

// The caller holds sharedLock_. Buffers go back to the pool rather than being destroyed with their
// queue items.
void TKVRHxWaveRec::ClearQueuesLocked()
{
    for (auto& q : queues_) {
        for (auto& item : q)
            pool_.Release(std::move(item.buffer));
        q.clear();
    }
}

// Never returns. The caller holds deviceLock_; the run is ended before the device is closed, and
// the results of this stop and close are ignored so that the first failure is the one reported.
void TKVRHxWaveRec::RaiseWaveInError(const AudioCaptureStatus& status, const std::string& context)
{
    {
        std::lock_guard lock(sharedLock_);
        SetCapturingLocked(false);
        ClearQueuesLocked();
        generation_.fetch_add(1);
    }
    capturingChanged_.notify_all();
    capture_->stop();
    capture_->close();
    throw std::runtime_error("KVRHelixWaveRec - Audio device recording problem!\r\r" + context + "\r" + "(Windows said - " +
                             "\r\r" + "\"" + status.systemText + "." + "\"" + ")");
}

// Takes deviceLock_, so it can wait for an open, reopen or stop in progress.
std::string TKVRHxWaveRec::CapturePath()
{
    std::lock_guard device(deviceLock_);
    return capture_->pathDescription();
}

// Returns true without touching the device when a run is already going; a device that cannot be
// opened or started ends in an exception, not in false.
bool TKVRHxWaveRec::Start()
{
    if (!paramsValid_)
        throw std::runtime_error(
            "KVRHelixWaveRec - (StartWavein) - \r\rWaveIn parameters (SampleRate/Size/Channels)  are invalid.");
    if (Capturing())
        return true;

    const std::string deviceText = DeviceTextOf(deviceID_);
    {
        std::lock_guard lock(sharedLock_);
        deviceText_ = deviceText;
        ClearQueuesLocked();
        generation_.fetch_add(1);
        runOrigin_ = gaps_.Now(); // the time axis starts when the device is asked for
    }
    taken_.store(0);

    // CaptureLoop holds captureUse_ while it waits for a buffer, so the device is not closed and
    // opened again underneath that wait.
    std::lock_guard use(captureUse_);
    std::lock_guard device(deviceLock_);
    if (capture_->isOpen())
        capture_->close(); // left open by an earlier failure
    platform::AudioCaptureFormat format;
    format.device = deviceID_;
    format.sampleRate = static_cast<int>(sampleRate_);
    format.channels = static_cast<int>(channels_);
    format.bufferBytes = static_cast<std::size_t>(bufferSize_);
    format.bufferCount = kBufferCount;
    // Kept for Reopen, so a device that comes back delivers the same layout as before.
    openedFormat_ = format;
    AudioCaptureStatus status;
    // An unsupported size is turned into a failed open, so it takes the same error path without
    // the device being asked.
    if (bitsPerSample_ != 16)
        status = AudioCaptureStatus::failure(platform::AudioCaptureError::BadFormat, 0,
                                             "Only 16-bit samples can be captured");
    else
        status = capture_->open(format);
    if (!status) {
        errorContext_ = "Could not open audio device " + deviceText + "\r" + "with " + std::to_string(channels_) +
                        " channels " + "at " + std::to_string(sampleRate_) + "Hz sample rate." + "\r" +
                        "Is another application currently using it?";
        RaiseWaveInError(status, errorContext_);
    }
    status = capture_->start();
    if (!status) {
        errorContext_ = "Could not startWaveIn on audio device " + deviceText + "\r" + "with " +
                        std::to_string(channels_) + " channels " + " at " + std::to_string(sampleRate_) +
                        "Hz sample rate." + "\r" + "Try selecting a different audio device for RealAudio.";
        RaiseWaveInError(status, errorContext_);
    }
    {
        std::lock_guard lock(sharedLock_);
        // Set only once the device runs; until then the loop stays parked and takes no buffers.
        SetCapturingLocked(true);
    }
    capturingChanged_.notify_all();
    return true;
}

// Leaves captureUse_ alone, so it need not wait for a buffer wait in progress. It also closes a
// device left open outside a run, and zeroes the meters even when nothing was recording.
void TKVRHxWaveRec::Stop()
{
    std::unique_lock device(deviceLock_);
    bool wasCapturing = false;
    {
        // The run ends before the device is touched: what the stop does to the device (a stream
        // that ends, a consumer that finds it gone) is never a loss.
        std::lock_guard lock(sharedLock_);
        wasCapturing = capturing_;
        if (wasCapturing) {
            SetCapturingLocked(false);
            ClearQueuesLocked();
            generation_.fetch_add(1); // buffers still queued for the encoders are dropped
        }
    }
    capturingChanged_.notify_all();
    if (wasCapturing) {
        AudioCaptureStatus status = capture_->stop();
        if (!status)
            RaiseWaveInError(status, "waveInStop");
        status = capture_->close();
        if (!status)
            RaiseWaveInError(status, "waveInClose");
    } else if (capture_->isOpen()) {
        capture_->close();
    }
    device.unlock();
    PostZeroLevels();
}

void TKVRHxWaveRec::PostZeroLevels()
{
    ZeroTheMeters(notifyWindow_.load(), static_cast<std::uint32_t>(audioRecID_.load()));
}

// Each thread gets the full timeout in turn, so with two channels a timeout of 500 ms can add up
// to a second.
bool TKVRHxWaveRec::WaitEncodeIdle(std::chrono::milliseconds timeout)
{
    for (auto& t : threads_)
        if (!t->WaitIdle(timeout))
            return false;
    return true;
}

// Each pass copies the run's settings under sharedLock_, waits for a buffer without it, then acts
// on the outcome. Begin and End on gaps_ are called from this thread only, once the lock is
// released.
void TKVRHxWaveRec::CaptureLoop()
{
    platform::CapturedBuffer buffer;
    bool inRun = false; // the time axis was begun for loopGeneration_
    for (;;) {
        std::uint64_t generation = 0;
        bool newRun = false;
        std::chrono::steady_clock::time_point origin{};
        std::string deviceText;
        int sampleRate = 0, blockAlign = 0, bufferBytes = 0;
        {
            std::unique_lock lock(sharedLock_);
            // The flag alone would miss a quick Stop and Start: if the run began at generation 5,
            // Stop makes it 6 and Start 7, with capturing_ true again while loopGeneration_ is
            // still 5.
            if (inRun && (!capturing_ || generation_.load() != loopGeneration_)) {
                inRun = false;
                lock.unlock();
                gaps_.End();
                lock.lock();
            }
            capturingChanged_.wait(lock, [&] { return quit_ || capturing_; });
            if (quit_)
                return;
            generation = generation_.load();
            newRun = !inRun || generation != loopGeneration_;
            origin = runOrigin_;
            deviceText = deviceText_;
            sampleRate = static_cast<int>(sampleRate_);
            blockAlign = static_cast<int>(channels_ * bitsPerSample_ / 8);
            bufferBytes = bufferSize_;
        }
        if (newRun) {
            if (inRun)
                gaps_.End();
            gaps_.Begin(origin, sampleRate, blockAlign, static_cast<std::size_t>(bufferBytes), deviceText);
            // HandOn stamps buffers with this value, and HandleBuffer ignores them once
            // generation_ has moved on.
            loopGeneration_ = generation;
            inRun = true;
        }
        CaptureWait wait;
        std::uint64_t overflows = 0;
        {
            // sharedLock_ is not held during the wait, so Stop can end the run meanwhile. The
            // overflow count is read under the same hold, before Start could reopen the device.
            std::lock_guard use(captureUse_);
            wait = capture_->waitBuffer(buffer, std::chrono::milliseconds(waitMs_.load()));
            if (wait == CaptureWait::Buffer)
                overflows = capture_->inputOverflows();
        }
        switch (wait) {
        case CaptureWait::Buffer:
            gaps_.Take(buffer, overflows);
            // Counted once it is handed on (or held, or dropped), so a caller that saw the count can rely on it.
            taken_.fetch_add(1);
            break;
        case CaptureWait::Timeout:
            OnIdle(generation);
            break;
        case CaptureWait::Stopped: {
            // A stop in progress, or a device closed while it is away: the outage goes on.
            const bool away = gaps_.InOutage();
            std::unique_lock lock(sharedLock_);
            // Keeps the loop from spinning on a stream that answers at once: a pause of at most 5
            // ms, or the usual wait time during an outage, cut short when the run ends.
            capturingChanged_.wait_for(lock, std::chrono::milliseconds(away ? waitMs_.load() : 5),
                                       [&] { return quit_ || !capturing_ || generation_.load() != generation; });
            lock.unlock();
            // During an outage the closed device gives Stopped rather than Timeout, so the idle
            // work that leads to Reopen has to be done from here.
            if (away && StillWanted(generation))
                OnIdle(generation);
            break;
        }
        case CaptureWait::DeviceLost:
            OnDeviceLost(generation);
            break;
        }
    }
}

// The answer can be out of date once the lock is released. Callers about to touch the device ask
// while holding deviceLock_, which Stop needs before it can end the run.
bool TKVRHxWaveRec::StillWanted(std::uint64_t generation) const
{
    std::lock_guard lock(sharedLock_);
    return !quit_ && capturing_ && generation_.load() == generation;
}

void TKVRHxWaveRec::OnIdle(std::uint64_t generation)
{
    const TCaptureGaps::TEvents events = gaps_.Idle();
    if (events.stallBegan) {
        PostZeroLevels();
        alerts_.Beep();
    }
    if (events.reopenDue)
        Reopen(generation);
}

void TKVRHxWaveRec::OnDeviceLost(std::uint64_t generation)
{
    const AudioCaptureStatus why = capture_->deviceError();
    if (!StillWanted(generation))
        return;
    // The files stay open and the encoders active; the device is opened again until it delivers.
    gaps_.DeviceLost(why.systemText);
    PostZeroLevels();
    alerts_.Beep();
    std::lock_guard device(deviceLock_);
    // Asked a second time because Stop may have ended the run while this thread waited for
    // deviceLock_.
    if (StillWanted(generation))
        capture_->close(); // a dead stream: waits find it closed until it is opened again
}

void TKVRHxWaveRec::Reopen(std::uint64_t generation)
{
    std::lock_guard device(deviceLock_);
    if (!StillWanted(generation)) // stopped while this thread waited for the device
        return;
    gaps_.OpenAgain(*capture_, openedFormat_);
}

// False only when the pool had no buffers for the split. Audio ignored because it is empty or its
// run has ended counts as handled. Must run on the capture thread, which writes loopGeneration_
// without a lock.
bool TKVRHxWaveRec::HandOn(TPcmBufferPool::Buffer bytes, bool silence, const TAudioLoss& lossBefore)
{
    return HandleBuffer(std::move(bytes), loopGeneration_, silence, lossBefore) != THandled::Dropped;
}

// Takes over bytes, which must not be null; every path either queues the buffer or releases it to
// the pool. sharedLock_ is held to the end, so Stop cannot clear the queues halfway through.
TKVRHxWaveRec::THandled TKVRHxWaveRec::HandleBuffer(TPcmBufferPool::Buffer bytes, std::uint64_t generation,
                                                     bool silence, const TAudioLoss& loss)
{
    std::lock_guard lock(sharedLock_);
    const std::size_t n = bytes->size();
    if (!capturing_ || generation != generation_.load() || n == 0) {
        pool_.Release(std::move(bytes));
        return THandled::Ignored;
    }
    int left = 0, right = 0; // silence is not metered: the meters fall while audio is missing
    if (!silence)
        meter_->CalculatePeakStereo(bytes->data(), n, static_cast<int>(bitsPerSample_), static_cast<int>(channels_),
                                    left, right);
    if (auto* window = notifyWindow_.load())
        window->postMessage(LevelsMessageOf(static_cast<std::uint32_t>(audioRecID_.load())), left, right);

    // Mono and Stereo go whole to channel 1, as does Dual Channel when the recorder was made with
    // a single queue.
    if (channelMode_ != TChannelMode::cmDualChannel || queues_.size() < 2) {
        queues_[0].push_back(TEncodeItem{std::move(bytes), static_cast<std::uint32_t>(n), generation, loss});
        Drain(1);
        return THandled::Queued;
    }
    // Dual Channel: the left samples of each stereo frame go to channel 1, the right to channel 2.
    const std::size_t frames = n / 4;
    // Each half takes 2 of every 4 bytes: 17640 bytes are 4410 frames and give two buffers of
    // 8820.
    TPcmBufferPool::Buffer leftHalf = pool_.Acquire(n / 2);
    TPcmBufferPool::Buffer rightHalf = pool_.Acquire(n / 2);
    // With either half missing the whole buffer is dropped, so both channels lose the same stretch
    // and stay aligned.
    if (!leftHalf || !rightHalf) {
        pool_.Release(std::move(leftHalf));
        pool_.Release(std::move(rightHalf));
        pool_.Release(std::move(bytes));
        return THandled::Dropped;
    }
    leftHalf->resize(n / 2);
    rightHalf->resize(n / 2);
    const std::uint8_t* in = bytes->data();
    // Frame 1, for example, moves bytes 4 and 5 to left bytes 2 and 3, and bytes 6 and 7 to right
    // bytes 2 and 3.
    for (std::size_t f = 0; f < frames; ++f) {
        (*leftHalf)[2 * f] = in[4 * f];
        (*leftHalf)[2 * f + 1] = in[4 * f + 1];
        (*rightHalf)[2 * f] = in[4 * f + 2];
        (*rightHalf)[2 * f + 1] = in[4 * f + 3];
    }
    pool_.Release(std::move(bytes));
    queues_[0].push_back(TEncodeItem{std::move(leftHalf), static_cast<std::uint32_t>(n / 2), generation, loss});
    Drain(1);
    // Both channels carry the same loss, since the audio went missing before the split.
    queues_[1].push_back(TEncodeItem{std::move(rightHalf), static_cast<std::uint32_t>(n / 2), generation, loss});
    Drain(2);
    return THandled::Queued;
}

// Posts the oldest buffers first and holds back the newest Threshold() of them: with a threshold
// of 2 and 3 queued, one is posted and two stay. The caller holds sharedLock_.
void TKVRHxWaveRec::Drain(int channel)
{
    auto& queue = queues_[static_cast<std::size_t>(channel - 1)];
    TKVRHxEncodeThread& thread = *threads_[static_cast<std::size_t>(channel - 1)];
    while (static_cast<int>(queue.size()) > thread.Threshold()) {
        thread.Post(std::move(queue.front()));
        queue.pop_front();
    }
}

} // namespace sorvane
