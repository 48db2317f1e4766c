/*
 * Records from one PortAudio input device into a ring of buffers that a consumer empties. A
 * capture goes through open, start, stop and close: open sizes the ring and opens the stream,
 * start clears the ring and runs the stream, close stops it and frees both. While it runs,
 * streamCallback fills the ring and streamFinished tells a requested end from a loss by stopping_.
 * Failures come back as a status built from the PortAudio code.
 */
#include "platform/audio/PortAudioCapture.h"

#include <chrono>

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

// For an unanticipated host error the code becomes the host API's own number when that is not
// zero: a host code of -19 gives code -19, while the kind stays Other because errorKind still sees
// the PortAudio code.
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

// For refusals decided here without asking PortAudio; paInvalidFlag only gives them a nonzero
// code.
AudioCaptureStatus invalid(const char* text) {
    return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, paInvalidFlag, text);
}

} // namespace

PortAudioCapture::PortAudioCapture(std::shared_ptr<const PortAudioInputDevices> devices)
    : devices_(std::move(devices)) {}

// The stream holds a raw pointer to this object for its callbacks, so it must be closed before the
// members go. The status is dropped.
PortAudioCapture::~PortAudioCapture() {
    close();
}

AudioCaptureStatus PortAudioCapture::open(const AudioCaptureFormat& format) {
    if (stream_ != nullptr) {
        return invalid("The capture is already open");
    }
    // A buffer must hold whole sample blocks: with a blockAlign of 4, 4096 bytes pass (1024
    // blocks) and 4098 are refused (remainder 2).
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
    // Device numbers count inputs only, so they are translated to PortAudio's index; a number out
    // of range ends as BadDevice.
    const int index = devices_->portAudioIndex(format.device);
    if (index == paNoDevice) {
        return paFailure(paInvalidDevice);
    }

    {
        std::lock_guard consumer(consumerMutex_);
        if (!ring_.allocate(format.bufferCount, format.bufferBytes)) {
            return AudioCaptureStatus::failure(AudioCaptureError::NoMemory, paInsufficientMemory,
                                               portAudioErrorText(paInsufficientMemory));
        }
        // Set before the stream is opened, because the callback reads blockAlign from it.
        format_ = format;
    }
    ring_.clearOverruns();

    auto api = PortAudioSession::apiLock();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    PaStreamParameters input{};
    input.device = index;
    input.channelCount = format.channels;
    input.sampleFormat = paInt16;
    // In seconds; the fixed value serves only when PortAudio gives no device details.
    input.suggestedLatency = info != nullptr ? info->defaultHighInputLatency : 0.1;
    input.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    const PaError error = Pa_OpenStream(&stream, &input, nullptr, static_cast<double>(format.sampleRate),
                                        static_cast<unsigned long>(format.framesPerBuffer()), paClipOff,
                                        &PortAudioCapture::streamCallback, this);
    if (error != paNoError) {
        api.unlock();
        // stream_ is still null here, so a later close would return early and leave the pool
        // allocated; it is freed now.
        std::lock_guard consumer(consumerMutex_);
        ring_.release();
        return paFailure(error);
    }
    // PortAudio accepts this callback only while the stream is stopped, so it is set before start
    // can run.
    Pa_SetStreamFinishedCallback(stream, &PortAudioCapture::streamFinished);
    std::lock_guard consumer(consumerMutex_);
    stream_ = stream;
    return AudioCaptureStatus::success();
}

AudioCaptureStatus PortAudioCapture::start() {
    if (stream_ == nullptr) {
        return invalid("The capture is not open");
    }
    // A second start is a success that leaves the buffers already recorded alone.
    if (running_.load()) {
        return AudioCaptureStatus::success();
    }
    {
        // The stream is stopped, so the callback does not run: the ring can be reset.
        std::lock_guard consumer(consumerMutex_);
        ring_.reset();
        lost_.store(false);
        lostCode_.store(0);
    }
    // Cleared before the stream starts: a stream that ended at once would otherwise pass for a
    // requested stop and its loss would go unflagged.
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
    beginStop();
    PaError error = paNoError;
    // Aborting a stream that has already stopped is an error in PortAudio, so one that has is left
    // as it is.
    if (Pa_IsStreamStopped(stream_) == 0) {
        // Abort rather than drain: buffers still in the device are dropped, as stop documents, and a
        // dead device cannot keep us waiting for a drain.
        error = Pa_AbortStream(stream_);
    }
    // Lets go a consumer still waiting on the ring, even when no abort was made.
    ring_.wake();
    return error == paNoError ? AudioCaptureStatus::success() : paFailure(error);
}

// Needs a non-null stream_. The ring is released only after Pa_CloseStream, since the callback
// writes into it until then; stream_ is cleared even when closing fails, so the close is not tried
// twice.
AudioCaptureStatus PortAudioCapture::closeStream() {
    PaError error = paNoError;
    {
        auto api = PortAudioSession::apiLock();
        error = Pa_CloseStream(stream_);
    }
    std::lock_guard consumer(consumerMutex_);
    stream_ = nullptr;
    ring_.release();
    return error == paNoError ? AudioCaptureStatus::success() : paFailure(error);
}

AudioCaptureStatus PortAudioCapture::close() {
    if (stream_ == nullptr) {
        return AudioCaptureStatus::success();
    }
    // A failed stop does not keep the stream from being closed, but its status is the one
    // returned, ahead of any error from closing.
    const AudioCaptureStatus stopped = stop();
    const AudioCaptureStatus closed = closeStream();
    ring_.wake();
    return stopped.ok() ? closed : stopped;
}

bool PortAudioCapture::isOpen() const {
    return stream_ != nullptr;
}

std::string PortAudioCapture::lostText(int code) const {
    return portAudioErrorText(code);
}

bool PortAudioCapture::streamDiedSilently() {
    if (stream_ == nullptr) {
        return false;
    }
    // 1 means active, 0 ended, and a negative value is an error code. Only the error is kept in
    // lostCode_; both other than 1 count as dead.
    const PaError active = Pa_IsStreamActive(stream_);
    if (active == 1) {
        return false;
    }
    if (active < 0) {
        lostCode_.store(active);
    }
    return true;
}

// Audio callback: copies into the pool, never blocks or allocates.
int PortAudioCapture::streamCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                     PaStreamCallbackFlags statusFlags, void* self) {
    auto* capture = static_cast<PortAudioCapture*>(self);
    // PortAudio counts frames and the ring bytes: 512 frames with a blockAlign of 4 are 2048
    // bytes.
    const std::size_t bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(capture->format_.blockAlign());
    // The overflow is only counted; the samples that did arrive are still appended below.
    if ((statusFlags & paInputOverflow) != 0) {
        capture->ring_.countInputOverflow();
    }
    capture->ring_.append(static_cast<const std::uint8_t*>(input), bytes);
    return paContinue;
}

// Runs after a requested stop as well as after a failure, so stopping_ decides whether lost_ is
// set. The flag is set before the wake, so the woken consumer finds it.
void PortAudioCapture::streamFinished(void* self) {
    auto* capture = static_cast<PortAudioCapture*>(self);
    if (!capture->stopping_.load()) {
        capture->lost_.store(true);
    }
    capture->ring_.wake();
}

} // namespace sorvane::platform
