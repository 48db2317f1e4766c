#include "DisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quenchup {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool xDisplayReachable() {
    const std::string display = environment("DISPLAY");
    if (display.empty())
        return false;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

bool waylandDisplayReachable() {
    const std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty())
        return false;
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reachable = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return reachable;
}

} // namespace

std::string windowPlatform() {
    const std::string requested = environment("QT_QPA_PLATFORM");
    const std::string first = requested.substr(0, requested.find_first_of(";:"));
    if (first == "offscreen" || first == "minimal")
        return requested;
    std::string found;
    if (xDisplayReachable())
        found = "xcb";
    else if (waylandDisplayReachable())
        found = "wayland";
    else
        return {};
    std::string platform = requested.empty() ? found : requested;
    if (platform.find("offscreen") == std::string::npos)
        platform += ";offscreen";
    return platform;
}

} // namespace quenchup
