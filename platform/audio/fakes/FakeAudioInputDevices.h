#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioDeviceList.h"

namespace sorvane::platform {

// Recording devices for tests: a fixed list of (product name, suitable). A device whose details
// "cannot be read" is one with an empty name and not suitable.
class FakeAudioInputDevices final : public IAudioInputDevices {
public:
    struct Device {
        std::string name;
        bool suitable = true;
    };

    FakeAudioInputDevices() = default;
    explicit FakeAudioInputDevices(std::vector<Device> devices) : devices_(std::move(devices)) {}

    void add(std::string name, bool suitable = true) { devices_.push_back(Device{std::move(name), suitable}); }

    int count() const override { return static_cast<int>(devices_.size()); }
    std::string productName(int device) const override {
        return inRange(device) ? devices_[static_cast<std::size_t>(device)].name : std::string();
    }
    bool isSuitable(int device) const override {
        return inRange(device) && devices_[static_cast<std::size_t>(device)].suitable;
    }

private:
    bool inRange(int device) const { return device >= 0 && device < count(); }
    std::vector<Device> devices_;
};

} // namespace sorvane::platform
