#include "platform/audio/SoundServerCapture.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PulseAudioCapture.h"

namespace sorvane::platform {

namespace {

std::string stringSetting(snd_config_t* pcm, const char* key) {
    snd_config_t* node = nullptr;
    const char* value = nullptr;
    if (snd_config_search(pcm, key, &node) < 0 || snd_config_get_string(node, &value) < 0 || value == nullptr) {
        return {};
    }
    return value;
}

// A closed capture that answers like one that never opened.
class ClosedCapture final : public IAudioCapture {
public:
    AudioCaptureStatus open(const AudioCaptureFormat&) override { return AudioCaptureStatus::success(); }
    AudioCaptureStatus start() override {
        return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, paInvalidFlag,
                                           "The capture is not open");
    }
    AudioCaptureStatus stop() override { return AudioCaptureStatus::success(); }
    AudioCaptureStatus close() override { return AudioCaptureStatus::success(); }
    bool isOpen() const override { return false; }
    bool isRunning() const override { return false; }
    CaptureWait waitBuffer(CapturedBuffer&, std::chrono::milliseconds) override { return CaptureWait::Stopped; }
    std::uint64_t overruns() const override { return 0; }
    AudioCaptureStatus deviceError() const override { return AudioCaptureStatus::success(); }
};

} // namespace

std::optional<std::string> pulseSourceOfAlsaPcm(const std::string& pcmName) {
    if (pcmName.empty()) {
        return std::nullopt;
    }
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> source;
    snd_config_t* pcm = nullptr;
    if (snd_config_search_definition(top, "pcm", pcmName.c_str(), &pcm) >= 0 && pcm != nullptr) {
        if (stringSetting(pcm, "type") == "pulse") {
            source = stringSetting(pcm, "device");
        }
        snd_config_delete(pcm);
    }
    snd_config_unref(top);
    return source;
}

SoundServerCapture::SoundServerCapture(std::shared_ptr<const PortAudioInputDevices> devices)
    : devices_(std::move(devices)), capture_(std::make_unique<ClosedCapture>()) {}

SoundServerCapture::~SoundServerCapture() {
    close();
}

IAudioCapture& SoundServerCapture::active() const {
    return *capture_;
}

AudioCaptureStatus SoundServerCapture::open(const AudioCaptureFormat& format) {
    if (capture_->isOpen()) {
        return AudioCaptureStatus::failure(AudioCaptureError::InvalidParameters, paInvalidFlag,
                                           "The capture is already open");
    }
    std::optional<std::string> source;
    if (devices_ && devices_->available()) {
        auto api = PortAudioSession::apiLock();
        const int index = devices_->portAudioIndex(format.device);
        const PaDeviceInfo* info = index != paNoDevice ? Pa_GetDeviceInfo(index) : nullptr;
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (host != nullptr && host->type == paALSA && info->name != nullptr) {
            source = pulseSourceOfAlsaPcm(info->name);
        }
    }
    if (source) {
        auto native = std::make_unique<PulseAudioCapture>(*source);
        if (native->open(format).ok()) {
            capture_ = std::move(native);
            native_ = true;
            return AudioCaptureStatus::success();
        }
        // No server, or it refused: the ALSA plugin gets its chance and reports in its own words.
    }
    auto portAudio = std::make_unique<PortAudioCapture>(devices_);
    const AudioCaptureStatus status = portAudio->open(format);
    if (status.ok()) {
        capture_ = std::move(portAudio);
        native_ = false;
    }
    return status;
}

AudioCaptureStatus SoundServerCapture::start() { return active().start(); }
AudioCaptureStatus SoundServerCapture::stop() { return active().stop(); }
AudioCaptureStatus SoundServerCapture::close() { return active().close(); }
bool SoundServerCapture::isOpen() const { return active().isOpen(); }
bool SoundServerCapture::isRunning() const { return active().isRunning(); }
CaptureWait SoundServerCapture::waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) {
    return active().waitBuffer(out, timeout);
}
std::uint64_t SoundServerCapture::overruns() const { return active().overruns(); }
std::uint64_t SoundServerCapture::inputOverflows() const { return active().inputOverflows(); }
AudioCaptureStatus SoundServerCapture::deviceError() const { return active().deviceError(); }

} // namespace sorvane::platform
