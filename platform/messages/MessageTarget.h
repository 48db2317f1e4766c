#pragma once
#include <cstdint>

namespace sorvane::platform {

// The one message of the system's own below the program's numbers: the close request (WM_CLOSE) that
// the UPS companion posts to the playback browser.
inline constexpr std::uint32_t kWindowMessageClose = 0x0010;

// A window that receives the system's numbered messages (what a window handle was to the original):
// a recorder's notify window, the main window, a scan-progress panel. Posting never blocks and may be
// called from any thread; the message is delivered later on the receiver's own thread.
// A null IMessageTarget* plays the part of "no window" (handle 0): posting to it is skipped by callers.
class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    virtual void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

// A window that also takes messages synchronously (what SendMessage was): sendMessage returns once the
// receiver has handled the message on its own thread, with the result the receiver gave (0 when it
// gave none or is gone). Called from a worker, it blocks that worker until the receiver's thread runs
// its event loop, so the receiver's thread must never wait for the sender without processing events.
class ISyncMessageTarget : public IMessageTarget {
public:
    virtual std::intptr_t sendMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

} // namespace sorvane::platform
