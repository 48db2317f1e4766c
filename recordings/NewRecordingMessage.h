#pragma once
#include <cstdint>

namespace sorvane {

// Posted to the playback browser after every new recording file: wParam 0 for a file of either task,
// then for a HiFi file a second one with wParam 1; lParam 0.
inline constexpr std::uint32_t WM_NEW_REC_FILE = 0x2FF3;

} // namespace sorvane
