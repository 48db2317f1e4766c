/*
 * Delivers one text line to a Unix socket inside the channel folder and reports how that went as a
 * PostResult. The folder is opened first, and its mode, owner and group are judged on that
 * descriptor; the connection then goes through the same descriptor, so renaming the path in
 * between changes nothing. The listener's user is compared with the folder's owner before a byte
 * is sent. That order matters, as every step relies on the one before it, and a failure at any of
 * them returns early.
 */
#include "QuenchupChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quenchup {

namespace {

constexpr int kConnectTimeoutMs = 1000;

using Outcome = PostResult::Outcome;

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

// Trailing slashes go, so "/opt/rec//" gives "/opt/rec/run"; the size test keeps a lone "/" from
// becoming empty.
std::string channelFolder(std::string programFolder) {
    while (programFolder.size() > 1 && programFolder.back() == '/')
        programFolder.pop_back();
    return programFolder + "/" + kChannelFolderName;
}

std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles from 4096 bytes up to 1 MiB. The
    // found name points into this buffer and is copied out before it goes.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->pw_name) : "with uid " + std::to_string(uid);
}

bool holdsGroup(gid_t wanted) {
    if (::getegid() == wanted)
        return true;
    // The first call just counts. The effective group is tested above because the supplementary
    // list need not contain it.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int held = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return held > 0 && std::find(groups.begin(), groups.begin() + held, wanted) != groups.begin() + held;
}

PostResult result(Outcome outcome, std::string why) {
    PostResult r;
    r.outcome = outcome;
    r.why = std::move(why);
    return r;
}

PostResult refused(const std::string& folderPath, const struct stat& folder) {
    PostResult r;
    r.outcome = Outcome::Refused;
    r.owner = userName(folder.st_uid);
    r.companion = userName(::geteuid());
    r.why = folderPath + " belongs to user " + r.owner + " and does not let user " + r.companion + " in";
    return r;
}

// Connects through the opened folder's descriptor (short path, and the folder checked is the one
// used). A full backlog is retried until the time is up; a socket nobody listens on fails at once.
int connectWithin(const std::string& path, int* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too, so a path exactly as long as the field is already too
    // long.
    if (path.size() >= sizeof address.sun_path) {
        *error = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = errno;
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        *error = errno;
        ::close(fd);
        // On a non-blocking Unix socket EAGAIN means the backlog is full. Each retry takes a new
        // socket after a 10 ms pause.
        if ((*error != EAGAIN && *error != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return -1;
        ::poll(nullptr, 0, 10);
    }
}

} // namespace

PostResult postToWindowClass(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                             std::int64_t wParam) {
    const std::string folderPath = channelFolder(programFolder);
    // O_PATH needs no read permission on the folder itself, so a folder the group may enter but
    // not list still opens. With O_DIRECTORY, O_NOFOLLOW makes a link fail here.
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.fd < 0 || ::fstat(folder.fd, &info) != 0) {
        const int error = errno;
        return result(error == ENOENT ? Outcome::NotRunning : Outcome::Failed, folderPath + ": " + std::strerror(error));
    }
    // 027 covers group write and every right of others: 0750 and 0710 pass, 0770 leaves 020 and
    // 0755 leaves 005, so both fail.
    if (!S_ISDIR(info.st_mode) || (info.st_mode & 027) != 0)
        return result(Outcome::Failed, folderPath + " is not a folder of the recorder's user closed to everyone else");
    const uid_t self = ::geteuid();
    const bool letIn = self == 0 || info.st_uid == self || ((info.st_mode & 010) != 0 && holdsGroup(info.st_gid));
    if (!letIn)
        return refused(folderPath, info);

    int error = 0;
    // The path runs through the folder's descriptor number, so that descriptor must stay open
    // until the connection is made.
    const Descriptor socket(connectWithin("/proc/self/fd/" + std::to_string(folder.fd) + "/" + windowClass, &error));
    if (socket.fd < 0) {
        if (error == EACCES || error == EPERM)
            return refused(folderPath, info);
        const bool nobodyListens = error == ENOENT || error == ECONNREFUSED;
        return result(nobodyListens ? Outcome::NotRunning : Outcome::Failed,
                      folderPath + "/" + windowClass + ": " + std::strerror(error));
    }
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != info.st_uid && peer.uid != 0))
        return result(Outcome::Failed,
                      "the program listening on " + folderPath + "/" + windowClass + " is not of the folder's owner");
    // kWmClose with a wParam of 0 becomes "16 0\n".
    const std::string line = std::to_string(message) + " " + std::to_string(wParam) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // A send may take part of the line, so done marks where the next one starts. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(socket.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd wait{socket.fd, POLLOUT, 0};
        // The time limit applies to each wait for room, not to the whole line.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || ::poll(&wait, 1, kConnectTimeoutMs) <= 0)
            return result(Outcome::Failed, "the message could not be written");
    }
    return result(Outcome::Sent, {}); // what was written stays for the recorder to read after the close
}

} // namespace quenchup
