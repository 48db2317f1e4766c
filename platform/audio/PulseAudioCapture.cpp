/*
 * Records 16-bit audio from a PulseAudio server by running libpulse's main loop on the thread that
 * is waiting. open connects a context and a corked record stream, start empties the ring and
 * uncorks, and waitBuffer turns the loop so that onRead fills the ring. The owner's calls turn the
 * same loop through waitSettled, and the callbacks report back through atomics. Where both locks
 * are held, the loop's lock is taken before consumerMutex_; the reverse order could deadlock.
 */
#include "platform/audio/PulseAudioCapture.h"

#include <pulse/pulseaudio.h>

namespace sorvane::platform {

namespace {

// A code not listed becomes Other. connectContext does not come through here: its failures after
// the loop and context exist are NoDriver whatever the code.
AudioCaptureError errorKind(int code) {
    switch (code) {
    case PA_ERR_NOENTITY:
        return AudioCaptureError::BadDevice;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
        return AudioCaptureError::NoDriver;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
        return AudioCaptureError::BadFormat;
    case PA_ERR_ACCESS:
    case PA_ERR_BUSY:
    case PA_ERR_EXIST:
        return AudioCaptureError::DeviceBusy;
    default:
        return AudioCaptureError::Other;
    }
}

AudioCaptureStatus invalid(const char* text) {
    return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, PA_ERR_INVALID, text);
}

// Failure and termination settle the state too, so a refusal ends the wait at once. The caller
// must still tell READY from the other two.
bool contextSettled(int state) {
    return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool streamSettled(int state) {
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

} // namespace

// The consumer fills the ring itself while it waits (waitBuffer), so the ring signals nobody.
PulseAudioCapture::PulseAudioCapture(std::string source, std::string applicationName)
    : RingFedCapture(false), source_(std::move(source)), applicationName_(std::move(applicationName)) {}

PulseAudioCapture::~PulseAudioCapture() {
    close();
}

std::string PulseAudioCapture::lostText(int code) const {
    const char* text = pa_strerror(code);
    std::string why = text != nullptr ? text : "PulseAudio error";
    // Trims the end only: "Timeout. " becomes "Timeout". The empty check comes first because
    // back() on an empty string is undefined.
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
    }
    return why;
}

AudioCaptureStatus PulseAudioCapture::failure(AudioCaptureError error, int code) const {
    return AudioCaptureStatus::failure(error, code, lostText(code));
}

// The deadline is fixed once, so turns of the loop that settle nothing do not extend it. Callers
// release the loop's lock first, since it is taken here; they treat false as a server timeout.
bool PulseAudioCapture::waitSettled(const std::function<bool()>& settled) {
    auto held = loop_.lock();
    return loop_.runUntil(held, settled, DrivenMainLoop::Clock::now() + kServerTimeout);
}

void PulseAudioCapture::wakeConsumer() {
    loop_.wake();
}

CaptureWait PulseAudioCapture::waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) {
    const auto deadline = DrivenMainLoop::Clock::now() + timeout;
    CaptureWait result = CaptureWait::Timeout;
    // With the loop's lock held, after each turn of the loop.
    auto settled = [&] {
        std::lock_guard consumer(consumerMutex_);
        // The order decides what wins: a stop drops what the ring still holds, a buffer goes out
        // before a loss is reported, and only a running capture with neither keeps the loop
        // turning.
        if (!running_.load()) {
            result = CaptureWait::Stopped;
        } else if (ring_.take(out)) {
            result = CaptureWait::Buffer;
        } else if (lost_.load()) {
            result = CaptureWait::DeviceLost;
        } else {
            return false;
        }
        return true;
    };
    {
        // Not running: no need of the loop (whose lock the owner may hold while it opens).
        std::lock_guard consumer(consumerMutex_);
        if (!running_.load()) {
            return CaptureWait::Stopped;
        }
    }
    auto held = loop_.lock();
    if (loop_.runUntil(held, settled, deadline)) {
        return result;
    }
    // The last turn may have brought a buffer, a stop or a loss just as the time ran out, so the
    // state is looked at once more with the loop's lock still held.
    return settled() ? result : CaptureWait::Timeout;
}

