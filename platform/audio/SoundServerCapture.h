#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"

namespace sorvane::platform {

// The PulseAudio source behind an ALSA PCM of type "pulse" (libasound2-plugins): its "device"
// setting, or an empty string for the server's default source. nullopt when the name is no such
// PCM. Read from ALSA's configuration ($ALSA_CONFIG_PATH or the system's), never by opening it.
std::optional<std::string> pulseSourceOfAlsaPcm(const std::string& pcmName);

// A capture on one recording device of the PortAudio numbering that takes the shortest road to the
// audio: when the device is an ALSA PCM of type "pulse" and its server answers, the audio comes
// straight from the PulseAudio source (PulseAudioCapture); otherwise through PortAudio. The choice
// is made by each open; the device list and its numbers are PortAudio's either way.
class SoundServerCapture final : public IAudioCapture {
public:
    explicit SoundServerCapture(std::shared_ptr<const PortAudioInputDevices> devices);
    ~SoundServerCapture() override;

    AudioCaptureStatus open(const AudioCaptureFormat& format) override;
    AudioCaptureStatus start() override;
    AudioCaptureStatus stop() override;
    AudioCaptureStatus close() override;
    bool isOpen() const override;
    bool isRunning() const override;
    CaptureWait waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) override;
    std::uint64_t overruns() const override;
    std::uint64_t inputOverflows() const override;
    AudioCaptureStatus deviceError() const override;

    // Whether the open capture reads the sound server directly (tests, benchmarks).
    bool usesSoundServer() const { return native_; }

private:
    IAudioCapture& active() const;

    const std::shared_ptr<const PortAudioInputDevices> devices_;
    // Made by open, replaced only by the next open after a close; the consumer never sees it change
    // while it may be waiting.
    std::unique_ptr<IAudioCapture> capture_;
    bool native_ = false;
};

// Makes SoundServerCaptures on the recording devices of one device list.
class SoundServerCaptureFactory final : public IAudioCaptureFactory {
public:
    explicit SoundServerCaptureFactory(std::shared_ptr<const PortAudioInputDevices> devices)
        : devices_(std::move(devices)) {}
    std::unique_ptr<IAudioCapture> createCapture() override {
        return std::make_unique<SoundServerCapture>(devices_);
    }

private:
    std::shared_ptr<const PortAudioInputDevices> devices_;
};

} // namespace sorvane::platform
