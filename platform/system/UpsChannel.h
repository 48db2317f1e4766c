#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

#include "platform/messages/MessageTarget.h"

class QSocketNotifier;
class QFileSystemWatcher;
class QTimer;

namespace sorvane::platform {

// Window classes and messages between programs.
//
// A top-level window that other programs address by its class name ("TSorvaneMain",
// "TSelectDaysForm") publishes one local socket per class in the channel folder of its program
// folder: <program folder>/run/<class name>. The recorder and the UPS companion sit in one program
// folder beside the settings file, so both find the folder whoever starts them and whatever their
// environment (no runtime folder, root, a service). The channel folder belongs to the recorder's
// user and is closed to everyone else (mode 0700, socket 0600); it is opened without following a link
// and checked (owner, mode) before use, and the program folder itself must not be writable by other
// users (else they could swap the channel folder). Sockets are reached through the opened folder
// descriptor, so the checked folder is the one used and a long program folder path does not matter.
//
// One group may be let in as well, for UPS software that runs its commands as its own user: the
// folder then belongs to that group with mode 0710 and the socket with mode 0660, so the group's
// members can reach the socket but neither list nor change the folder. The recorder's user must be a
// member of the group to hand the folder to it.
//
// A message is one text line "<message> <wParam>\n" in decimal, e.g. "2019 1\n"; lParam is always 0
// and not carried. The receiver accepts a connection only from a peer of the same user, root, or a
// process that holds the allowed group (SO_PEERCRED, SO_PEERGROUPS: the credentials the kernel
// itself reports, never a name the peer sends), accepts only the message numbers it was made for,
// and ignores any other line with a note on the log; a message from another user is logged with
// that user. A sender uses a folder of its own user (any when root) or one whose group it holds,
// never one that others may write in or enter, and checks that the listening peer is the folder's
// owner or root. A window class whose socket accepts a connection is a running window of that class
// (the single-instance test). The browser's class takes WM_CLOSE (16); the main window's the UPS
// shutdown message (2019).

inline constexpr const char* kWindowChannelFolderName = "run";

// <program folder>/run, for the program folder given (with or without a trailing "/").
std::string windowChannelFolder(const std::string& programFolder);

// Whether a window of that class is listening now.
bool windowClassRunning(const std::string& programFolder, const std::string& windowClass, int timeoutMs = 1000);

// Posts one message to the window of that class; false with `error` set when there is none or the
// line could not be written. Returns without waiting for the message to be handled.
bool postWindowClassMessage(const std::string& programFolder, const std::string& windowClass, std::uint32_t message,
                            std::intptr_t wParam, int timeoutMs = 1000, std::string* error = nullptr);

// The receiving end for one window class. Lives on the thread whose Qt event loop serves it (the
// main thread); accepted messages are posted to `target` with lParam 0.
//
// It stays listening whatever its peers do: at most kMaxConnections connections are held (a new one
// closes the one idle longest), a connection idle for kIdleMilliseconds is closed, one connection
// causes at most kLogLinesPerConnection log lines (then it is closed), notes on refused connections
// and descriptor shortages are logged at most once a minute with a count, and a socket that is gone
// or broken is set up again, logged.
class WindowClassChannel {
public:
    using LogSink = std::function<void(const std::string& line)>;
    enum class ListenResult { Listening, AlreadyRunning, Failed };

    static constexpr std::size_t kMaxConnections = 8;
    static constexpr int kIdleMilliseconds = 3000;
    static constexpr int kLogLinesPerConnection = 3;

    // allowedGroup: the name of the one group whose members may also connect; empty for none. A name
    // that is no group, or a group the recorder's user is not a member of, is logged at listen() and
    // leaves the channel to its own user and root. The channel folder is shared by every window class
    // of the program folder, so the channels of one program are all made with the same group.
    WindowClassChannel(std::string programFolder, std::string windowClass, IMessageTarget& target,
                       std::set<std::uint32_t> acceptedMessages, LogSink log = {}, std::string allowedGroup = {});
    ~WindowClassChannel();
    WindowClassChannel(const WindowClassChannel&) = delete;
    WindowClassChannel& operator=(const WindowClassChannel&) = delete;

    // Claims the class name (a lock file beside the socket, so two programs starting at once cannot
    // both win) and listens. AlreadyRunning when another window of the class holds it.
    ListenResult listen(std::string* error = nullptr);
    void close();
    bool isListening() const { return listenFd_ >= 0; }
    // The socket's path in the channel folder.
    std::string socketPath() const;
    std::size_t connectionCount() const { return connections_.size(); }
    // The group let in since the last listen(), when there is one.
    std::optional<gid_t> allowedGroup() const { return allowedGroup_; }

    // Checks that the socket is still ours and listens again (logged) when it is not; the channel
    // calls it when its folder changes, and on a slow timer.
    void keepListening();

    // Handles one received line (without its "\n"); exposed for tests of the line rules. False when
    // the line was ignored (and logged).
    bool handleLine(const std::string& line);

private:
    struct Connection;
    void resolveAllowedGroup();
    bool setFolderAccess(std::string* error);
    bool peerMayConnect(int fd, uid_t* peerUid) const;
    bool bindAndListen(std::string* error);
    void closeListeningSocket();
    void acceptPending();
    void readFrom(int fd);
    void closeConnection(int fd);
    void closeIdleConnections();
    void noteThrottled(const std::string& kind, const std::string& text);

    std::string programFolder_;
    std::string windowClass_;
    IMessageTarget& target_;
    std::set<std::uint32_t> accepted_;
    LogSink log_;
    std::string allowedGroupName_;
    std::optional<gid_t> allowedGroup_; // resolved and applied by listen()
    std::string whoMayReach_;           // for the refusal notes, set by listen()
    int folderFd_ = -1;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::uint64_t socketInode_ = 0;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::unique_ptr<QFileSystemWatcher> folderWatcher_;
    std::unique_ptr<QTimer> folderChangeTimer_;
    std::unique_ptr<QTimer> sweepTimer_;
    std::unique_ptr<QTimer> idleTimer_;
    std::unique_ptr<QTimer> acceptRetryTimer_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    struct Throttle {
        std::chrono::steady_clock::time_point lastLogged{};
        bool logged = false;
        std::uint64_t suppressed = 0;
    };
    std::map<std::string, Throttle> throttles_;
    Connection* logging_ = nullptr; // the connection whose line is being handled, for its log cap
};

} // namespace sorvane::platform
