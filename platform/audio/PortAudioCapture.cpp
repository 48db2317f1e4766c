#include "platform/audio/PortAudioCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace sorvane::platform {

namespace {

AudioCaptureError errorKind(PaError error) {
    switch (error) {
    case paNoError:
        return AudioCaptureError::None;
    case paInvalidDevice:
        return AudioCaptureError::BadDevice;
    case paDeviceUnavailable:
        return AudioCaptureError::DeviceBusy;
    case paNotInitialized:
        return AudioCaptureError::NoDriver;
    case paInsufficientMemory:
        return AudioCaptureError::NoMemory;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
    case paIncompatibleHostApiSpecificStreamInfo:
        return AudioCaptureError::BadFormat;
    default:
        return AudioCaptureError::Other;
    }
}

AudioCaptureStatus paFailure(PaError error) {
    int code = error;
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorCode != 0) {
            code = static_cast<int>(host->errorCode);
        }
    }
    return AudioCaptureStatus::failure(errorKind(error), code, portAudioErrorText(error));
}

AudioCaptureStatus invalid(const char* text) {
    return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, paInvalidFlag, text);
}

timespec deadlineAfter(std::chrono::milliseconds timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = std::max<std::int64_t>(0, timeout.count());
    std::int64_t nanos = now.tv_nsec + (ms % 1000) * 1000000;
    timespec until{};
    until.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000 + nanos / 1000000000);
    until.tv_nsec = static_cast<long>(nanos % 1000000000);
    return until;
}

bool pastDeadline(const timespec& until) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec);
}

} // namespace

PortAudioCapture::PortAudioCapture(std::shared_ptr<const PortAudioInputDevices> devices)
    : devices_(std::move(devices)) {
    sem_init(&available_, 0, 0);
}

PortAudioCapture::~PortAudioCapture() {
    close();
    sem_destroy(&available_);
}

AudioCaptureStatus PortAudioCapture::open(const AudioCaptureFormat& format) {
    if (stream_ != nullptr) {
        return invalid("The capture is already open");
    }
    if (format.channels < 1 || format.channels > 2 || format.sampleRate <= 0 || format.bufferCount < 2 ||
        format.bufferBytes == 0 || format.bufferBytes % static_cast<std::size_t>(format.blockAlign()) != 0) {
        return invalid("Invalid capture buffer format");
    }
    if (!devices_ || !devices_->available()) {
        const int code = devices_ ? devices_->session().errorCode() : paNotInitialized;
        return AudioCaptureStatus::failure(AudioCaptureError::NoDriver, code,
                                           devices_ ? devices_->session().errorText()
                                                    : portAudioErrorText(paNotInitialized));
    }
    const int index = devices_->portAudioIndex(format.device);
    if (index == paNoDevice) {
        return paFailure(paInvalidDevice);
    }

    {
        std::lock_guard consumer(consumerMutex_);
        try {
            slots_.assign(static_cast<std::size_t>(format.bufferCount), std::vector<std::uint8_t>(format.bufferBytes));
            slotSequence_.assign(static_cast<std::size_t>(format.bufferCount), 0);
        } catch (const std::bad_alloc&) {
            slots_.clear();
            slotSequence_.clear();
            return AudioCaptureStatus::failure(AudioCaptureError::NoMemory, paInsufficientMemory,
                                               portAudioErrorText(paInsufficientMemory));
        }
        format_ = format;
        resetRing();
    }
    overruns_.store(0);
    inputOverflows_.store(0);

    auto api = PortAudioSession::apiLock();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    PaStreamParameters input{};
    input.device = index;
    input.channelCount = format.channels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info != nullptr ? info->defaultHighInputLatency : 0.1;
    input.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    const PaError error = Pa_OpenStream(&stream, &input, nullptr, static_cast<double>(format.sampleRate),
                                        static_cast<unsigned long>(format.framesPerBuffer()), paClipOff,
                                        &PortAudioCapture::streamCallback, this);
    if (error != paNoError) {
        api.unlock();
        std::lock_guard consumer(consumerMutex_);
        slots_.clear();
        slotSequence_.clear();
        return paFailure(error);
    }
    Pa_SetStreamFinishedCallback(stream, &PortAudioCapture::streamFinished);
    std::lock_guard consumer(consumerMutex_);
    stream_ = stream;
    return AudioCaptureStatus::success();
}

