#pragma once
#include <cstdint>
#include <string>

namespace quenchup {

// How the companion reaches a window of the recorder by its class name. Every such window listens
// on a local socket named after its class in the channel folder "run" of the program folder that
// the companion shares with the recorder, so the companion finds the recorder whoever starts it and
// whatever its environment. The folder must be a real folder (not a link) that only its owner may
// write in and that is closed to everyone but its owner and its group. The companion uses it when it
// is the companion's own user's, when the companion runs as root, or when the companion holds the
// folder's group and the group may enter it (the recorder's "UPS Group" setting). The listening
// program must be the folder's owner or root. A message is the line "<message> <wParam>\n" in
// decimal; lParam is always 0.
inline constexpr const char* kMainWindowClass = "TSorvaneMain";
inline constexpr const char* kBrowserWindowClass = "TSelectDaysForm";
inline constexpr const char* kChannelFolderName = "run";
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmUpsShutdown = 0x7E3;

struct PostResult {
    enum class Outcome {
        Sent,       // the line was written
        NotRunning, // no window of that class listens
        Refused,    // the recorder's channel does not let this user in
        Failed,     // the channel is not safe to use, or the line could not be written
    };
    Outcome outcome = Outcome::Failed;
    std::string why;        // for every outcome but Sent
    std::string owner;      // Refused: the user who owns the channel folder
    std::string companion;  // Refused: the user the companion runs as
};

// Posts one message to the window of that class.
PostResult postToWindowClass(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                             std::int64_t wParam);

} // namespace quenchup
