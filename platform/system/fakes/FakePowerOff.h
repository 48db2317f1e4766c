#pragma once
#include "platform/system/PowerOff.h"

#include <string>

namespace sorvane::platform {

// IPowerOff for tests: answers as told and counts the requests.
class FakePowerOff final : public IPowerOff {
public:
    bool canPowerOff() override { return allowed; }
    bool powerOff(std::string* error) override {
        ++requests;
        if (!succeeds && error)
            *error = "power-off refused";
        return succeeds;
    }
    bool allowed = true;
    bool succeeds = true;
    int requests = 0;
};

} // namespace sorvane::platform
