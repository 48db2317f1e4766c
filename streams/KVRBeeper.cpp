#include "streams/KVRBeeper.h"

#include "streams/SynchedThreads.h"

namespace sorvane {

TKVRBeeper::TKVRBeeper(platform::ISystemBeep& systemBeep, platform::ITonePlayer& tones,
                       platform::ThreadRegistry& threads)
    : systemBeep_(systemBeep), tones_(tones), threads_(threads) {}

void TKVRBeeper::systemSound() {
    try {
        systemBeep_.beep();
    } catch (...) {
        // A beep never fails its caller.
    }
}

void TKVRBeeper::startBeepThread(TKVRBeeperTone tone) {
    if (tonesSounding_.fetch_add(1) >= kMaxTonesAtOnce) {
        tonesSounding_.fetch_sub(1);
        return; // drowned in the tones still sounding
    }
    try {
        // The tone travels by value with its thread, so back-to-back calls keep their own values.
        RunInThread(threads_, [this, tone] {
            BeepProc(&tone);
            tonesSounding_.fetch_sub(1);
        });
    } catch (...) {
        tonesSounding_.fetch_sub(1);
        // No thread: no tone, and the caller is not told.
    }
}

void TKVRBeeper::AsyncBeep() {
    systemSound();
    startBeepThread(TKVRBeeperTone{DefaultFrequency, DefaultDuration});
}

void TKVRBeeper::AsyncBeepTone(std::int32_t frequency, std::int32_t duration) {
    systemSound();
    startBeepThread(TKVRBeeperTone{frequency, duration});
}

void TKVRBeeper::BeepProc(const TKVRBeeperTone* tone) {
    const std::int32_t frequency = tone != nullptr ? tone->Frequency : DefaultFrequency;
    const std::int32_t duration = tone != nullptr ? tone->Duration : DefaultDuration;
    try {
        tones_.playTone(frequency, duration);
    } catch (...) {
    }
}

} // namespace sorvane
