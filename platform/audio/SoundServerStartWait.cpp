/*
 * Tries a capture PCM until it opens or the attempts run out, reaching the outside world only
 * through hooks. One function binds them to ALSA and the real thread sleep; the loop itself keeps
 * no state between calls, so other hooks can drive it without a sound device or real delays.
 */
#include "platform/audio/SoundServerStartWait.h"

#include <alsa/asoundlib.h>

#include <thread>

#include "platform/audio/QuietAudioLibraries.h"
#include "platform/audio/SoundServerCapture.h"

namespace sorvane::platform {

SoundServerStartWait::Hooks SoundServerStartWait::forThisMachine(std::function<void(const std::string& line)> log) {
    Hooks hooks;
    // ALSA's lines about what it cannot find (no sound card, a server that is not up) are not ours:
    // reading its configuration for a device already prints them.
    hooks.leadsToServer = [](const std::string& pcm) {
        quietAudioLibraries();
        return soundServerSourceOfAlsaPcm(pcm).has_value();
    };
    hooks.opens = [](const std::string& pcm) {
        quietAudioLibraries();
        snd_pcm_t* handle = nullptr;
        // Non-blocking, so a PCM in use elsewhere fails at once instead of holding up the start;
        // that failure counts like any other.
        if (snd_pcm_open(&handle, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
            return false;
        }
        // Only the result matters; a handle kept open could hold the device against the capture
        // that follows.
        snd_pcm_close(handle);
        return true;
    };
    hooks.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    hooks.log = std::move(log);
    // endAsked is still empty here, so a wait with these hooks runs to its last attempt unless the
    // caller sets it.
    return hooks;
}

SoundServerStartWait::SoundServerStartWait(Hooks hooks) : hooks_(std::move(hooks)) {}

bool SoundServerStartWait::waitFor(const std::string& pcm) const {
    if (pcm.empty() || !hooks_.leadsToServer(pcm)) {
        return true;
    }
    const auto write = [this](const std::string& line) {
        if (hooks_.log) {
            hooks_.log(line);
        }
    };
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (hooks_.opens(pcm)) {
            if (attempt > 1) {
                write("the sound server answers; the recording devices are listed");
            }
            return true;
        }
        // Leaving before the sleep gives 31 attempts but 30 sleeps, hence the 1000 * 30 / 1000 =
        // 30 s in the log line.
        if (attempt == kAttempts) {
            break;
        }
        if (attempt == 1) {
            write("the recording device \"" + pcm + "\" leads to the sound server, which does not answer yet; the "
                  "recording devices are listed once it does, or after " +
                  std::to_string(kInterval.count() * (kAttempts - 1) / 1000) + " s");
        }
        hooks_.sleep(kInterval);
        if (hooks_.endAsked && hooks_.endAsked()) {
            write("Sorvane is to end: the start-up waits no longer for the sound server");
            return false;
        }
    }
    write("the sound server did not answer; the recording devices are listed without its devices");
    return false;
}

} // namespace sorvane::platform