void PulseAudioCapture::onContextState(pa_context* context, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const int state = pa_context_get_state(context);
    capture->contextState_.store(state);
    // Without a stream the failure belongs to connectContext, which reads contextState_ itself.
    // The code is stored before the flag, so whoever sees lost_ finds a code already in place.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && capture->stream_ != nullptr &&
        !capture->stopping_.load()) {
        capture->lostCode_.store(pa_context_errno(context));
        capture->lost_.store(true);
    }
}

void PulseAudioCapture::onStreamState(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const int state = pa_stream_get_state(stream);
    capture->streamState_.store(state);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !capture->stopping_.load()) {
        capture->lostCode_.store(pa_context_errno(pa_stream_get_context(stream)));
        capture->lost_.store(true);
    }
}

// The thread running the loop: copies every readable fragment into the pool (silence for a hole the server
// reports), or drops it while the capture is stopped.
void PulseAudioCapture::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means an empty queue, with nothing to drop. A null pointer with a non-zero
        // count is a hole of that length, which still has to be dropped below.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // beginStop clears running_ without the loop's lock, so a fragment may still go in just
        // after a stop; start empties the ring before the next run.
        if (capture->running_.load(std::memory_order_relaxed)) {
            if (data == nullptr) {
                capture->ring_.countInputOverflow();
            }
            capture->ring_.append(static_cast<const std::uint8_t*>(data), bytes);
        }
        // Moves on to the next fragment, recorded or not. Without it peek would return the same
        // data again and the loop would not end.
        pa_stream_drop(stream);
    }
}

void PulseAudioCapture::onOverflow(pa_stream*, void* self) {
    static_cast<PulseAudioCapture*>(self)->ring_.countInputOverflow();
}

// On failure the loop and context stay as they are, so each caller has to follow up with tearDown.
AudioCaptureStatus PulseAudioCapture::connectContext() {
    contextState_.store(PA_CONTEXT_UNCONNECTED);
    {
        auto held = loop_.lock();
        if (!loop_.open(held)) {
            return failure(AudioCaptureError::NoMemory, PA_ERR_INTERNAL);
        }
        // Set before the context is made, so that tearDown closes the loop even when a later step
        // fails.
        loopOpen_ = true;
        context_ = pa_context_new(loop_.api(), applicationName_.c_str());
        if (context_ == nullptr) {
            return failure(AudioCaptureError::NoMemory, PA_ERR_INTERNAL);
        }
        pa_context_set_state_callback(context_, &PulseAudioCapture::onContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return failure(AudioCaptureError::NoDriver, pa_context_errno(context_));
        }
    }
    // A server that accepts the connection but stays silent ends here, with the code that
    // isServerTimeout looks for.
    if (!waitSettled([this] { return contextSettled(contextState_.load()); })) {
        return failure(AudioCaptureError::NoDriver, PA_ERR_TIMEOUT);
    }
    if (contextState_.load() != PA_CONTEXT_READY) {
        auto held = loop_.lock();
        return failure(AudioCaptureError::NoDriver, pa_context_errno(context_));
    }
    return AudioCaptureStatus::success();
}

// The probe goes only as far as the context, with no stream or ring. The call can block for up to
// kServerTimeout.
bool PulseAudioCapture::serverRuns() {
    PulseAudioCapture probe("");
    const bool runs = probe.connectContext().ok();
    probe.tearDown();
    return runs;
}

bool PulseAudioCapture::serverHangs() {
    PulseAudioCapture probe("");
    const bool hangs = isServerTimeout(probe.connectContext());
    probe.tearDown();
    return hangs;
}

