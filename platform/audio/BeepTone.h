#pragma once
#include <string>

#include "platform/audio/PortAudioSession.h"

namespace sorvane::platform {

// Sounds a tone of a frequency (Hz) and length (ms) and returns when it has ended, as the kernel's
// beep call did. Callers that must not wait run it on a thread of their own (see TKVRBeeper).
// Never throws; without a usable output device it returns at once and nothing sounds.
class ITonePlayer {
public:
    virtual ~ITonePlayer() = default;
    virtual void playTone(int frequencyHz, int durationMs) = 0;
};

// A sine tone through PortAudio: the default output device, or the output device of the given
// PortAudio name. Safe to call from several threads at once; each call opens its own short stream.
// A stream that does not finish within the tone's length plus two seconds is aborted, so a stuck
// device never holds the caller for long.
class BeepTone final : public ITonePlayer {
public:
    explicit BeepTone(std::string outputDeviceName = {});
    void playTone(int frequencyHz, int durationMs) override;

    // Whether the last playTone found an output device and played through it (for tests).
    bool lastToneSounded() const { return lastSounded_; }

private:
    PortAudioSession session_;
    std::string deviceName_;
    bool lastSounded_ = false;
};

} // namespace sorvane::platform
