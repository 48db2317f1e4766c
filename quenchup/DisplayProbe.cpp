#include "DisplayProbe.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenchup {

namespace {

// How long an X server is given to take the companion's connection. A local one answers at once;
// a hung one never does.
constexpr int kXAnswerLimitMs = 3000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A server that takes the connection but never answers (hung, or stopped) would hold xcb_connect,
// and the companion with it, for ever. So the connection is tried in a child process, which is
// given kXAnswerLimitMs to report; the companion has no threads yet.
bool xDisplayReachable() {
    const std::string display = environment("DISPLAY");
    if (display.empty())
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
        const char verdict = connection && xcb_connection_has_error(connection) == 0 ? 1 : 0;
        const bool written = ::write(ends[1], &verdict, 1) == 1;
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kXAnswerLimitMs);
    char verdict = 0;
    bool answered = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{ends[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        answered = ready > 0 && ::read(ends[0], &verdict, 1) == 1;
        break;
    }
    ::close(ends[0]);
    ::kill(child, SIGKILL); // still waiting on the server; once ended it stays unreaped until below
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!answered)
        std::fprintf(stderr, "Quenchup: the display %s does not answer; the notice is not shown there.\n",
                     display.c_str());
    return answered && verdict == 1;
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
