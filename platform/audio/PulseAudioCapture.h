#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/DrivenMainLoop.h"
#include "platform/audio/RingFedCapture.h"

struct pa_context;
struct pa_stream;

namespace sorvane::platform {

// A capture straight from a PulseAudio source, without ALSA's "pulse" plugin in between: the server
// sends the audio in fragments of one buffer, and the consumer's own thread reads them while it
// waits for a buffer (the main loop runs on the thread that waits for it), one wake per fragment.
// PortAudio over the plugin instead polls the plugin from its own thread many times per buffer.
//
// The source is named at construction (empty: the server's default source, which the stream
// follows when it changes); format.device is not used. A named source is never swapped for another:
// when it goes away the capture reports a lost device. The server is the one libpulse finds itself ($PULSE_SERVER, the session's server); it is
// never started (no autospawn). Every wait on the server is bounded.
//
// Thread contract: that of IAudioCapture. The stream's callbacks run on whichever thread runs the main
// loop (the consumer in waitBuffer, the owner while it waits for the server); they only copy into the
// pool, count overruns and flag a lost stream.
class PulseAudioCapture final : public RingFedCapture {
public:
    static constexpr std::chrono::milliseconds kServerTimeout{3000};

    explicit PulseAudioCapture(std::string source, std::string applicationName = "Sorvane");
    ~PulseAudioCapture() override;
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    AudioCaptureStatus open(const AudioCaptureFormat& format) override;
    AudioCaptureStatus start() override;
    AudioCaptureStatus stop() override;
    AudioCaptureStatus close() override;
    bool isOpen() const override;
    // Reads what the server sent while it waits (see the class comment).
    CaptureWait waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) override;

    // Whether a PulseAudio server answers within kServerTimeout (libpulse's own server choice).
    static bool serverRuns();
    // Whether a server takes the connection but does not answer within kServerTimeout (a hung or
    // stopped server): false when it answers, and when none listens.
    static bool serverHangs();
    // Whether a failed open or start was a server that did not answer in time.
    static bool isServerTimeout(const AudioCaptureStatus& status);

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onOverflow(pa_stream* stream, void* self);
    AudioCaptureStatus connectContext();
    AudioCaptureStatus corked(bool cork);
    AudioCaptureStatus failure(AudioCaptureError error, int code) const;
    std::string lostText(int code) const override;
    void wakeConsumer() override;
    void tearDown();
    // Runs the main loop (or waits for the thread running it) until the context or stream state is
    // settled, for at most kServerTimeout.
    bool waitSettled(const std::function<bool()>& settled);

    const std::string source_;
    const std::string applicationName_;
    AudioCaptureFormat format_{};

    DrivenMainLoop loop_;
    bool loopOpen_ = false; // owner's thread
    pa_context* context_ = nullptr; // with the loop's lock
    pa_stream* stream_ = nullptr;   // with the loop's lock; the owner's thread also reads it

    std::atomic<int> contextState_{0};
    std::atomic<int> streamState_{0};
    std::atomic<int> corkDone_{0}; // 0 waiting, 1 done, -1 refused
};

} // namespace sorvane::platform
