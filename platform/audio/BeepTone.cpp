#include "platform/audio/BeepTone.h"

#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/SoundServerCapture.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace sorvane::platform {

namespace {

constexpr double kAmplitude = 0.3 * 32767.0;
constexpr unsigned long kChunkFrames = 512; // frames handed to the stream per write

// The samples of one tone, computed chunk by chunk as they are written.
struct ToneState {
    double phase = 0.0;
    double step = 0.0;            // phase increment per frame
    long framesLeft = 0;
    long totalFrames = 0;
    long rampFrames = 1;          // short fade in and out so the tone does not click
    int channels = 1;

    // Fills `frames` frames of `out` with the next samples of the tone, silence after its end.
    void fill(std::int16_t* out, unsigned long frames) {
        for (unsigned long i = 0; i < frames; ++i) {
            std::int16_t value = 0;
            if (framesLeft > 0) {
                const long played = totalFrames - framesLeft;
                double gain = 1.0;
                if (played < rampFrames) {
                    gain = static_cast<double>(played) / static_cast<double>(rampFrames);
                } else if (framesLeft < rampFrames) {
                    gain = static_cast<double>(framesLeft) / static_cast<double>(rampFrames);
                }
                value = static_cast<std::int16_t>(kAmplitude * gain * std::sin(phase));
                phase += step;
                if (phase > 2.0 * std::numbers::pi) {
                    phase -= 2.0 * std::numbers::pi;
                }
                --framesLeft;
            }
            for (int c = 0; c < channels; ++c) {
                *out++ = value;
            }
        }
    }
};

PaDeviceIndex findOutput(const std::string& name) {
    if (name.empty()) {
        return Pa_GetDefaultOutputDevice();
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxOutputChannels > 0 && info->name != nullptr && name == info->name) {
            return i;
        }
    }
    return paNoDevice;
}

} // namespace

BeepTone::BeepTone(std::string outputDeviceName) : deviceName_(std::move(outputDeviceName)) {}

void BeepTone::playTone(int frequencyHz, int durationMs) {
    lastSounded_ = false;
    if (!session_.ok() || frequencyHz <= 0 || durationMs <= 0) {
        return;
    }
    // Through a device that leads to the sound server, a hung server would hold the stream's open
    // (and with it every other use of PortAudio, such as a recorder opening its device again) for
    // as long as the ALSA plugin waits on it: no tone then.
    bool toServer = false;
    {
        auto api = PortAudioSession::apiLock();
        const PaDeviceIndex device = findOutput(deviceName_);
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        toServer = host != nullptr && host->type == paALSA && info->name != nullptr &&
                   soundServerSourceOfAlsaPcm(info->name).has_value();
    }
    if (toServer && PulseAudioCapture::serverHangs()) {
        return;
    }
    // The stream is written from this thread (PortAudio's blocking interface): a callback stream
    // starts a thread of PortAudio's own, and when that thread takes more than a second to start
    // (a loaded machine, a slow server) Pa_StartStream cancels it and fails, after which
    // Pa_CloseStream fails too and the stream, its device and its sound server connection stay
    // open for good, one more with every such beep.
    ToneState tone;
    PaStream* stream = nullptr;
    {
        auto api = PortAudioSession::apiLock();
        const PaDeviceIndex device = findOutput(deviceName_);
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (info == nullptr || info->maxOutputChannels <= 0) {
            return;
        }
        const double rate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 44100.0;
        tone.channels = info->maxOutputChannels >= 2 ? 2 : 1;
        tone.step = 2.0 * std::numbers::pi * frequencyHz / rate;
        tone.totalFrames = static_cast<long>(rate * durationMs / 1000.0);
        tone.framesLeft = tone.totalFrames;
        tone.rampFrames = std::max(1L, std::min(tone.totalFrames / 4, static_cast<long>(rate * 0.002)));

        PaStreamParameters out{};
        out.device = device;
        out.channelCount = tone.channels;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info->defaultLowOutputLatency;
        if (Pa_OpenStream(&stream, nullptr, &out, rate, paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr) !=
            paNoError) {
            return;
        }
    }
    if (Pa_StartStream(stream) == paNoError) {
        // The tone, then silence for as long as the stream holds, so that all of the tone is heard
        // before the stream is dropped. A device that takes nothing for the tone's length plus two
        // seconds is given up on.
        const PaStreamInfo* info = Pa_GetStreamInfo(stream);
        const double rate = info != nullptr && info->sampleRate > 0 ? info->sampleRate : 44100.0;
        const double latency = info != nullptr ? info->outputLatency : 0.0;
        long silenceLeft = static_cast<long>(rate * (latency + 0.02));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs + 2000);
        std::int16_t chunk[kChunkFrames * 2];
        bool failed = false;
        while ((tone.framesLeft > 0 || silenceLeft > 0) && std::chrono::steady_clock::now() < deadline) {
            const bool inTone = tone.framesLeft > 0;
            const unsigned long frames =
                static_cast<unsigned long>(std::min<long>(kChunkFrames, inTone ? tone.framesLeft : silenceLeft));
            tone.fill(chunk, frames);
            const PaError written = Pa_WriteStream(stream, chunk, frames);
            if (written != paNoError && written != paOutputUnderflowed) {
                failed = true;
                break;
            }
            if (!inTone) {
                silenceLeft -= static_cast<long>(frames);
            }
        }
        lastSounded_ = !failed && tone.framesLeft == 0;
        Pa_AbortStream(stream);
    }
    {
        auto api = PortAudioSession::apiLock();
        Pa_CloseStream(stream);
    }
}

} // namespace sorvane::platform
