#pragma once
#include "platform/system/SleepInhibitor.h"

namespace sorvane::platform {

// ISleepInhibitor for tests: holds what it was last told and counts the changes.
class FakeSleepInhibitor final : public ISleepInhibitor {
public:
    void setHeld(bool wanted) override {
        if (wanted != held)
            ++changes;
        held = wanted;
        ++calls;
    }
    bool held = false;
    int changes = 0;
    int calls = 0;
};

} // namespace sorvane::platform