AudioCaptureStatus PortAudioCapture::start() {
    if (stream_ == nullptr) {
        return invalid("The capture is not open");
    }
    if (running_.load()) {
        return AudioCaptureStatus::success();
    }
    {
        // The stream is stopped, so the callback does not run: the ring can be reset.
        std::lock_guard consumer(consumerMutex_);
        resetRing();
        lost_.store(false);
        lostCode_.store(0);
    }
    stopping_.store(false);
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) {
        return paFailure(error);
    }
    running_.store(true);
    return AudioCaptureStatus::success();
}

AudioCaptureStatus PortAudioCapture::stop() {
    if (stream_ == nullptr || !running_.load()) {
        running_.store(false);
        return AudioCaptureStatus::success();
    }
    running_.store(false);
    sem_post(&available_);  // wake a waiting consumer: it now gets Stopped
    stopping_.store(true);
    PaError error = paNoError;
    if (Pa_IsStreamStopped(stream_) == 0) {
        // Abort rather than drain: buffers still in the device are dropped, as stop documents, and a
        // dead device cannot keep us waiting for a drain.
        error = Pa_AbortStream(stream_);
    }
    sem_post(&available_);
    return error == paNoError ? AudioCaptureStatus::success() : paFailure(error);
}

AudioCaptureStatus PortAudioCapture::closeStream() {
    PaError error = paNoError;
    {
        auto api = PortAudioSession::apiLock();
        error = Pa_CloseStream(stream_);
    }
    std::lock_guard consumer(consumerMutex_);
    stream_ = nullptr;
    slots_.clear();
    slots_.shrink_to_fit();
    slotSequence_.clear();
    resetRing();
    return error == paNoError ? AudioCaptureStatus::success() : paFailure(error);
}

AudioCaptureStatus PortAudioCapture::close() {
    if (stream_ == nullptr) {
        return AudioCaptureStatus::success();
    }
    const AudioCaptureStatus stopped = stop();
    const AudioCaptureStatus closed = closeStream();
    sem_post(&available_);
    return stopped.ok() ? closed : stopped;
}

bool PortAudioCapture::isOpen() const {
    return stream_ != nullptr;
}

bool PortAudioCapture::isRunning() const {
    return running_.load();
}

std::uint64_t PortAudioCapture::overruns() const {
    return overruns_.load();
}

std::uint64_t PortAudioCapture::inputOverflows() const {
    return inputOverflows_.load();
}

AudioCaptureStatus PortAudioCapture::deviceError() const {
    if (!lost_.load()) {
        return AudioCaptureStatus::success();
    }
    const int code = lostCode_.load();
    std::string text = code != 0 ? portAudioErrorText(code) : std::string("The audio device stopped delivering");
    return AudioCaptureStatus::failure(AudioCaptureError::DeviceLost, code, std::move(text));
}

void PortAudioCapture::resetRing() {
    written_.store(0);
    taken_.store(0);
    fillBytes_ = 0;
    discarding_ = false;
    nextSequence_ = 0;
    // Drain stale wake-ups so a fresh start does not wake the consumer for nothing.
    while (sem_trywait(&available_) == 0) {
    }
}

