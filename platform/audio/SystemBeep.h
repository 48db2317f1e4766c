#pragma once

namespace sorvane::platform {

// The desktop's default notification sound (what MessageBeep(0) was). May be called from any thread;
// never blocks and never throws. The application supplies the Qt implementation (platform/ui).
class ISystemBeep {
public:
    virtual ~ISystemBeep() = default;
    virtual void beep() = 0;
};

} // namespace sorvane::platform
