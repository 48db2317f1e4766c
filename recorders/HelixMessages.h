#pragma once
#include <cstdint>

namespace sorvane {

// Posted to the Log recorder's notify window for every buffer an encoder has encoded:
// wParam = the recorder's ID, lParam = the channel (1 or 2). Drives the Log meters' heartbeat.
inline constexpr std::uint32_t WM_LOG_ENCODED = 0x3011;

} // namespace sorvane
