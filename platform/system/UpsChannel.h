#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/messages/MessageTarget.h"

class QLocalServer;

namespace sorvane::platform {

// Window classes and messages between programs.
//
// A top-level window that other programs address by its class name ("TSorvaneMain",
// "TSelectDaysForm") publishes one local socket per class: <channel folder>/<class name>. The
// channel folder is $XDG_RUNTIME_DIR when that is an absolute folder owned by the user and closed to
// everyone else, otherwise /tmp/sorvane-<uid>, created user-only (a folder of another owner, a
// symbolic link or an open mode there is refused). A message is one text line "<message> <wParam>\n"
// in decimal, e.g. "2019 1\n"; lParam is always 0 and not carried. The receiver accepts a connection
// only from a peer of the same user or root (SO_PEERCRED), accepts only the message numbers it was
// made for, and ignores any other line with a note on stderr. A window class whose socket accepts a
// connection is a running window of that class (the single-instance test).
//
// WM_CLOSE for the browser's class is 16; the UPS shutdown message is 2019.

inline constexpr std::uint32_t kWindowMessageClose = 0x0010;

// The channel folder (without trailing "/"); empty with `error` set when no safe folder can be had.
std::string windowChannelFolder(std::string* error = nullptr);
std::string windowChannelPath(const std::string& windowClass, std::string* error = nullptr);

// Whether a window of that class is listening now.
bool windowClassRunning(const std::string& windowClass, int timeoutMs = 1000);

// Posts one message to the window of that class; false when there is none or the line could not be
// written. Returns without waiting for the message to be handled.
bool postWindowClassMessage(const std::string& windowClass, std::uint32_t message, std::intptr_t wParam,
                            int timeoutMs = 1000);

// The receiving end for one window class. Lives on the thread whose Qt event loop serves it (the
// main thread); accepted messages are posted to `target` with lParam 0.
class WindowClassChannel {
public:
    using LogSink = std::function<void(const std::string& line)>;
    enum class ListenResult { Listening, AlreadyRunning, Failed };

    WindowClassChannel(std::string windowClass, IMessageTarget& target, std::set<std::uint32_t> acceptedMessages,
                       LogSink log = {});
    ~WindowClassChannel();
    WindowClassChannel(const WindowClassChannel&) = delete;
    WindowClassChannel& operator=(const WindowClassChannel&) = delete;

    // Claims the class name (a lock file beside the socket, so two programs starting at once cannot
    // both win) and listens. AlreadyRunning when another window of the class holds it.
    ListenResult listen(std::string* error = nullptr);
    void close();
    bool isListening() const;
    const std::string& socketPath() const { return socketPath_; }

    // Handles one received line (without its "\n"); exposed for tests of the line rules.
    void handleLine(const std::string& line);

private:
    void acceptPending();

    std::string windowClass_;
    IMessageTarget& target_;
    std::set<std::uint32_t> accepted_;
    LogSink log_;
    std::string socketPath_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace sorvane::platform
