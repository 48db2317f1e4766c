#include "platform/system/UpsChannel.h"

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sorvane::platform {

namespace {

constexpr std::size_t kMaxLineBytes = 256;
constexpr int kListenBacklog = 16;
constexpr int kAcceptRetryMs = 250;
constexpr int kSweepMs = 1000;
// With the folder watched, a change in it is seen at once; the socket's own state is still looked
// at now and then.
constexpr int kWatchedSweepMs = 60000;
constexpr auto kThrottleInterval = std::chrono::minutes(1);

std::string systemError(int error) { return std::strerror(error); }

// Printable for a log line: control and non-ASCII bytes as \xNN, at most 80 characters.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= 80) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

template <typename T> bool parseDecimalField(std::string_view field, T& value) {
    if (field.empty())
        return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    return error == std::errc() && end == field.data() + field.size();
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An entry of a folder reached through its descriptor, so the path stays short and names the folder
// that was opened and checked, whatever happens to its path meanwhile.
std::string entryThroughDescriptor(int folderFd, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The program folder must not let other users replace what lies in it.
bool programFolderIsSafe(const std::string& programFolder, std::string* why) {
    struct stat info {};
    if (::stat(programFolder.c_str(), &info) != 0) {
        *why = "cannot read the program folder " + programFolder + ": " + systemError(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = programFolder + " is not a folder";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        *why = "the program folder " + programFolder + " can be written by other users";
        return false;
    }
    return true;
}

// "name (uid N)" from the user or group database, or the number alone when it has no entry there.
template <typename Id, typename Entry>
std::string describeId(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*name,
                       const char* kind) {
    std::vector<char> buffer(4096);
    Entry entry{};
    Entry* found = nullptr;
    while (lookup(id, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    const std::string number = std::to_string(id);
    return found ? std::string(found->*name) + " (" + kind + " " + number + ")" : number;
}

std::string userText(uid_t uid) { return describeId(uid, ::getpwuid_r, &passwd::pw_name, "uid"); }
std::string groupText(gid_t gid) { return describeId(gid, ::getgrgid_r, &group::gr_name, "gid"); }

// Whether this process holds the group, as its effective or one of its supplementary groups.
bool processHoldsGroup(gid_t wanted) {
    if (::getegid() == wanted)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int held = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return held > 0 && std::find(groups.begin(), groups.begin() + held, wanted) != groups.begin() + held;
}

// Whether the connected peer process holds the group: its group, or one of the supplementary groups
// the kernel recorded for it when it connected.
bool peerHoldsGroup(int fd, gid_t peerGroup, gid_t wanted) {
    if (peerGroup == wanted)
        return true;
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), wanted) != groups.end();
        }
        if (errno != ERANGE)
            return false;
        groups.resize(length / sizeof(gid_t) + 1); // the kernel said how many there are
    }
    return false;
}

// Opens the channel folder without following a link; -1 with `why` set when it cannot be opened or
// is no folder.
int openChannelFolder(const std::string& folder, struct stat& info, std::string* why) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open the channel folder " + folder + ": " + systemError(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *why = folder + " is not a folder";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The recorder's own channel folder: its user's, and never writable by anyone else (who could have
// left something in it). Its mode and group are then set by the channel.
int openOwnChannelFolder(const std::string& folder, std::string* why) {
    struct stat info {};
    const int fd = openChannelFolder(folder, info, why);
    if (fd >= 0 && (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)) {
        *why = folder + " is not a folder of the recorder's user closed to everyone else";
        ::close(fd);
        return -1;
    }
    return fd;
}

// A sender's view of the channel folder: it must be closed to everyone but its owner and its group
// (who may enter it, never write in it), and be this process's own (any when root) or one whose
// group this process holds. The owner is returned for the check of the listening peer.
int openSendersChannelFolder(const std::string& folder, uid_t* owner, std::string* why) {
    struct stat info {};
    const int fd = openChannelFolder(folder, info, why);
    if (fd < 0)
        return -1;
    const uid_t self = ::geteuid();
    if ((info.st_mode & 027) != 0) {
        *why = folder + " is not a folder of the recorder's user closed to everyone else";
    } else if (info.st_uid != self && self != 0 && !((info.st_mode & 010) && processHoldsGroup(info.st_gid))) {
        *why = "the channel folder " + folder + " belongs to user " + userText(info.st_uid) +
               " and does not let user " + userText(self) + " in";
    } else {
        *owner = info.st_uid;
        return fd;
    }
    ::close(fd);
    return -1;
}

// A connected stream socket to `path`, or -1. A full backlog is retried until the time is up; a
// socket nobody listens on fails at once.
int connectWithin(const std::string& path, int timeoutMs, std::string* why) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        *why = "socket path too long";
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *why = "cannot make a socket: " + systemError(errno);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error != EAGAIN && error != EINTR) {
            *why = systemError(error);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *why = "the window does not take connections now";
            return -1;
        }
        ::poll(nullptr, 0, 10);
    }
}

