#pragma once
#include <string>

namespace sorvane::platform {

// The machine's audio input devices in PortAudio's order: this is the recording-device numbering
// (device 0 .. count()-1) used by settings, dialogs and recorders.
class IAudioInputDevices {
public:
    virtual ~IAudioInputDevices() = default;
    virtual int count() const = 0;
    // The device's product name; empty when the device's details cannot be read.
    virtual std::string productName(int device) const = 0;
    // Whether the device's details can be read and it opens for 44.1 kHz 16-bit stereo capture.
    virtual bool isSuitable(int device) const = 0;
};

} // namespace sorvane::platform
