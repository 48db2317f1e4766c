#include "platform/system/UpsChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

constexpr std::size_t kMaxLineBytes = 256;

bool userOnlyFolderOwnedByUs(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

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

} // namespace

std::string windowChannelFolder(std::string* error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (userOnlyFolderOwnedByUs(folder))
            return folder;
    }
    const std::string fallback = "/tmp/sorvane-" + std::to_string(::getuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "cannot create " + fallback + ": " + std::strerror(errno);
        return {};
    }
    if (!userOnlyFolderOwnedByUs(fallback)) {
        if (error)
            *error = fallback + " is not a folder of this user closed to others";
        return {};
    }
    return fallback;
}

std::string windowChannelPath(const std::string& windowClass, std::string* error) {
    const std::string folder = windowChannelFolder(error);
    return folder.empty() ? std::string() : folder + "/" + windowClass;
}

bool windowClassRunning(const std::string& windowClass, int timeoutMs) {
    const std::string path = windowChannelPath(windowClass);
    if (path.empty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    const bool connected = socket.waitForConnected(timeoutMs);
    socket.abort();
    return connected;
}

bool postWindowClassMessage(const std::string& windowClass, std::uint32_t message, std::intptr_t wParam,
                            int timeoutMs) {
    const std::string path = windowChannelPath(windowClass);
    if (path.empty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const std::string line = std::to_string(message) + " " + std::to_string(wParam) + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

WindowClassChannel::WindowClassChannel(std::string windowClass, IMessageTarget& target,
                                       std::set<std::uint32_t> acceptedMessages, LogSink log)
    : windowClass_(std::move(windowClass)), target_(target), accepted_(std::move(acceptedMessages)),
      log_(std::move(log)) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

WindowClassChannel::~WindowClassChannel() { close(); }

WindowClassChannel::ListenResult WindowClassChannel::listen(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        close();
        return ListenResult::Failed;
    };
    if (isListening())
        return ListenResult::Listening;
    std::string folderError;
    socketPath_ = windowChannelPath(windowClass_, &folderError);
    if (socketPath_.empty())
        return fail(folderError);

    const std::string lockPath = socketPath_ + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0)
        return fail("cannot open " + lockPath + ": " + std::strerror(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK) {
            close();
            return ListenResult::AlreadyRunning;
        }
        return fail("cannot lock " + lockPath + ": " + std::strerror(lockError));
    }
    if (windowClassRunning(windowClass_, 500)) {
        close();
        return ListenResult::AlreadyRunning;
    }

    const QString name = QString::fromStdString(socketPath_);
    QLocalServer::removeServer(name); // a socket left behind by a program that died
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        return fail("cannot listen on " + socketPath_ + ": " + server_->errorString().toStdString());
    struct stat info {};
    if (::lstat(socketPath_.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return fail(socketPath_ + " is not a socket closed to other users");
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { acceptPending(); });
    return ListenResult::Listening;
}

void WindowClassChannel::close() {
    if (server_) {
        // Detach our handlers before the connections die with the server.
        for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>())
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
        server_->close(); // removes the socket file
        server_.reset();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_); // releases the claim; the lock file stays so the claim never races
        lockFd_ = -1;
    }
}

bool WindowClassChannel::isListening() const { return server_ && server_->isListening(); }

void WindowClassChannel::acceptPending() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        struct ucred peer {};
        socklen_t length = sizeof peer;
        const int fd = static_cast<int>(socket->socketDescriptor());
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            (peer.uid != ::getuid() && peer.uid != 0)) {
            log_(windowClass_ + ": refused a connection from user " +
                 (fd < 0 ? std::string("?") : std::to_string(peer.uid)));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto pending = std::make_shared<std::string>();
        auto drain = [this, socket, pending](bool closing) {
            const QByteArray bytes = socket->isOpen() ? socket->readAll() : QByteArray();
            pending->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
                std::string line = pending->substr(0, end);
                pending->erase(0, end + 1);
                handleLine(line);
            }
            if (pending->size() > kMaxLineBytes) {
                log_(windowClass_ + ": ignored an over-long line \"" + printable(*pending) + "\"");
                pending->clear();
                socket->abort();
            } else if (closing && !pending->empty()) {
                log_(windowClass_ + ": ignored a line without its end \"" + printable(*pending) + "\"");
                pending->clear();
            }
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [drain] { drain(false); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [drain, socket] {
            drain(true);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            drain(false);
    }
}

void WindowClassChannel::handleLine(const std::string& rawLine) {
    std::string_view line = rawLine;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto blank = line.find(' ');
    std::uint32_t message = 0;
    std::int64_t wParam = 0;
    if (blank == std::string_view::npos || !parseDecimalField(line.substr(0, blank), message) ||
        !parseDecimalField(line.substr(blank + 1), wParam)) {
        log_(windowClass_ + ": ignored a malformed line \"" + printable(rawLine) + "\"");
        return;
    }
    if (!accepted_.contains(message)) {
        log_(windowClass_ + ": ignored message " + std::to_string(message) + ", which this window does not take");
        return;
    }
    target_.postMessage(message, static_cast<std::intptr_t>(wParam), 0);
}

} // namespace sorvane::platform
