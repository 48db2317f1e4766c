#pragma once
#include <cstdint>
#include <string>

namespace quenchup {

// How the companion reaches a window of the recorder by its class name: every such window listens on
// a local socket named after its class in the user's runtime folder ($XDG_RUNTIME_DIR when it is an
// absolute folder of this user closed to others, else /tmp/sorvane-<uid>, which must be such a
// folder). A message is the line "<message> <wParam>\n" in decimal; lParam is always 0.
inline constexpr const char* kMainWindowClass = "TSorvaneMain";
inline constexpr const char* kBrowserWindowClass = "TSelectDaysForm";
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmUpsShutdown = 0x7E3;

// The socket path of a window class; empty when there is no safe runtime folder.
std::string windowClassSocket(const std::string& windowClass);

// Posts one message to the window of that class. False when no such window listens (nothing is
// posted then) or the line could not be written.
bool postToWindowClass(const std::string& windowClass, std::uint32_t message, std::int64_t wParam);

} // namespace quenchup
