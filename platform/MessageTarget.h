#pragma once
#include <cstdint>

namespace sorvane::platform {

// A window that receives the system's numbered messages (what a window handle was to the original):
// a recorder's notify window, the main window, a scan-progress panel. Posting never blocks and may be
// called from any thread; the message is delivered later on the receiver's own thread.
// A null IMessageTarget* plays the part of "no window" (handle 0): posting to it is skipped by callers.
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    virtual void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

} // namespace sorvane::platform
