#include "platform/audio/PortAudioInputDevices.h"

#include <portaudio.h>

#include "platform/audio/SoundServerCapture.h"

namespace sorvane::platform {

namespace {

// Whether the device takes 44.1 kHz 16-bit stereo capture. A stereo device that is busy right now
// (another stream holds it: PortAudio says "device unavailable") is still suitable: suitability is a
// capability of the device, and a device that is recording must not drop out of the list.
bool opensForCdCapture(PaDeviceIndex index, const PaDeviceInfo& info) {
    if (info.maxInputChannels < 2) {
        return false;
    }
    PaStreamParameters input{};
    input.device = index;
    input.channelCount = 2;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info.defaultLowInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;
    const PaError result = Pa_IsFormatSupported(&input, nullptr, 44100.0);
    return result == paFormatIsSupported || result == paDeviceUnavailable;
}

// Whether the device is an ALSA PCM that leads to the desktop's sound server. The server takes any
// rate and channel count and converts; its PCM fails the format check only when the source it names
// is not there yet (an interface not plugged in) or no server answers, which says nothing of what
// the device can record.
bool leadsToSoundServer(const PaDeviceInfo& info) {
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info.hostApi);
    return host != nullptr && host->type == paALSA && info.name != nullptr &&
           soundServerSourceOfAlsaPcm(info.name).has_value();
}

} // namespace

PortAudioInputDevices::PortAudioInputDevices() {
    if (!session_.ok()) {
        return;
    }
    auto lock = PortAudioSession::apiLock();
    const PaDeviceIndex total = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < total; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr) {
            // Details unreadable: still a device in the numbering, never suitable. Without input
            // channels we cannot tell it is an input, so it is not listed at all.
            continue;
        }
        if (info->maxInputChannels <= 0) {
            continue;
        }
        const bool suitable =
            opensForCdCapture(index, *info) || (info->maxInputChannels >= 2 && leadsToSoundServer(*info));
        inputs_.push_back(Entry{index, info->name != nullptr ? info->name : "", suitable});
    }
}

int PortAudioInputDevices::count() const {
    return static_cast<int>(inputs_.size());
}

std::string PortAudioInputDevices::productName(int device) const {
    if (device < 0 || device >= count()) {
        return {};
    }
    return inputs_[static_cast<std::size_t>(device)].name;
}

bool PortAudioInputDevices::isSuitable(int device) const {
    if (device < 0 || device >= count()) {
        return false;
    }
    return inputs_[static_cast<std::size_t>(device)].suitable;
}

int PortAudioInputDevices::portAudioIndex(int device) const {
    if (device < 0 || device >= count()) {
        return paNoDevice;
    }
    return inputs_[static_cast<std::size_t>(device)].portAudioIndex;
}

int PortAudioInputDevices::findByName(const std::string& name) const {
    for (int device = 0; device < count(); ++device) {
        if (inputs_[static_cast<std::size_t>(device)].name == name) {
            return device;
        }
    }
    return -1;
}

} // namespace sorvane::platform
