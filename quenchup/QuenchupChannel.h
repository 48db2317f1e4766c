#pragma once
#include <cstdint>
#include <string>

namespace quenchup {

// How the companion reaches a window of the recorder by its class name. Every such window listens
// on a local socket named after its class in the channel folder "run" of the program folder that
// the companion shares with the recorder, so the companion finds the recorder whoever starts it and
// whatever its environment. The folder must be a real folder (not a link) closed to everyone but its
// owner, who is the companion's own user (or anyone when the companion runs as root), and the
// listening program must be the folder's owner or root. A message is the line "<message> <wParam>\n"
// in decimal; lParam is always 0.
inline constexpr const char* kMainWindowClass = "TSorvaneMain";
inline constexpr const char* kBrowserWindowClass = "TSelectDaysForm";
inline constexpr const char* kChannelFolderName = "run";
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmUpsShutdown = 0x7E3;

// Posts one message to the window of that class. False with `why` set when no such window listens
// (nothing is posted then) or the line could not be written.
bool postToWindowClass(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                       std::int64_t wParam, std::string* why);

} // namespace quenchup
