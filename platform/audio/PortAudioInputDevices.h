#pragma once
#include <string>
#include <vector>

#include "platform/audio/AudioDeviceList.h"
#include "platform/audio/PortAudioSession.h"

namespace sorvane::platform {

// The machine's recording devices as PortAudio lists them: every PortAudio device with input
// channels, in PortAudio's order. The list is read once, when the object is made, and stays the same
// for its lifetime (it holds a PortAudio session, so the PortAudio indices behind the numbers stay
// valid): device numbers handed out by this object mean the same device until it is destroyed.
// Suitability (44.1 kHz, 16-bit, stereo capture opens) is tested once per device at construction, so a
// device that is busy recording later is not reported unsuitable because of it. A stereo PCM that
// leads to the sound server is suitable even when that open fails: the server converts any format,
// and its source may just not be there yet when the list is made.
//
// PortAudio reads its device list when it is first initialised and may leave out devices busy then;
// the application therefore makes one list at start-up, before any capture runs, and keeps it (and
// with it PortAudio's list) for the program's life; lists made later while it lives number alike.
//
// Thread contract: const after construction; every member may be called from any thread.
class PortAudioInputDevices final : public IAudioInputDevices {
public:
    PortAudioInputDevices();

    int count() const override;
    std::string productName(int device) const override;
    bool isSuitable(int device) const override;

    // The PortAudio device index of recording device `device`; -1 (paNoDevice) when out of range.
    int portAudioIndex(int device) const;
    // The recording-device number of the first device with this exact name; -1 when none.
    int findByName(const std::string& name) const;

    // Whether PortAudio could be initialised; when not, the list is empty.
    bool available() const { return session_.ok(); }
    const PortAudioSession& session() const { return session_; }

private:
    struct Entry {
        int portAudioIndex;
        std::string name;
        bool suitable;
    };
    PortAudioSession session_;
    std::vector<Entry> inputs_;
};

} // namespace sorvane::platform
