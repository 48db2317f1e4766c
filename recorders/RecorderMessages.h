#pragma once
#include <cstdint>

namespace sorvane {

// After every capture buffer a recorder posts WM_LEVELS_BASE + its recorder ID to its notify
// window, wParam and lParam = the left and right peak level of the buffer.
inline constexpr std::uint32_t WM_LEVELS_BASE = 0x2FFC;
// The Log recorder has ID 1, the HiFi recorder ID 2.
inline constexpr std::uint32_t kLogAudioRecID = 1;
inline constexpr std::uint32_t kHiFiAudioRecID = 2;
inline constexpr std::uint32_t WM_LOG_LEVELS = WM_LEVELS_BASE + kLogAudioRecID;   // 0x2FFD
inline constexpr std::uint32_t WM_HIFI_LEVELS = WM_LEVELS_BASE + kHiFiAudioRecID; // 0x2FFE

constexpr std::uint32_t LevelsMessageOf(std::uint32_t audioRecId)
{
    return WM_LEVELS_BASE + audioRecId;
}

} // namespace sorvane
