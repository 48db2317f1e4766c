#pragma once
#include "logger/NewRecordingFile.h"
#include "streams/KVRBeeper.h"

namespace sorvane {

// The new-file routine's short tones through the program's beeper: the default sound, then the tone
// on a thread of its own; the caller never waits.
class TBeeperRecordingBeeps final : public IRecordingBeeps {
public:
    explicit TBeeperRecordingBeeps(TKVRBeeper& beeper) : beeper_(beeper) {}
    void AsyncBeepTone(int frequencyHz, int durationMs) override { beeper_.AsyncBeepTone(frequencyHz, durationMs); }

private:
    TKVRBeeper& beeper_;
};

} // namespace sorvane
