/*
 * Plays a scripted recording device to the code under test. The test's calls and the capture's
 * calls meet in one script object, whose mutex guards its state and whose condition variable wakes
 * both a consumer waiting for audio and a test waiting for the queue to drain. A buffer gets its
 * sequence number when pushed and, unless the test gave one, its arrival time when taken. Captures
 * of one factory share the script, so opening one makes the others report open too.
 */
#include "platform/audio/fakes/AudioCaptureFake.h"

namespace sorvane::platform {

void FakeAudioCaptureScript::setOpenResult(AudioCaptureStatus status) {
    std::lock_guard lock(mutex_);
    openResult_ = std::move(status);
}

void FakeAudioCaptureScript::setStartResult(AudioCaptureStatus status) {
    std::lock_guard lock(mutex_);
    startResult_ = std::move(status);
}

void FakeAudioCaptureScript::setStopResult(AudioCaptureStatus status) {
    std::lock_guard lock(mutex_);
    stopResult_ = std::move(status);
}

void FakeAudioCaptureScript::setCloseResult(AudioCaptureStatus status) {
    std::lock_guard lock(mutex_);
    closeResult_ = std::move(status);
}

void FakeAudioCaptureScript::pushBuffer(std::vector<std::uint8_t> bytes,
                                        std::optional<std::chrono::steady_clock::time_point> arrival) {
    {
        std::lock_guard lock(mutex_);
        // The overflows reported so far travel with this buffer and the tally restarts, so each is
        // counted once: two reports before a push give this buffer 2 and the next one 0.
        pending_.push_back(Pending{std::move(bytes), nextSequence_++, overflowsForNext_, arrival});
        overflowsForNext_ = 0;
    }
    changed_.notify_all();
}

void FakeAudioCaptureScript::dropBuffers(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    // With buffers 0 and 1 pushed, dropping 3 makes the next pushed buffer number 5, the gap a
    // consumer can detect.
    nextSequence_ += count;
    overruns_ += count;
    // Before the first open there is no format to turn bytes into time, so only the counters move.
    if (lastFormat_) {
        pacedTime_ += durationOf(lastFormat_->bufferBytes) * static_cast<long>(count);
    }
}

void FakeAudioCaptureScript::setClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::chrono::steady_clock::duration FakeAudioCaptureScript::durationOf(std::size_t bytes) const {
    // A missing format or a zero rate or block size gives no duration, which also keeps the
    // division below from dividing by zero.
    if (!lastFormat_ || lastFormat_->sampleRate <= 0 || lastFormat_->blockAlign() <= 0) {
        return {};
    }
    // With a block align of 4 and 48000 samples a second, 19200 bytes are 4800 frames, or 0.1 s.
    const double seconds = static_cast<double>(bytes) / lastFormat_->blockAlign() / lastFormat_->sampleRate;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void FakeAudioCaptureScript::reportInputOverflow() {
    std::lock_guard lock(mutex_);
    ++overflowsForNext_;
}

void FakeAudioCaptureScript::loseDevice(AudioCaptureStatus why) {
    {
        std::lock_guard lock(mutex_);
        why.error = AudioCaptureError::DeviceLost;
        lost_ = std::move(why);
    }
    changed_.notify_all();
}

void FakeAudioCaptureScript::setOverruns(std::uint64_t overruns) {
    std::lock_guard lock(mutex_);
    // Replaces the count; later drops and overflows add to the new value.
    overruns_ = overruns;
}

void FakeAudioCaptureScript::setPathDescription(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

int FakeAudioCaptureScript::openCalls() const {
    std::lock_guard lock(mutex_);
    return openCalls_;
}

int FakeAudioCaptureScript::startCalls() const {
    std::lock_guard lock(mutex_);
    return startCalls_;
}

int FakeAudioCaptureScript::stopCalls() const {
    std::lock_guard lock(mutex_);
    return stopCalls_;
}

int FakeAudioCaptureScript::closeCalls() const {
    std::lock_guard lock(mutex_);
    return closeCalls_;
}

std::optional<AudioCaptureFormat> FakeAudioCaptureScript::lastFormat() const {
    std::lock_guard lock(mutex_);
    return lastFormat_;
}

bool FakeAudioCaptureScript::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool FakeAudioCaptureScript::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t FakeAudioCaptureScript::pendingBuffers() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

bool FakeAudioCaptureScript::waitUntilDrained(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Drained means taken, not processed: the consumer may still be working on the last buffer
    // when this returns true.
    return changed_.wait_for(lock, timeout, [this] { return pending_.empty(); });
}

FakeAudioCapture::FakeAudioCapture(std::shared_ptr<FakeAudioCaptureScript> script) : script_(std::move(script)) {}

FakeAudioCapture::~FakeAudioCapture() {
    close();
}

AudioCaptureStatus FakeAudioCapture::open(const AudioCaptureFormat& format) {
    std::lock_guard lock(script_->mutex_);
    ++script_->openCalls_;
    // Call and format are recorded before the checks, so refused and failing opens show in the
    // observations too.
    script_->lastFormat_ = format;
    if (script_->open_) {
        return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, -1, "The capture is already open");
    }
    if (!script_->openResult_.ok()) {
        return script_->openResult_;
    }
    // Queued buffers, the sequence and the overflow counts are left alone, so a reopened capture
    // continues where the script stood.
    script_->open_ = true;
    script_->lost_.reset(); // the device is back
    script_->lostReported_ = false;
    return AudioCaptureStatus::success();
}

AudioCaptureStatus FakeAudioCapture::start() {
    {
        std::lock_guard lock(script_->mutex_);
        ++script_->startCalls_;
        if (!script_->open_) {
            return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, -1, "The capture is not open");
        }
        if (!script_->startResult_.ok()) {
            return script_->startResult_;
        }
        script_->running_ = true;
        // Pacing restarts at every start, so time spent stopped never counts as audio. The clock
        // runs with the mutex held and must not call back into the script, which would lock it
        // again.
        script_->pacedTime_ = script_->clock_ ? script_->clock_() : std::chrono::steady_clock::now();
    }
    script_->changed_.notify_all();
    return AudioCaptureStatus::success();
}

AudioCaptureStatus FakeAudioCapture::stop() {
    AudioCaptureStatus result;
    {
        std::lock_guard lock(script_->mutex_);
        ++script_->stopCalls_;
        script_->running_ = false;
        // The capture has already stopped when the scripted result is read, so a scripted failure
        // is reported without keeping it running. Queued buffers stay for the next start.
        result = script_->stopResult_;
    }
    script_->changed_.notify_all();
    return result;
}

AudioCaptureStatus FakeAudioCapture::close() {
    AudioCaptureStatus result;
    {
        std::lock_guard lock(script_->mutex_);
        // Closing a closed capture succeeds without being counted and ignores the scripted result,
        // so the destructor adds no call after an explicit close.
        if (!script_->open_) {
            return AudioCaptureStatus::success();
        }
        ++script_->closeCalls_;
        script_->running_ = false;
        script_->open_ = false;
        result = script_->closeResult_;
    }
    script_->changed_.notify_all();
    return result;
}

bool FakeAudioCapture::isOpen() const {
    return script_->isOpen();
}

bool FakeAudioCapture::isRunning() const {
    return script_->isRunning();
}

CaptureWait FakeAudioCapture::waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) {
    FakeAudioCaptureScript& s = *script_;
    std::unique_lock lock(s.mutex_);
    const bool woke = s.changed_.wait_for(lock, timeout, [&s] {
        return !s.running_ || !s.pending_.empty() || s.lost_.has_value();
    });
    if (!woke) {
        return CaptureWait::Timeout;
    }
    // The order of these checks is the contract: a stop wins over queued buffers, which remain
    // queued, and queued buffers win over a lost device. A capture that was never started gets
    // Stopped at once.
    if (!s.running_) {
        return CaptureWait::Stopped;
    }
    if (!s.pending_.empty()) {
        out.bytes = std::move(s.pending_.front().bytes);
        out.sequence = s.pending_.front().sequence;
        if (s.pending_.front().arrival) {
            out.arrival = *s.pending_.front().arrival;
        } else {
            // Time advances before it is stamped, so arrival marks the end of the buffer's audio:
            // 0.1 s buffers arrive 0.1 s and 0.2 s after the start. The size comes from out
            // because the queued bytes have been moved away. A buffer with its own arrival time
            // leaves the pacing untouched.
            s.pacedTime_ += s.durationOf(out.bytes.size());
            out.arrival = s.pacedTime_;
        }
        s.inputOverflows_ += s.pending_.front().overflowsBefore;
        s.overruns_ += s.pending_.front().overflowsBefore;
        s.pending_.pop_front();
        lock.unlock();
        // Wakes waitUntilDrained, which waits on the same condition variable.
        s.changed_.notify_all();
        return CaptureWait::Buffer;
    }
    // Reached only with the capture running, the queue empty and a loss scripted. Until this flag
    // is set, deviceError reports success, so the loss stays hidden while audio remains to be
    // read; further waits return DeviceLost again.
    s.lostReported_ = true;
    return CaptureWait::DeviceLost;
}

std::uint64_t FakeAudioCapture::overruns() const {
    std::lock_guard lock(script_->mutex_);
    return script_->overruns_;
}

std::uint64_t FakeAudioCapture::inputOverflows() const {
    std::lock_guard lock(script_->mutex_);
    return script_->inputOverflows_;
}

AudioCaptureStatus FakeAudioCapture::deviceError() const {
    std::lock_guard lock(script_->mutex_);
    return script_->lostReported_ && script_->lost_ ? *script_->lost_ : AudioCaptureStatus::success();
}

std::string FakeAudioCapture::pathDescription() const {
    std::lock_guard lock(script_->mutex_);
    return script_->path_;
}

std::unique_ptr<IAudioCapture> FakeAudioCaptureFactory::createCapture() {
    // This mutex guards only the factory's counter; the script has its own.
    std::lock_guard lock(mutex_);
    ++created_;
    return std::make_unique<FakeAudioCapture>(script_);
}

int FakeAudioCaptureFactory::createdCount() const {
    std::lock_guard lock(mutex_);
    return created_;
}

} // namespace sorvane::platform
