#include "logger/ui/MainWindowTarget.h"

#include "recorders/RecorderMessages.h"

namespace sorvane {

void TMainWindowTarget::postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) {
    if (message == WM_LOG_LEVELS) {
        SetLatestLogLevels(wParam, lParam);
        return;
    }
    events_.postMessage(message, wParam, lParam);
}

std::pair<int, int> TMainWindowTarget::LatestLogLevels() const {
    const std::uint64_t both = latestLogLevels_.load(std::memory_order_relaxed);
    return {static_cast<int>(static_cast<std::int32_t>(both >> 32)), static_cast<int>(static_cast<std::int32_t>(both))};
}

void TMainWindowTarget::SetLatestLogLevels(std::intptr_t left, std::intptr_t right) {
    const auto half = [](std::intptr_t level) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)); };
    latestLogLevels_.store(half(left) << 32 | half(right), std::memory_order_relaxed);
}

} // namespace sorvane
