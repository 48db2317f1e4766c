#pragma once
#include <string>

namespace sorvane::platform {

// The machine's audio playback devices in PortAudio's order: the playback-device numbering
// (device 0 .. count()-1) the player's device check walks.
class IAudioOutputDevices {
public:
    virtual ~IAudioOutputDevices() = default;
    virtual int count() const = 0;
    // The device's product name; empty when the device's details cannot be read.
    virtual std::string productName(int device) const = 0;
    // Whether the device opens for 44.1 kHz 16-bit stereo playback.
    virtual bool canPlayCdFormat(int device) const = 0;
    // The system's default playback device; -1 when there is none.
    virtual int defaultDevice() const = 0;
};

} // namespace sorvane::platform
