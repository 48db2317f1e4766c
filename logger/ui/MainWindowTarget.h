#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/messages/WindowMessages.h"

class QObject;

namespace sorvane {

// What the recorders, the player and the UPS relay post to the main window. Every message travels
// as an event to the window, except for level messages that need not wake it:
// - the Log capture's levels: the window only keeps them until the next encoded block shows them on
//   the Log meters, so they are kept here;
// - the HiFi capture's levels while the Log encoder's heartbeat comes (one every Log buffer): they
//   wait here, in order, for the next heartbeat, which shows them (each one through the meters'
//   ballistics) at most a Log buffer later. Without a recent heartbeat they travel as events.
//
// Thread contract: postMessage may be called from any thread and never waits but for the short
// lock of the queue. The latest Log levels are written by the poster (the Log capture thread) and by
// the main thread and read by the main thread: one atomic word holds both channels, so a reader
// never sees the left of one buffer with the right of another. The queued HiFi levels are appended
// by the HiFi capture thread and taken by the main thread, under queueLock_. The heartbeat's time is
// written by the Log encode thread and read by the HiFi capture thread (atomic).
class TMainWindowTarget final : public platform::IMessageTarget {
public:
    // A heartbeat younger than this is followed by another soon enough to show a HiFi level.
    static constexpr std::chrono::milliseconds kHeartbeatGap{150};
    // More HiFi levels than this waiting: the next one travels as an event, whatever the heartbeat.
    static constexpr std::size_t kMostQueued = 8;

    // The clock gives nanoseconds of a steady clock (tests give their own).
    explicit TMainWindowTarget(QObject* window, std::function<std::int64_t()> steadyNs = {});

    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;

    // The latest Log levels (left, right peaks), 0 until the first ones.
    std::pair<int, int> LatestLogLevels() const;
    void SetLatestLogLevels(std::intptr_t left, std::intptr_t right);
    // The HiFi levels (left, right peaks) that waited for a heartbeat, oldest first; none are kept.
    std::vector<std::pair<std::intptr_t, std::intptr_t>> TakeQueuedHiFiLevels();

private:
    platform::QtMessageTarget events_;
    const std::function<std::int64_t()> steadyNs_;
    std::atomic<std::uint64_t> latestLogLevels_{0}; // left in the high half, right in the low half
    static constexpr std::int64_t kNoHeartbeat = INT64_MIN;
    std::atomic<std::int64_t> lastHeartbeatNs_{kNoHeartbeat}; // steady clock, when the last heartbeat was posted
    std::mutex queueLock_;
    std::vector<std::pair<std::intptr_t, std::intptr_t>> queuedHiFi_; // guarded by queueLock_
};

} // namespace sorvane