// Only the code counts, because the kind varies: NoDriver from connectContext, Other from the
// stream and cork waits.
bool PulseAudioCapture::isServerTimeout(const AudioCaptureStatus& status) {
    return !status.ok() && status.systemCode == PA_ERR_TIMEOUT;
}

AudioCaptureStatus PulseAudioCapture::open(const AudioCaptureFormat& format) {
    if (loopOpen_) {
        return invalid("The capture is already open");
    }
    // The remainder is worked out last, once channels is known to be 1 or 2. With a block of 4
    // bytes, 4096 passes and 4098 is refused, so a buffer holds whole frames.
    if (format.channels < 1 || format.channels > 2 || format.sampleRate <= 0 || format.bufferCount < 2 ||
        format.bufferBytes == 0 || format.bufferBytes % static_cast<std::size_t>(format.blockAlign()) != 0) {
        return invalid("Invalid capture buffer format");
    }
    {
        std::lock_guard consumer(consumerMutex_);
        if (!ring_.allocate(format.bufferCount, format.bufferBytes)) {
            return failure(AudioCaptureError::NoMemory, PA_ERR_INTERNAL);
        }
        format_ = format;
    }
    ring_.clearOverruns();
    lost_.store(false);
    lostCode_.store(0);
    // An earlier close leaves this set, and while it is set the state callbacks record no loss.
    stopping_.store(false);

    AudioCaptureStatus status = connectContext();
    if (status.ok()) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = static_cast<std::uint32_t>(format.sampleRate);
        spec.channels = static_cast<std::uint8_t>(format.channels);
        // The server sends one buffer per fragment and keeps at most the pool's worth.
        pa_buffer_attr attr{};
        // With 4 buffers of 4096 bytes, maxlength is 16384 and fragsize 4096.
        attr.maxlength = static_cast<std::uint32_t>(format.bufferBytes * static_cast<std::size_t>(format.bufferCount));
        attr.fragsize = static_cast<std::uint32_t>(format.bufferBytes);
        // All bits set asks the server for its default; these three fields matter only for
        // playback.
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        streamState_.store(PA_STREAM_UNCONNECTED);
        {
            auto held = loop_.lock();
            stream_ = pa_stream_new(context_, "Recording", &spec, nullptr);
            if (stream_ == nullptr) {
                status = failure(errorKind(pa_context_errno(context_)), pa_context_errno(context_));
            } else {
                pa_stream_set_state_callback(stream_, &PulseAudioCapture::onStreamState, this);
                pa_stream_set_read_callback(stream_, &PulseAudioCapture::onRead, this);
                pa_stream_set_overflow_callback(stream_, &PulseAudioCapture::onOverflow, this);
                // A named source is the only one recorded: the server would otherwise move the stream
                // to another source when this one goes (unplugged) or the default changes, and the
                // recording would go on from that device with no sign of it. With DONT_MOVE the
                // server kills the stream instead, which counts as a lost device, opened again until
                // the source is back. The default source's stream follows the default.
                auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
                if (!source_.empty()) {
                    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
                }
                if (pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr, flags) < 0) {
                    status = failure(errorKind(pa_context_errno(context_)), pa_context_errno(context_));
                }
            }
        }
        if (status.ok()) {
            // Settled is not yet success: a source that does not exist also ends the wait, and
            // errorKind then makes it BadDevice.
            if (!waitSettled([this] { return streamSettled(streamState_.load()); })) {
                status = failure(AudioCaptureError::Other, PA_ERR_TIMEOUT);
            } else if (streamState_.load() != PA_STREAM_READY) {
                auto held = loop_.lock();
                const int code = pa_context_errno(context_);
                status = failure(errorKind(code), code);
            }
        }
    }
    if (!status.ok()) {
        stopping_.store(true);
        tearDown();
        std::lock_guard consumer(consumerMutex_);
        // Released only after tearDown has detached onRead, which writes to the ring.
        ring_.release();
    }
    return status;
}

