#include "QuenchupChannel.h"

#include <QLocalSocket>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quenchup {

namespace {

constexpr int kConnectTimeoutMs = 1000;

bool privateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

} // namespace

std::string windowClassSocket(const std::string& windowClass) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (privateFolder(folder))
            return folder + "/" + windowClass;
    }
    const std::string fallback = "/tmp/sorvane-" + std::to_string(::getuid());
    return privateFolder(fallback) ? fallback + "/" + windowClass : std::string();
}

bool postToWindowClass(const std::string& windowClass, std::uint32_t message, std::int64_t wParam) {
    const std::string path = windowClassSocket(windowClass);
    if (path.empty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    const std::string line = std::to_string(message) + " " + std::to_string(wParam) + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kConnectTimeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
}

} // namespace quenchup