bool writeWithin(int fd, const std::string& data, int timeoutMs) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0)
            return false;
    }
    return true;
}

// Connects to the window of that class after checking its folder and the listening peer.
int connectToWindowClass(const std::string& programFolder, const std::string& windowClass, int timeoutMs,
                         std::string* why) {
    uid_t owner = 0;
    const int folderFd = openSendersChannelFolder(windowChannelFolder(programFolder), &owner, why);
    if (folderFd < 0)
        return -1;
    const int fd = connectWithin(entryThroughDescriptor(folderFd, windowClass), timeoutMs, why);
    ::close(folderFd);
    if (fd < 0)
        return -1;
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != owner && peer.uid != 0)) {
        *why = "the listening program is not of the folder's owner";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct WindowClassChannel::Connection {
    int fd = -1;
    uid_t peerUid = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string pending;
    int logLines = 0;
    std::chrono::steady_clock::time_point lastActivity;
};

std::string windowChannelFolder(const std::string& programFolder) {
    return withoutTrailingSlashes(programFolder) + "/" + kWindowChannelFolderName;
}

bool windowClassRunning(const std::string& programFolder, const std::string& windowClass, int timeoutMs) {
    std::string why;
    const int fd = connectToWindowClass(programFolder, windowClass, timeoutMs, &why);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool postWindowClassMessage(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                            std::intptr_t wParam, int timeoutMs, std::string* error) {
    std::string why;
    const int fd = connectToWindowClass(programFolder, windowClass, timeoutMs, &why);
    if (fd < 0) {
        if (error)
            *error = why;
        return false;
    }
    const std::string line = std::to_string(message) + " " + std::to_string(wParam) + "\n";
    const bool written = writeWithin(fd, line, timeoutMs);
    ::close(fd); // what was written stays for the receiver to read
    if (!written && error)
        *error = "the message could not be written";
    return written;
}

WindowClassChannel::WindowClassChannel(std::string programFolder, std::string windowClass, IMessageTarget& target,
                                       std::set<std::uint32_t> acceptedMessages, LogSink log,
                                       std::string allowedGroup)
    : programFolder_(withoutTrailingSlashes(std::move(programFolder))), windowClass_(std::move(windowClass)),
      target_(target), accepted_(std::move(acceptedMessages)), log_(std::move(log)),
      allowedGroupName_(std::move(allowedGroup)) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

WindowClassChannel::~WindowClassChannel() { close(); }

std::string WindowClassChannel::socketPath() const { return windowChannelFolder(programFolder_) + "/" + windowClass_; }

WindowClassChannel::ListenResult WindowClassChannel::listen(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        close();
        return ListenResult::Failed;
    };
    if (isListening())
        return ListenResult::Listening;
    std::string why;
    if (!programFolderIsSafe(programFolder_, &why))
        return fail(why);
    const std::string folder = windowChannelFolder(programFolder_);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + folder + ": " + systemError(errno));
    folderFd_ = openOwnChannelFolder(folder, &why);
    if (folderFd_ < 0)
        return fail(why);

    const std::string lockName = windowClass_ + ".lock";
    lockFd_ = ::open(entryThroughDescriptor(folderFd_, lockName).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (lockFd_ < 0)
        return fail("cannot open " + folder + "/" + lockName + ": " + systemError(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK) {
            close();
            return ListenResult::AlreadyRunning;
        }
        return fail("cannot lock " + folder + "/" + lockName + ": " + systemError(lockError));
    }
    if (windowClassRunning(programFolder_, windowClass_, 500)) {
        close();
        return ListenResult::AlreadyRunning;
    }
    // Only once the class is ours: a second start must not change who may reach the first.
    resolveAllowedGroup();
    if (!setFolderAccess(&why))
        return fail(why);
    // Looked up once: a flood of refused peers must not cost a user database lookup each.
    whoMayReach_ = "only user " + userText(::geteuid()) +
                   (allowedGroup_ ? ", root and members of group " + groupText(*allowedGroup_) : " and root") +
                   " may reach this window";
    if (!bindAndListen(&why))
        return fail(why);

    // The socket is looked after when its folder changes (a clean-up tool that takes the socket),
    // not on a tight timer: an idle channel wakes the program next to never. Without a watch (the
    // watch limit reached) the sweep stays once a second.
    // The look comes a moment after the change, so a socket that cannot be set up again (its own
    // attempt changes the folder) is retried once a second at most, as the sweep did.
    folderWatcher_ = std::make_unique<QFileSystemWatcher>();
    const bool watched = folderWatcher_->addPath(QString::fromStdString(windowChannelFolder(programFolder_)));
    sweepTimer_ = std::make_unique<QTimer>();
    sweepTimer_->setInterval(watched ? kWatchedSweepMs : kSweepMs);
    QObject::connect(sweepTimer_.get(), &QTimer::timeout, sweepTimer_.get(), [this] { keepListening(); });
    sweepTimer_->start();
    folderChangeTimer_ = std::make_unique<QTimer>();
    folderChangeTimer_->setSingleShot(true);
    folderChangeTimer_->setInterval(kSweepMs);
    QObject::connect(folderChangeTimer_.get(), &QTimer::timeout, folderChangeTimer_.get(), [this] { keepListening(); });
    QObject::connect(folderWatcher_.get(), &QFileSystemWatcher::directoryChanged, folderWatcher_.get(), [this] {
        if (!folderChangeTimer_->isActive())
            folderChangeTimer_->start();
    });
    // Runs only while a connection is open.
    idleTimer_ = std::make_unique<QTimer>();
    idleTimer_->setInterval(kSweepMs);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, idleTimer_.get(), [this] {
        closeIdleConnections();
        if (connections_.empty())
            idleTimer_->stop();
    });
    acceptRetryTimer_ = std::make_unique<QTimer>();
    acceptRetryTimer_->setSingleShot(true);
    acceptRetryTimer_->setInterval(kAcceptRetryMs);
    QObject::connect(acceptRetryTimer_.get(), &QTimer::timeout, acceptRetryTimer_.get(), [this] {
        if (listenNotifier_)
            listenNotifier_->setEnabled(true);
    });
    return ListenResult::Listening;
}

