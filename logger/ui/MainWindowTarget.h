#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/messages/WindowMessages.h"

class QObject;

namespace sorvane {

// What the recorders, the player and the UPS relay post to the main window. Every message travels
// as an event to the window, except the Log capture's levels: the window only keeps them until the
// next encoded block shows them on the Log meters, so they are kept here, on the poster's thread,
// instead of waking the window for each buffer.
//
// Thread contract: postMessage may be called from any thread and never blocks. The latest Log levels
// are written by the poster (the Log capture thread) and by the main thread, and read by the main
// thread; one atomic word holds both channels, so a reader never sees the left of one buffer with
// the right of another.
class TMainWindowTarget final : public platform::IMessageTarget {
public:
    explicit TMainWindowTarget(QObject* window) : events_(window) {}

    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;

    // The latest Log levels (left, right peaks), 0 until the first ones.
    std::pair<int, int> LatestLogLevels() const;
    void SetLatestLogLevels(std::intptr_t left, std::intptr_t right);

private:
    platform::QtMessageTarget events_;
    std::atomic<std::uint64_t> latestLogLevels_{0}; // left in the high half, right in the low half
};

} // namespace sorvane
