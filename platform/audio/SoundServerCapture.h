#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"

namespace sorvane::platform {

// The source, as a server that speaks the PulseAudio protocol names it, behind an ALSA PCM that leads
// to the desktop's sound server: a PCM of type "pulse" (libasound2-plugins; its "device" setting) or
// of type "pipewire" (PipeWire's ALSA plugin; its "capture_node", where "-1" is the default), also
// behind an alias, a "plug" or the capture side of an "asym" in front of one. An empty string is the
// server's default source (as for ALSA's "default" on PulseAudio and PipeWire desktops); nullopt when
// the PCM leads elsewhere or does not exist. Read from ALSA's configuration ($ALSA_CONFIG_PATH or the
// system's), never by opening the PCM.
std::optional<std::string> soundServerSourceOfAlsaPcm(const std::string& pcmName);

// A capture on one recording device of the PortAudio numbering that takes the shortest road to the
// audio: when the device leads to the desktop's sound server (soundServerSourceOfAlsaPcm) and a
// server answers on the PulseAudio protocol (PulseAudio, or PipeWire's PulseAudio service), the audio
// comes straight from that server's source (PulseAudioCapture); otherwise through PortAudio. The
// choice is made by each open; the device list and its numbers are PortAudio's either way.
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
    // "straight from the sound server (its default source)", "straight from the sound server (source
    // "NAME")" or "through ALSA" (the PortAudio host API's name); empty before the first open.
    std::string pathDescription() const override;

    // Whether the open capture reads the sound server directly (tests, benchmarks).
    bool usesSoundServer() const { return native_; }

private:
    IAudioCapture& active() const;

    const std::shared_ptr<const PortAudioInputDevices> devices_;
    // Made by open, replaced only by the next open after a close; the consumer never sees it change
    // while it may be waiting. The owner's thread writes the three below in open and reads them.
    std::unique_ptr<IAudioCapture> capture_;
    bool native_ = false;
    std::string path_;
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
