#include "QuenchupChannel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quenchup {

namespace {

constexpr int kConnectTimeoutMs = 1000;

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string channelFolder(std::string programFolder) {
    while (programFolder.size() > 1 && programFolder.back() == '/')
        programFolder.pop_back();
    return programFolder + "/" + kChannelFolderName;
}

// Connects through the opened folder's descriptor (short path, and the folder checked is the one
// used). A full backlog is retried until the time is up; a socket nobody listens on fails at once.
int connectWithin(const std::string& path, std::string* why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *why = "socket path too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *why = std::strerror(errno);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if ((error != EAGAIN && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            *why = std::strerror(error);
            return -1;
        }
        ::poll(nullptr, 0, 10);
    }
}

} // namespace

bool postToWindowClass(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                       std::int64_t wParam, std::string* why) {
    const std::string folderPath = channelFolder(programFolder);
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.fd < 0 || ::fstat(folder.fd, &info) != 0) {
        *why = folderPath + ": " + std::strerror(errno);
        return false;
    }
    const uid_t self = ::geteuid();
    if (!S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 || (self != 0 && info.st_uid != self)) {
        *why = folderPath + " is not a folder of the recorder's user closed to everyone else";
        return false;
    }
    const Descriptor socket(
        connectWithin("/proc/self/fd/" + std::to_string(folder.fd) + "/" + windowClass, why));
    if (socket.fd < 0)
        return false;
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != info.st_uid && peer.uid != 0)) {
        *why = "the program listening on " + folderPath + "/" + windowClass + " is not of the folder's owner";
        return false;
    }
    const std::string line = std::to_string(message) + " " + std::to_string(wParam) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(socket.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd wait{socket.fd, POLLOUT, 0};
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || ::poll(&wait, 1, kConnectTimeoutMs) <= 0) {
            *why = "the message could not be written";
            return false;
        }
    }
    return true; // what was written stays for the recorder to read after the close
}

} // namespace quenchup
