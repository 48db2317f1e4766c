#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <portaudio.h>

#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/RingFedCapture.h"

namespace sorvane::platform {

// A PortAudio input stream on one recording device (numbered as `devices` numbers them).
//
// The stream is opened with exactly framesPerBuffer frames per callback. The callback copies each
// buffer into a preallocated pool of bufferCount slots (CaptureRing: a single-producer
// single-consumer ring that posts a semaphore, async-signal-safe, taking no lock); when every slot
// is still full it drops the buffer and counts an overrun. It never blocks, allocates, locks or throws. The consumer
// copies a slot out under consumerMutex_ (shared only with open/start/close, never with the
// callback), so the slot can be refilled as soon as waitBuffer returns.
//
// A stream that ends by itself (device unplugged, server gone, host error) calls the finished
// callback, which flags the loss and wakes the consumer; a consumer that waits in vain also asks
// PortAudio whether the stream is still active, so a stream that dies silently is reported too.
class PortAudioCapture final : public RingFedCapture {
public:
    explicit PortAudioCapture(std::shared_ptr<const PortAudioInputDevices> devices);
    ~PortAudioCapture() override;
    PortAudioCapture(const PortAudioCapture&) = delete;
    PortAudioCapture& operator=(const PortAudioCapture&) = delete;

    AudioCaptureStatus open(const AudioCaptureFormat& format) override;
    AudioCaptureStatus start() override;
    AudioCaptureStatus stop() override;
    AudioCaptureStatus close() override;
    bool isOpen() const override;

private:
    std::string lostText(int code) const override;
    // A stream that died without calling its finished callback is no longer active.
    bool streamDiedSilently() override;

    static int streamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* self);
    static void streamFinished(void* self);
    AudioCaptureStatus closeStream();

    const std::shared_ptr<const PortAudioInputDevices> devices_;

    // Owner thread only (open/start/stop/close); read by the consumer under consumerMutex_.
    PaStream* stream_ = nullptr;
    AudioCaptureFormat format_{};

    // The pool (ring_) is allocated by open and freed by close, both with consumerMutex_ held and the
    // stream stopped, and reset by start while the stream is stopped.
};

// Makes PortAudio captures on the recording devices of one device list.
class PortAudioCaptureFactory final : public IAudioCaptureFactory {
public:
    explicit PortAudioCaptureFactory(std::shared_ptr<const PortAudioInputDevices> devices)
        : devices_(std::move(devices)) {}
    std::unique_ptr<IAudioCapture> createCapture() override {
        return std::make_unique<PortAudioCapture>(devices_);
    }

private:
    std::shared_ptr<const PortAudioInputDevices> devices_;
};

} // namespace sorvane::platform
