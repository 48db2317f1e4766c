#pragma once
#include <functional>

#include "platform/audio/SystemBeep.h"

namespace sorvane::platform {

// The system beep through Qt (QApplication::beep). From the main thread it sounds at once; from any
// other thread it is posted to the main thread's event loop and the caller goes on. Without a
// QApplication nothing sounds.
class QtSystemBeep final : public ISystemBeep {
public:
    // `sound` replaces QApplication::beep (tests); it always runs on the main thread.
    explicit QtSystemBeep(std::function<void()> sound = {});
    void beep() override;

private:
    std::function<void()> sound_;
};

} // namespace sorvane::platform