CaptureWait PortAudioCapture::waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) {
    const timespec until = deadlineAfter(timeout);
    for (;;) {
        {
            std::lock_guard consumer(consumerMutex_);
            if (!running_.load() || stream_ == nullptr) {
                return CaptureWait::Stopped;  // what is still in the pool is dropped
            }
            // Buffers captured before a loss are still delivered, then the loss.
            const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
            if (!slots_.empty() && taken < written_.load(std::memory_order_acquire)) {
                const std::size_t slot = static_cast<std::size_t>(taken % slots_.size());
                out.bytes.assign(slots_[slot].begin(), slots_[slot].end());
                out.sequence = slotSequence_[slot];
                taken_.store(taken + 1, std::memory_order_release);
                return CaptureWait::Buffer;
            }
            if (lost_.load()) {
                return CaptureWait::DeviceLost;
            }
        }
        if (sem_clockwait(&available_, CLOCK_MONOTONIC, &until) != 0) {
            if (errno == EINTR) {
                continue;
            }
            // Timed out. A stream that died without telling us is no longer active.
            std::lock_guard consumer(consumerMutex_);
            if (running_.load() && stream_ != nullptr && !stopping_.load()) {
                const PaError active = Pa_IsStreamActive(stream_);
                if (active != 1) {
                    if (active < 0) {
                        lostCode_.store(active);
                    }
                    lost_.store(true);
                    return CaptureWait::DeviceLost;
                }
            }
            if (taken_.load() < written_.load(std::memory_order_acquire)) {
                continue;  // a buffer arrived just at the deadline
            }
            return running_.load() ? CaptureWait::Timeout : CaptureWait::Stopped;
        }
        if (pastDeadline(until) && taken_.load() >= written_.load(std::memory_order_acquire) && running_.load() &&
            !lost_.load()) {
            return CaptureWait::Timeout;
        }
    }
}

int PortAudioCapture::streamCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                     PaStreamCallbackFlags statusFlags, void* self) {
    auto* capture = static_cast<PortAudioCapture*>(self);
    const std::size_t bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(capture->format_.blockAlign());
    capture->onInput(static_cast<const std::uint8_t*>(input), bytes, (statusFlags & paInputOverflow) != 0);
    return paContinue;
}

void PortAudioCapture::streamFinished(void* self) {
    auto* capture = static_cast<PortAudioCapture*>(self);
    if (!capture->stopping_.load()) {
        capture->lost_.store(true);
    }
    sem_post(&capture->available_);
}

// Audio callback: copies into the pool, publishes full slots, never blocks or allocates.
void PortAudioCapture::onInput(const std::uint8_t* input, std::size_t bytes, bool overflowed) {
    if (overflowed) {
        overruns_.fetch_add(1, std::memory_order_relaxed);
        inputOverflows_.fetch_add(1, std::memory_order_relaxed);
    }
    const std::size_t slotCount = slots_.size();
    const std::size_t bufferBytes = format_.bufferBytes;
    std::size_t done = 0;
    while (done < bytes) {
        if (fillBytes_ == 0 && !discarding_) {
            // Starting a new buffer: take a free slot, or drop this buffer when the pool is full.
            const std::uint64_t written = written_.load(std::memory_order_relaxed);
            discarding_ = written - taken_.load(std::memory_order_acquire) >= slotCount;
        }
        const std::size_t chunk = std::min(bytes - done, bufferBytes - fillBytes_);
        if (!discarding_) {
            const std::uint64_t written = written_.load(std::memory_order_relaxed);
            std::uint8_t* slot = slots_[static_cast<std::size_t>(written % slotCount)].data();
            if (input != nullptr) {
                std::memcpy(slot + fillBytes_, input + done, chunk);
            } else {
                std::memset(slot + fillBytes_, 0, chunk);
            }
        }
        fillBytes_ += chunk;
        done += chunk;
        if (fillBytes_ == bufferBytes) {
            fillBytes_ = 0;
            const std::uint64_t sequence = nextSequence_++;
            if (discarding_) {
                discarding_ = false;
                overruns_.fetch_add(1, std::memory_order_relaxed);
            } else {
                const std::uint64_t written = written_.load(std::memory_order_relaxed);
                slotSequence_[static_cast<std::size_t>(written % slotCount)] = sequence;
                written_.store(written + 1, std::memory_order_release);
                sem_post(&available_);
            }
        }
    }
}

} // namespace sorvane::platform
