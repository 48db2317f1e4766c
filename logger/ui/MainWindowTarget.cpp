/*
 * Sorts the messages posted to the main window: Log levels go into one atomic word, HiFi levels
 * into a short queue while a recent heartbeat is known, and the rest on as events. An encoded Log
 * block is the heartbeat, so its time is stored before it is passed on.
 */
#include "logger/ui/MainWindowTarget.h"

#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

namespace sorvane {

namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TMainWindowTarget::TMainWindowTarget(QObject* window, std::function<std::int64_t()> clock)
    : events_(window), steadyNs_(clock ? std::move(clock) : std::function<std::int64_t()>(steadyNs)) {}

void TMainWindowTarget::postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) {
    if (message == WM_LOG_LEVELS) {
        SetLatestLogLevels(wParam, lParam);
        return;
    }
    if (message == WM_LOG_ENCODED) {
        lastHeartbeatNs_.store(steadyNs_(), std::memory_order_relaxed);
    } else if (message == WM_HIFI_LEVELS) {
        const std::int64_t heartbeat = lastHeartbeatNs_.load(std::memory_order_relaxed);
        // kNoHeartbeat is ruled out first, because subtracting INT64_MIN would overflow. An age of
        // 149 ms queues the levels; at 150 ms, or with 8 already waiting, they go out as an event.
        if (heartbeat != kNoHeartbeat && steadyNs_() - heartbeat < std::chrono::nanoseconds(kHeartbeatGap).count()) {
            std::lock_guard lock(queueLock_);
            if (queuedHiFi_.size() < kMostQueued) {
                queuedHiFi_.emplace_back(wParam, lParam);
                return;
            }
        }
    }
    events_.postMessage(message, wParam, lParam);
}

std::pair<int, int> TMainWindowTarget::LatestLogLevels() const {
    const std::uint64_t both = latestLogLevels_.load(std::memory_order_relaxed);
    return {static_cast<int>(static_cast<std::int32_t>(both >> 32)), static_cast<int>(static_cast<std::int32_t>(both))};
}

void TMainWindowTarget::SetLatestLogLevels(std::intptr_t left, std::intptr_t right) {
    // The cast to 32 bits comes before the widening, so a right level of -1 fills just the low
    // half and leaves the left one intact.
    const auto half = [](std::intptr_t level) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)); };
    latestLogLevels_.store(half(left) << 32 | half(right), std::memory_order_relaxed);
}

std::vector<std::pair<std::intptr_t, std::intptr_t>> TMainWindowTarget::TakeQueuedHiFiLevels() {
    std::vector<std::pair<std::intptr_t, std::intptr_t>> taken;
    std::lock_guard lock(queueLock_);
    taken.swap(queuedHiFi_);
    return taken;
}

} // namespace sorvane