AudioCaptureStatus PulseAudioCapture::corked(bool cork) {
    corkDone_.store(0);
    {
        auto held = loop_.lock();
        pa_operation* op = pa_stream_cork(
            stream_, cork ? 1 : 0,
            [](pa_stream*, int success, void* self) {
                static_cast<PulseAudioCapture*>(self)->corkDone_.store(success ? 1 : -1);
            },
            this);
        if (op == nullptr) {
            const int code = pa_context_errno(context_);
            return failure(errorKind(code), code);
        }
        // This gives up our reference only; the request goes on and its callback still runs.
        pa_operation_unref(op);
    }
    // A lost stream may never answer the request, so a loss ends the wait as well.
    if (!waitSettled([this] { return corkDone_.load() != 0 || lost_.load(); })) {
        return failure(AudioCaptureError::Other, PA_ERR_TIMEOUT);
    }
    // Covers a refusal (-1) and a loss that came before any answer (still 0).
    if (corkDone_.load() != 1) {
        auto held = loop_.lock();
        const int code = pa_context_errno(context_);
        return failure(lost_.load() ? AudioCaptureError::DeviceLost : errorKind(code), code);
    }
    return AudioCaptureStatus::success();
}

AudioCaptureStatus PulseAudioCapture::start() {
    if (stream_ == nullptr) {
        return invalid("The capture is not open");
    }
    if (running_.load()) {
        return AudioCaptureStatus::success();
    }
    {
        // The main loop's lock keeps the read callback out while the pool is emptied; what the
        // server still holds from before is dropped.
        auto held = loop_.lock();
        std::lock_guard consumer(consumerMutex_);
        ring_.reset();
        // The flush is not waited for; it is sent ahead of the uncork below, on the same
        // connection.
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        lost_.store(false);
        lostCode_.store(0);
        stopping_.store(false);
        // Must be set before the uncork: onRead discards fragments while it is false, and the
        // first may arrive while corked is still waiting.
        running_.store(true);
    }
    AudioCaptureStatus status = corked(false);
    if (!status.ok()) {
        // A consumer may already be waiting since running_ was set; it is woken to get Stopped.
        running_.store(false);
        wakeConsumer();
    }
    return status;
}

AudioCaptureStatus PulseAudioCapture::stop() {
    if (stream_ == nullptr || !running_.load()) {
        running_.store(false);
        return AudioCaptureStatus::success();
    }
    beginStop();
    // A lost stream cannot be corked, so the stop counts as done. lost_ stays set for deviceError
    // until the next start or open.
    if (lost_.load()) {
        stopping_.store(false);
        return AudioCaptureStatus::success();
    }
    AudioCaptureStatus status = corked(true);
    // The stream stays connected, only corked, so from here an unexpected end is a loss again.
    stopping_.store(false);
    wakeConsumer();
    return status;
}

// Does nothing when the loop is not open, so a repeated call is harmless. Callbacks are detached
// before the disconnect, so the end it causes is not reported here. The stream goes before its
// context, and the loop last, because both work through it.
void PulseAudioCapture::tearDown() {
    if (!loopOpen_) {
        return;
    }
    {
        auto held = loop_.lock();
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        loop_.close(held);
    }
    loopOpen_ = false;
}

AudioCaptureStatus PulseAudioCapture::close() {
    if (!loopOpen_) {
        return AudioCaptureStatus::success();
    }
    // A failed stop does not keep the capture open: everything is still torn down, and the stop's
    // status is returned.
    const AudioCaptureStatus stopped = stop();
    stopping_.store(true);
    tearDown();
    {
        std::lock_guard consumer(consumerMutex_);
        ring_.release();
    }
    wakeConsumer();
    return stopped;
}

bool PulseAudioCapture::isOpen() const {
    return loopOpen_;
}

} // namespace sorvane::platform
