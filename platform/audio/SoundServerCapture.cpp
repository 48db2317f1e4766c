#include "platform/audio/SoundServerCapture.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <cstdlib>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PulseAudioCapture.h"

namespace sorvane::platform {

namespace {

// A setting of a PCM definition as text (strings as they are, numbers in decimal); empty when absent.
std::string textSetting(snd_config_t* pcm, const char* key) {
    snd_config_t* node = nullptr;
    char* value = nullptr;
    if (snd_config_search(pcm, key, &node) < 0 || snd_config_get_ascii(node, &value) < 0 || value == nullptr) {
        return {};
    }
    std::string text = value;
    std::free(value);
    return text;
}

// Aliases and plugins in front of the server's PCM are followed this deep at most (a configuration
// that refers to itself ends here).
constexpr int kMaxPcmDepth = 8;

std::optional<std::string> sourceOfDefinition(snd_config_t* top, snd_config_t* pcm, int depth);

// A PCM named by a setting: a name to look up, or a definition written in place.
std::optional<std::string> sourceOfReference(snd_config_t* top, snd_config_t* reference, int depth) {
    if (depth >= kMaxPcmDepth) {
        return std::nullopt;
    }
    if (snd_config_get_type(reference) == SND_CONFIG_TYPE_COMPOUND) {
        return sourceOfDefinition(top, reference, depth + 1);
    }
    const char* name = nullptr;
    if (snd_config_get_string(reference, &name) < 0 || name == nullptr || name[0] == '\0') {
        return std::nullopt;
    }
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(top, "pcm", name, &definition) < 0 || definition == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> source = sourceOfDefinition(top, definition, depth + 1);
    snd_config_delete(definition);
    return source;
}

std::optional<std::string> sourceOfDefinition(snd_config_t* top, snd_config_t* pcm, int depth) {
    const std::string type = textSetting(pcm, "type");
    if (type == "pulse") {
        return textSetting(pcm, "device");
    }
    if (type == "pipewire") {
        const std::string node = textSetting(pcm, "capture_node");
        return node == "-1" ? std::string() : node;
    }
    // The capture side of the plugins that only pass the audio on: "plug" converts the format (the
    // server does that itself), "asym" picks a PCM per direction.
    const char* next = type == "plug" ? "slave" : type == "asym" ? "capture" : nullptr;
    snd_config_t* side = nullptr;
    if (next == nullptr || snd_config_search(pcm, next, &side) < 0) {
        return std::nullopt;
    }
    snd_config_t* reference = side;
    if (snd_config_get_type(side) == SND_CONFIG_TYPE_COMPOUND && snd_config_search(side, "pcm", &reference) < 0) {
        return std::nullopt;
    }
    return sourceOfReference(top, reference, depth);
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

std::optional<std::string> soundServerSourceOfAlsaPcm(const std::string& pcmName) {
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
        source = sourceOfDefinition(top, pcm, 0);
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
    std::string hostApi = "PortAudio";
    if (devices_ && devices_->available()) {
        auto api = PortAudioSession::apiLock();
        const int index = devices_->portAudioIndex(format.device);
        const PaDeviceInfo* info = index != paNoDevice ? Pa_GetDeviceInfo(index) : nullptr;
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (host != nullptr && host->name != nullptr) {
            hostApi = host->name;
        }
        if (host != nullptr && host->type == paALSA && info->name != nullptr) {
            source = soundServerSourceOfAlsaPcm(info->name);
        }
    }
    if (source) {
        auto native = std::make_unique<PulseAudioCapture>(*source);
        const AudioCaptureStatus status = native->open(format);
        if (status.ok()) {
            capture_ = std::move(native);
            native_ = true;
            path_ = "straight from the sound server (" +
                    (source->empty() ? std::string("its default source") : "source \"" + *source + "\"") + ")";
            return AudioCaptureStatus::success();
        }
        // A server that holds the connection without answering (hung, or stopped) would hold the
        // ALSA plugin too, which waits on it far longer and without a bound of ours: the open fails
        // now, and the caller's next try finds out whether the server came back.
        if (PulseAudioCapture::isServerTimeout(status)) {
            return status;
        }
        // No server, or it refused: the ALSA plugin gets its chance and reports in its own words.
    }
    auto portAudio = std::make_unique<PortAudioCapture>(devices_);
    const AudioCaptureStatus status = portAudio->open(format);
    if (status.ok()) {
        capture_ = std::move(portAudio);
        native_ = false;
        path_ = "through " + hostApi;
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
std::string SoundServerCapture::pathDescription() const { return path_; }

} // namespace sorvane::platform