void WindowClassChannel::resolveAllowedGroup() {
    allowedGroup_.reset();
    if (allowedGroupName_.empty())
        return;
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    int result;
    while ((result = ::getgrnam_r(allowedGroupName_.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found) {
        allowedGroup_ = found->gr_gid;
        return;
    }
    log_(windowClass_ + ": there is no group \"" + printable(allowedGroupName_) + "\" to let in" +
         (result != 0 ? " (" + systemError(result) + ")" : "") + "; only user " + userText(::geteuid()) +
         " and root may reach this window");
}

// The folder closed to all but the recorder's user, then opened to the allowed group for entering
// only. Without the group (or when the folder cannot be given to it) it stays closed.
bool WindowClassChannel::setFolderAccess(std::string* error) {
    const std::string folder = windowChannelFolder(programFolder_);
    const std::string opened = "/proc/self/fd/" + std::to_string(folderFd_); // chmod follows it to the folder
    if (::chmod(opened.c_str(), 0700) != 0) {
        *error = "cannot close " + folder + " to other users: " + systemError(errno);
        return false;
    }
    if (!allowedGroup_)
        return true;
    if (::fchownat(folderFd_, "", static_cast<uid_t>(-1), *allowedGroup_, AT_EMPTY_PATH) != 0) {
        const int chownError = errno;
        log_(windowClass_ + ": cannot let group " + groupText(*allowedGroup_) + " into " + folder + " (" +
             systemError(chownError) +
             (chownError == EPERM ? "; the recorder's user must be a member of that group" : "") + "); only user " +
             userText(::geteuid()) + " and root may reach this window");
        allowedGroup_.reset();
        return true;
    }
    if (::chmod(opened.c_str(), 0710) != 0) {
        *error = "cannot open " + folder + " to group " + groupText(*allowedGroup_) + ": " + systemError(errno);
        return false;
    }
    return true;
}

bool WindowClassChannel::peerMayConnect(int fd, uid_t* peerUid) const {
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    *peerUid = peer.uid;
    if (peer.uid == ::geteuid() || peer.uid == 0)
        return true;
    return allowedGroup_ && peerHoldsGroup(fd, peer.gid, *allowedGroup_);
}

bool WindowClassChannel::bindAndListen(std::string* error) {
    const std::string path = entryThroughDescriptor(folderFd_, windowClass_);
    // A socket left behind by a program that died; we hold the claim, so it is no one's.
    struct stat old {};
    if (::fstatat(folderFd_, windowClass_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0)
        ::unlinkat(folderFd_, windowClass_.c_str(), 0);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "cannot make a socket: " + systemError(errno);
        return false;
    }
    sockaddr_un address;
    struct stat info {};
    if (!fillAddress(path, address) || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (allowedGroup_ && ::fchownat(folderFd_, windowClass_.c_str(), static_cast<uid_t>(-1), *allowedGroup_,
                                     AT_SYMLINK_NOFOLLOW) != 0) ||
        ::fchmodat(folderFd_, windowClass_.c_str(), allowedGroup_ ? 0660 : 0600, 0) != 0 ||
        ::listen(fd, kListenBacklog) != 0 ||
        ::fstatat(folderFd_, windowClass_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode)) {
        *error = "cannot listen on " + socketPath() + ": " + systemError(errno);
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    socketInode_ = info.st_ino;
    listenNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(listenNotifier_.get(), &QSocketNotifier::activated, listenNotifier_.get(),
                     [this] { acceptPending(); });
    return true;
}

void WindowClassChannel::closeListeningSocket() {
    if (listenNotifier_) {
        listenNotifier_->setEnabled(false);
        listenNotifier_.release()->deleteLater(); // it may be the one whose signal is running now
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        struct stat info {};
        if (::fstatat(folderFd_, windowClass_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_ino == socketInode_)
            ::unlinkat(folderFd_, windowClass_.c_str(), 0);
    }
}

void WindowClassChannel::close() {
    folderWatcher_.reset();
    folderChangeTimer_.reset();
    sweepTimer_.reset();
    idleTimer_.reset();
    acceptRetryTimer_.reset();
    while (!connections_.empty())
        closeConnection(connections_.begin()->first);
    closeListeningSocket();
    if (lockFd_ >= 0) {
        ::close(lockFd_); // releases the claim; the lock file stays so the claim never races
        lockFd_ = -1;
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
}

void WindowClassChannel::keepListening() {
    if (folderFd_ < 0)
        return; // not claimed: nothing to keep
    if (listenFd_ >= 0) {
        struct stat info {};
        int socketError = 0;
        socklen_t length = sizeof socketError;
        const bool fileOurs = ::fstatat(folderFd_, windowClass_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISSOCK(info.st_mode) && info.st_ino == socketInode_;
        const bool socketSound =
            ::getsockopt(listenFd_, SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 && socketError == 0;
        if (fileOurs && socketSound)
            return;
        closeListeningSocket();
    }
    std::string why;
    if (bindAndListen(&why))
        log_(windowClass_ + ": the channel had stopped listening; listening again on " + socketPath());
    else
        noteThrottled("relisten", windowClass_ + ": cannot listen again: " + why);
}

void WindowClassChannel::noteThrottled(const std::string& kind, const std::string& text) {
    Throttle& throttle = throttles_[kind];
    const auto now = std::chrono::steady_clock::now();
    if (throttle.logged && now - throttle.lastLogged < kThrottleInterval) {
        ++throttle.suppressed;
        return;
    }
    std::string line = text;
    if (throttle.suppressed > 0)
        line += " (" + std::to_string(throttle.suppressed) + " more like it not logged)";
    log_(line);
    throttle.logged = true;
    throttle.lastLogged = now;
    throttle.suppressed = 0;
}

void WindowClassChannel::acceptPending() {
    // Takes at most a cap's worth per turn, so the connections taken are read before more come.
    for (std::size_t taken = 0; listenFd_ >= 0 && taken < kMaxConnections; ++taken) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EINTR || error == ECONNABORTED)
                return;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                noteThrottled("descriptors", windowClass_ + ": cannot take a connection now (" + systemError(error) +
                                                 "); trying again shortly");
                if (!connections_.empty())
                    closeConnection(connections_.begin()->first); // frees a descriptor
                if (listenNotifier_)
                    listenNotifier_->setEnabled(false);
                if (acceptRetryTimer_)
                    acceptRetryTimer_->start();
                return;
            }
            log_(windowClass_ + ": accepting failed (" + systemError(error) + "); listening again");
            closeListeningSocket();
            keepListening();
            return;
        }
        uid_t peerUid = static_cast<uid_t>(-1);
        if (!peerMayConnect(fd, &peerUid)) {
            noteThrottled("refused", windowClass_ + ": refused a connection from user " + std::to_string(peerUid) +
                                         "; " + whoMayReach_);
            ::close(fd);
            continue;
        }
        if (connections_.size() >= kMaxConnections) {
            auto idlest = connections_.begin();
            for (auto it = connections_.begin(); it != connections_.end(); ++it)
                if (it->second->lastActivity < idlest->second->lastActivity)
                    idlest = it;
            noteThrottled("evicted", windowClass_ + ": " + std::to_string(kMaxConnections) +
                                         " connections open; closed the one idle longest");
            closeConnection(idlest->first);
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->peerUid = peerUid;
        connection->lastActivity = std::chrono::steady_clock::now();
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                         [this, fd] { readFrom(fd); });
        connections_.emplace(fd, std::move(connection));
        if (idleTimer_ && !idleTimer_->isActive())
            idleTimer_->start();
        readFrom(fd); // a sender writes at once; take its line now
    }
}

void WindowClassChannel::readFrom(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end())
        return;
    Connection& connection = *found->second;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        const bool ended = n <= 0;
        if (!ended) {
            connection.lastActivity = std::chrono::steady_clock::now();
            connection.pending.append(buffer, static_cast<std::size_t>(n));
        }
        logging_ = &connection;
        bool closing = ended;
        for (std::size_t end; connection.logLines < kLogLinesPerConnection &&
                              (end = connection.pending.find('\n')) != std::string::npos;) {
            const std::string line = connection.pending.substr(0, end);
            connection.pending.erase(0, end + 1);
            handleLine(line);
        }
        if (connection.logLines >= kLogLinesPerConnection) {
            log_(windowClass_ + ": closed a connection that sent only lines this window does not take");
            closing = true;
        } else if (connection.pending.size() > kMaxLineBytes) {
            log_(windowClass_ + ": ignored an over-long line \"" + printable(connection.pending) + "\"");
            closing = true;
        } else if (ended && !connection.pending.empty()) {
            log_(windowClass_ + ": ignored a line without its end \"" + printable(connection.pending) + "\"");
        }
        logging_ = nullptr;
        if (closing) {
            closeConnection(fd);
            return;
        }
    }
}

void WindowClassChannel::closeConnection(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end())
        return;
    // The notifier may be the one whose signal is running now: it goes once control returns to the loop.
    found->second->notifier->setEnabled(false);
    found->second->notifier.release()->deleteLater();
    ::close(fd);
    connections_.erase(found);
}

