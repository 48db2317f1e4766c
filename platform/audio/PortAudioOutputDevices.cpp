/*
 * Builds a list of PortAudio's output devices once, in the constructor, and answers every later
 * query from that list. Device numbers are positions in it, not PortAudio indices.
 */
#include "platform/audio/PortAudioOutputDevices.h"

#include <portaudio.h>

namespace sorvane::platform {

namespace {

// Asks PortAudio about the format without opening a stream; devices with fewer than two output
// channels are refused before the query.
bool opensForCdPlayback(PaDeviceIndex index, const PaDeviceInfo& info)
{
    if (info.maxOutputChannels < 2)
        return false;
    PaStreamParameters output{};
    output.device = index;
    output.channelCount = 2;
    output.sampleFormat = paInt16;
    output.suggestedLatency = info.defaultLowOutputLatency;
    output.hostApiSpecificStreamInfo = nullptr;
    return Pa_IsFormatSupported(nullptr, &output, 44100.0) == paFormatIsSupported;
}

} // namespace

PortAudioOutputDevices::PortAudioOutputDevices()
{
    if (!session_.ok())
        return;
    auto lock = PortAudioSession::apiLock();
    const PaDeviceIndex systemDefault = Pa_GetDefaultOutputDevice();
    const PaDeviceIndex total = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < total; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr || info->maxOutputChannels <= 0)
            continue;
        // The size before the push is the number this device is about to get: if index 0 is input
        // only and 1 and 2 play, a default of 2 becomes device 1. With no system default nothing
        // matches and default_ stays -1.
        if (index == systemDefault)
            default_ = static_cast<int>(outputs_.size());
        outputs_.push_back(Entry{index, info->name != nullptr ? info->name : "", opensForCdPlayback(index, *info)});
    }
}

int PortAudioOutputDevices::count() const { return static_cast<int>(outputs_.size()); }

std::string PortAudioOutputDevices::productName(int device) const
{
    if (device < 0 || device >= count())
        return {};
    return outputs_[static_cast<std::size_t>(device)].name;
}

bool PortAudioOutputDevices::canPlayCdFormat(int device) const
{
    if (device < 0 || device >= count())
        return false;
    return outputs_[static_cast<std::size_t>(device)].cdFormat;
}

int PortAudioOutputDevices::defaultDevice() const { return default_; }

} // namespace sorvane::platform
