#include "platform/audio/BeepTone.h"

#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/SoundServerCapture.h"

#include <portaudio.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

namespace sorvane::platform {

namespace {

constexpr double kAmplitude = 0.3 * 32767.0;

// State shared with the audio callback of one tone; lives on the caller's stack until the stream is
// closed.
struct ToneState {
    double phase = 0.0;
    double step = 0.0;            // phase increment per frame
    // Written by the audio callback, read by the caller once the tone ended or timed out.
    std::atomic<long> framesLeft{0};
    long totalFrames = 0;
    long rampFrames = 1;          // short fade in and out so the tone does not click
    int channels = 1;
    sem_t finished{};
};

int toneCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
    auto* tone = static_cast<ToneState*>(user);
    auto* out = static_cast<std::int16_t*>(output);
    for (unsigned long i = 0; i < frames; ++i) {
        std::int16_t value = 0;
        const long left = tone->framesLeft.load(std::memory_order_relaxed);
        if (left > 0) {
            const long played = tone->totalFrames - left;
            double gain = 1.0;
            if (played < tone->rampFrames) {
                gain = static_cast<double>(played) / static_cast<double>(tone->rampFrames);
            } else if (left < tone->rampFrames) {
                gain = static_cast<double>(left) / static_cast<double>(tone->rampFrames);
            }
            value = static_cast<std::int16_t>(kAmplitude * gain * std::sin(tone->phase));
            tone->phase += tone->step;
            if (tone->phase > 2.0 * std::numbers::pi) {
                tone->phase -= 2.0 * std::numbers::pi;
            }
            tone->framesLeft.store(left - 1, std::memory_order_release);
        }
        for (int c = 0; c < tone->channels; ++c) {
            *out++ = value;
        }
    }
    return tone->framesLeft.load(std::memory_order_relaxed) > 0 ? paContinue : paComplete;
}

void toneFinished(void* user) {
    sem_post(&static_cast<ToneState*>(user)->finished);
}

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
    ToneState tone;
    sem_init(&tone.finished, 0, 0);
    PaStream* stream = nullptr;
    {
        auto api = PortAudioSession::apiLock();
        const PaDeviceIndex device = findOutput(deviceName_);
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (info == nullptr || info->maxOutputChannels <= 0) {
            sem_destroy(&tone.finished);
            return;
        }
        const double rate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 44100.0;
        tone.channels = info->maxOutputChannels >= 2 ? 2 : 1;
        tone.step = 2.0 * std::numbers::pi * frequencyHz / rate;
        tone.totalFrames = static_cast<long>(rate * durationMs / 1000.0);
        tone.framesLeft.store(tone.totalFrames);
        tone.rampFrames = std::max(1L, std::min(tone.totalFrames / 4, static_cast<long>(rate * 0.002)));

        PaStreamParameters out{};
        out.device = device;
        out.channelCount = tone.channels;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info->defaultLowOutputLatency;
        if (Pa_OpenStream(&stream, nullptr, &out, rate, paFramesPerBufferUnspecified, paClipOff, &toneCallback,
                          &tone) != paNoError) {
            sem_destroy(&tone.finished);
            return;
        }
        Pa_SetStreamFinishedCallback(stream, &toneFinished);
    }
    if (Pa_StartStream(stream) == paNoError) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const long long waitMs = static_cast<long long>(durationMs) + 2000;
        until.tv_sec += static_cast<time_t>(waitMs / 1000);
        until.tv_nsec += static_cast<long>((waitMs % 1000) * 1000000);
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        while (sem_clockwait(&tone.finished, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
        Pa_AbortStream(stream);
        lastSounded_ = tone.framesLeft.load(std::memory_order_acquire) == 0;
    }
    {
        auto api = PortAudioSession::apiLock();
        Pa_CloseStream(stream);
    }
    sem_destroy(&tone.finished);
}

} // namespace sorvane::platform
