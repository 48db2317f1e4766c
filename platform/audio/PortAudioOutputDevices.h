#pragma once
#include <string>
#include <vector>

#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/PortAudioSession.h"

namespace sorvane::platform {

// The machine's playback devices as PortAudio lists them: every PortAudio device with output
// channels, in PortAudio's order, read once when the object is made (it holds a PortAudio session, so
// the list stays valid for its lifetime). Whether a device plays 44.1 kHz 16-bit stereo is tested once
// per device at construction.
//
// Thread contract: const after construction; every member may be called from any thread.
class PortAudioOutputDevices final : public IAudioOutputDevices {
public:
    PortAudioOutputDevices();

    int count() const override;
    std::string productName(int device) const override;
    bool canPlayCdFormat(int device) const override;
    int defaultDevice() const override;

    bool available() const { return session_.ok(); }

private:
    struct Entry {
        int portAudioIndex;
        std::string name;
        bool cdFormat;
    };
    PortAudioSession session_;
    std::vector<Entry> outputs_;
    int default_ = -1;
};

} // namespace sorvane::platform