void WindowClassChannel::closeIdleConnections() {
    const auto limit = std::chrono::steady_clock::now() - std::chrono::milliseconds(kIdleMilliseconds);
    for (auto it = connections_.begin(); it != connections_.end();) {
        const int fd = it->first;
        const bool idle = it->second->lastActivity < limit;
        ++it;
        if (idle)
            closeConnection(fd);
    }
}

bool WindowClassChannel::handleLine(const std::string& rawLine) {
    auto ignored = [&](const std::string& note) {
        if (logging_)
            ++logging_->logLines;
        log_(windowClass_ + ": " + note);
        return false;
    };
    if (rawLine.size() > kMaxLineBytes)
        return ignored("ignored an over-long line \"" + printable(rawLine) + "\"");
    std::string_view line = rawLine;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto blank = line.find(' ');
    std::uint32_t message = 0;
    std::int64_t wParam = 0;
    if (blank == std::string_view::npos || !parseDecimalField(line.substr(0, blank), message) ||
        !parseDecimalField(line.substr(blank + 1), wParam))
        return ignored("ignored a malformed line \"" + printable(rawLine) + "\"");
    if (!accepted_.contains(message))
        return ignored("ignored message " + std::to_string(message) + ", which this window does not take");
    target_.postMessage(message, static_cast<std::intptr_t>(wParam), 0);
    if (logging_ && logging_->peerUid != ::geteuid())
        log_(windowClass_ + ": message " + std::to_string(message) + " " + std::to_string(wParam) + " from user " +
             userText(logging_->peerUid));
    return true;
}

} // namespace sorvane::platform
