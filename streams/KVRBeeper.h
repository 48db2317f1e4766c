#pragma once
#include <atomic>
#include <cstdint>

#include "platform/audio/BeepTone.h"
#include "platform/audio/SystemBeep.h"
#include "platform/messages/ThreadRegistry.h"

namespace sorvane {

// The values of one tone, handed to its beep thread.
struct TKVRBeeperTone {
    std::int32_t Frequency;  // Hz
    std::int32_t Duration;   // ms
};

// Audible feedback that never holds the caller: the desktop's default sound at once, in the caller's
// thread, then a tone on a thread of its own (in `threads`, which waits for it at shutdown).
// AsyncBeep and AsyncBeepTone may be called from any thread and concurrently; each call sounds with
// its own values; neither waits for the tone nor raises. At most kMaxTonesAtOnce tones sound at a
// time: a call while that many still sound gives only the default sound (the recycler beeps for
// every file it deletes, thousands within a second after a cut allocation, and that many streams
// opened at once made PortAudio abort the program).
class TKVRBeeper {
public:
    TKVRBeeper(platform::ISystemBeep& systemBeep, platform::ITonePlayer& tones, platform::ThreadRegistry& threads);

    // The default sound, then 400 Hz for 50 ms.
    void AsyncBeep();
    // The default sound, then the given tone.
    void AsyncBeepTone(std::int32_t frequency, std::int32_t duration);

    // What a beep thread runs: without a tone 400 Hz for 50 ms, else the tone's values.
    void BeepProc(const TKVRBeeperTone* tone);

    static constexpr std::int32_t DefaultFrequency = 400;
    static constexpr std::int32_t DefaultDuration = 50;
    static constexpr int kMaxTonesAtOnce = 8;

private:
    void systemSound();
    void startBeepThread(TKVRBeeperTone tone);

    platform::ISystemBeep& systemBeep_;
    platform::ITonePlayer& tones_;
    platform::ThreadRegistry& threads_;
    std::atomic<int> tonesSounding_{0};
};

} // namespace sorvane
