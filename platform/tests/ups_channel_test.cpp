/*
 * Tests a channel that carries window messages over a Unix socket in the program folder's run
 * directory. postWindowClassMessage or a raw connection sends a line, WindowClassChannel checks
 * it, and accepted messages end up in a message target. The tests run Qt's event loop until
 * something has arrived, or for a fixed time, before they look at the recorded messages and log
 * lines. The peer fixture adds identities: the test process acts as the recorder's user while
 * forked children connect as other users, which takes root.
 */
#include "platform/messages/WindowMessages.h"
#include "platform/system/UpsChannel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sorvane::platform::IMessageTarget;
using sorvane::platform::WindowClassChannel;

namespace {

// The defaulted equality lets a test compare the whole vector at once, so a wrong order, a
// duplicate or a wrong parameter fails the same check.
struct Posted {
    std::uint32_t message;
    std::intptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Posted&) const = default;
};

class RecordingTarget final : public IMessageTarget {
public:
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override {
        posted.push_back({message, wParam, lParam});
    }
    std::vector<Posted> posted;
};

class UpsChannelTest : public ::testing::Test {
protected:
    // QCoreApplication keeps referring to argc and argv, so they are static and outlive this call.
    // The instance check matters because the derived peer fixture inherits this function and runs
    // it again in the same process.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ups_channel_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folders.
        // Removing the folder first clears what an earlier process with the same id may have left.
        top_ = fs::temp_directory_path() / ("ups-channel-" + std::to_string(::getpid()));
        fs::remove_all(top_);
        program_ = top_ / "bin";
        fs::create_directories(program_);
        // Sets exactly 0755 whatever the umask is. The mode is part of the setup: listen() fails
        // when others can write to the program folder.
        fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    }
    void TearDown() override {
        // The channel must go before its folder. A live one reacts to its socket file being taken
        // away by setting it up again.
        channel_.reset();
        fs::remove_all(top_);
    }

    std::string program() const { return program_.string(); }

    // Replaces the fixture's channel with one that takes message 2019 only and logs into log_. A
    // failed listen is recorded as a test failure, but the reference is still returned and the
    // test goes on.
    WindowClassChannel& listening() {
        channel_ = std::make_unique<WindowClassChannel>(
            program(), "TSorvaneMain", target_, std::set<std::uint32_t>{2019},
            [this](const std::string& line) { log_.push_back(line); });
        std::string error;
        EXPECT_EQ(channel_->listen(&error), WindowClassChannel::ListenResult::Listening) << error;
        return *channel_;
    }

    // Writes raw bytes to the socket and waits until the channel has dealt with them.
    void sendRaw(const std::string& bytes) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(channel_->socketPath()));
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.waitForBytesWritten(2000);
        // Closing the connection tells the channel that no more bytes will come, so a last line
        // without a line end is judged too.
        socket.disconnectFromServer();
        settle();
    }
    // Runs the event loop for about 200 ms (20 times 10 ms). It serves checks that something did
    // not happen, where there is no condition to wait for.
    void settle() {
        for (int i = 0; i < 20; ++i)
            QTest::qWait(10);
    }

    // A raw connection to the channel's socket, or -1.
    int rawConnection() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, so the zeroed last byte always ends
        // the string. The path must fit; a longer one would be cut and name another file.
        std::strncpy(address.sun_path, channel_->socketPath().c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    fs::path top_;
    fs::path program_;
    RecordingTarget target_;
    std::vector<std::string> log_;
    // Declared last and so destroyed first: the channel refers to target_, and its log function
    // writes to log_.
    std::unique_ptr<WindowClassChannel> channel_;
};

TEST_F(UpsChannelTest, DeliversMessageAndWParamThroughTheProgramFoldersChannel) {
    ::unsetenv("XDG_RUNTIME_DIR"); // the caller's environment plays no part
    WindowClassChannel& channel = listening();
    EXPECT_EQ(channel.socketPath(), program() + "/run/TSorvaneMain");
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !target_.posted.empty(); }, 3000));
    // A trailing slash on the folder must lead to the same socket. The first message has already
    // been seen by now, so the order of the two in the final comparison is certain.
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program() + "/", "TSorvaneMain", 2019, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 2; }, 3000));
    EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 1, 0}, {2019, 0, 0}}));
    EXPECT_TRUE(log_.empty());
}

TEST_F(UpsChannelTest, TheCompanionsCloseRequestReachesTheBrowsersWindow) {
    // The browser's class takes WM_CLOSE through the same message layer every window uses.
    class Browser final : public QObject {
    public:
        std::vector<std::uint32_t> received;
        bool event(QEvent* e) override {
            // from() gives null for events that are not window messages; those go on to QObject as
            // usual.
            if (auto* m = sorvane::platform::WindowMessageEvent::from(e)) {
                received.push_back(m->message());
                return true;
            }
            return QObject::event(e);
        }
    } browser;
    sorvane::platform::QtMessageTarget window(&browser);
    WindowClassChannel channel(program(), "TSelectDaysForm", window, {sorvane::platform::kWindowMessageClose});
    ASSERT_EQ(channel.listen(), WindowClassChannel::ListenResult::Listening);
    // The number is written out instead of using the constant. If kWindowMessageClose stopped
    // being 16, the channel would not take this message and the wait would fail.
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSelectDaysForm", 16, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.received.empty(); }, 3000));
    EXPECT_EQ(browser.received, std::vector<std::uint32_t>{16});
}

TEST_F(UpsChannelTest, SocketIsUserOnly) {
    WindowClassChannel& channel = listening();
    struct stat info {};
    // lstat does not follow links, so a link to a socket or folder elsewhere would fail the type
    // checks below. The mask 077 picks the group and other bits, which must all be clear on the
    // socket.
    ASSERT_EQ(::lstat(channel.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(info.st_uid, ::getuid());
    ASSERT_EQ(::lstat((program() + "/run").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpsChannelTest, MalformedAndForeignLinesAreIgnoredWithALogLine) {
    WindowClassChannel& channel = listening();
    // The accepted form is a decimal message number, one space and a decimal wParam. 0x7E3 is 2019
    // in hexadecimal and still refused, and 99999999999 does not fit in 32 bits. The entry with a
    // NUL gives its length, 7, because the string would otherwise end after "2019".
    const std::vector<std::string> bad{
        "", "2019", "2019 ", " 2019 1", "2019  1", "2019 1 2", "abc 1", "2019 x", "0x7E3 1",
        "-2019 1", "+2019 1", "99999999999 1", "2019 1.0", std::string("2019\0 1", 7),
        "16 0", // a message this window does not take
    };
    for (const std::string& line : bad) {
        // Exactly one more log line is expected for each bad line, so both silence and double
        // reporting fail.
        const std::size_t before = log_.size();
        channel.handleLine(line);
        EXPECT_EQ(log_.size(), before + 1) << '"' << line << '"';
    }
    EXPECT_TRUE(target_.posted.empty());
    channel.handleLine("2019 0\r"); // a CR LF line end is accepted
    EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 0, 0}}));
}

TEST_F(UpsChannelTest, GarbageOnTheSocketDoesNotStopLaterLines) {
    listening();
    // Three pieces reach the channel: "garbage" with a control byte is logged, "2019 1" is
    // delivered, and the final "2019" has no line end and is logged when the connection closes.
    sendRaw(std::string("garbage\x01\n2019 1\n2019"));
    EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 1, 0}}));
    ASSERT_EQ(log_.size(), 2u) << "the garbage line and the unfinished one";
    // The control byte must show up in the log as the four visible characters \x01, not as the raw
    // byte.
    EXPECT_NE(log_[0].find("garbage\\x01"), std::string::npos) << log_[0];

    // 5000 digits without a line end: the channel must give up on the line and say so, and the
    // count of delivered messages stays at 1.
    sendRaw(std::string(5000, '7'));
    EXPECT_EQ(target_.posted.size(), 1u);
    EXPECT_NE(log_.back().find("over-long"), std::string::npos);
}

TEST_F(UpsChannelTest, SecondInstanceFindsTheFirstAndAStaleSocketIsReplaced) {
    listening();
    EXPECT_TRUE(sorvane::platform::windowClassRunning(program(), "TSorvaneMain"));
    RecordingTarget other;
    WindowClassChannel second(program(), "TSorvaneMain", other, {2019});
    EXPECT_EQ(second.listen(), WindowClassChannel::ListenResult::AlreadyRunning);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(sorvane::platform::windowClassRunning(program(), "TSorvaneMain")) << "the first is untouched";

    channel_.reset();
    EXPECT_FALSE(sorvane::platform::windowClassRunning(program(), "TSorvaneMain"));
    EXPECT_FALSE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 1));

    // A program that died leaves its socket file behind.
    const std::string path = program() + "/run/TSorvaneMain";
    // bind creates the socket file and close leaves it in place with nobody listening, just as a
    // program that died would. The file exists, yet windowClassRunning must say no, so the answer
    // cannot rest on the file alone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(sorvane::platform::windowClassRunning(program(), "TSorvaneMain"));
    // The same object that was told AlreadyRunning can try again later; this time it replaces the
    // stale file and listens.
    EXPECT_EQ(second.listen(), WindowClassChannel::ListenResult::Listening);
}

TEST_F(UpsChannelTest, UnsafeChannelFoldersAreRefusedByBothEnds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& program)> prepare;
    };
    // Each case spoils one thing. The link's destination, for example, is a folder of mode 0700
    // owned by the same user, so only its being a link can cause the refusal.
    const std::vector<Case> cases{
        {"channel folder open to others",
         [](const fs::path& p) {
             fs::create_directory(p / "run");
             fs::permissions(p / "run", fs::perms::all, fs::perm_options::replace);
         }},
        {"channel folder is a link",
         [](const fs::path& p) {
             fs::create_directory(p.parent_path() / "elsewhere");
             fs::permissions(p.parent_path() / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p / "run");
         }},
        {"program folder writable by others",
         [](const fs::path& p) { fs::permissions(p, fs::perms::all, fs::perm_options::replace); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change modes and add folders, so each one starts from a newly made program
        // folder.
        TearDown();
        SetUp();
        c.prepare(program_);
        WindowClassChannel channel(program(), "TSorvaneMain", target_, {2019});
        std::string error;
        EXPECT_EQ(channel.listen(&error), WindowClassChannel::ListenResult::Failed);
        EXPECT_FALSE(error.empty());
        // A refused link must also leave nothing behind it: no socket may have been created in the
        // folder it leads to.
        EXPECT_FALSE(fs::exists(top_ / "elsewhere" / "TSorvaneMain"));
    }
    // A sender refuses a channel folder open to others even when something listens there.
    TearDown();
    SetUp();
    listening();
    ::chmod((program() + "/run").c_str(), 0755);
    std::string why;
    EXPECT_FALSE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 1, 500, &why));
    EXPECT_NE(why.find("closed to everyone else"), std::string::npos) << why;
}

TEST_F(UpsChannelTest, AProgramFolderWithALongPathWorks) {
    // 120 characters in one folder name already exceed sun_path, which holds 108 bytes on Linux.
    // The socket path cannot be put in an address as it stands, and both the channel and the
    // sender have to cope with that.
    program_ = top_ / std::string(120, 'p') / "bin";
    fs::create_directories(program_);
    ASSERT_GT((program_ / "run" / "TSorvaneMain").string().size(), sizeof(sockaddr_un::sun_path));
    listening();
    ASSERT_TRUE(channel_->isListening());
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 1; }, 3000));
}

TEST_F(UpsChannelTest, PeersCannotWearTheChannelDown) {
    WindowClassChannel& channel = listening();
    // Many idle connections: at most the cap is held, and a message still arrives.
    std::vector<int> idle;
    // 40 connections that send nothing. The short wait after each lets the event loop run, so the
    // channel can take them in as they come.
    for (int i = 0; i < 40; ++i) {
        const int fd = rawConnection();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        QTest::qWait(2);
    }
    settle();
    EXPECT_LE(channel.connectionCount(), WindowClassChannel::kMaxConnections);
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 1; }, 3000));
    EXPECT_LE(log_.size(), 2u) << "the evictions are noted once";

    // An idle connection is closed by the channel after a few seconds.
    const int quiet = idle.back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 0; }, 20000));
    char byte;
    // With MSG_DONTWAIT a connection that is still open gives -1 at once instead of blocking the
    // test; 0 means the channel has closed its end.
    EXPECT_EQ(::recv(quiet, &byte, 1, MSG_DONTWAIT), 0) << "the peer sees the end";
    for (int fd : idle)
        ::close(fd);

    // One connection's lines cause a few log lines, then it is closed.
    log_.clear();
    const int chatty = rawConnection();
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += "junk\n";
        return text;
    }();
    ASSERT_EQ(::write(chatty, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    settle();
    // 50 junk lines must not give 50 log lines: the limit for one connection is reached, one more
    // line follows, and then nothing. The blocking recv below returns 0 because the channel has
    // hung up.
    EXPECT_EQ(log_.size(), static_cast<std::size_t>(WindowClassChannel::kLogLinesPerConnection) + 1);
    EXPECT_EQ(::recv(chatty, &byte, 1, 0), 0);
    ::close(chatty);
}

TEST_F(UpsChannelTest, AChannelWhoseSocketIsGoneListensAgain) {
    WindowClassChannel& channel = listening();
    // unlink takes away only the name. The channel still holds its open socket, but a sender
    // looking for the path no longer finds it.
    ASSERT_EQ(::unlink(channel.socketPath().c_str()), 0); // a clean-up tool took it
    EXPECT_FALSE(sorvane::platform::windowClassRunning(program(), "TSorvaneMain"));
    channel.keepListening();
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("listening again"), std::string::npos) << log_.back();
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 1; }, 3000));
    // A second call with the socket in place must add no log line, so keepListening can be called
    // repeatedly without filling the log.
    const std::size_t logged = log_.size();
    channel.keepListening();
    EXPECT_EQ(log_.size(), logged) << "a sound channel is left alone";
}

// Nobody calls keepListening here: the channel sees its folder change and sets the socket up again.
TEST_F(UpsChannelTest, AChannelSeesItsSocketTakenAndListensAgainByItself) {
    WindowClassChannel& channel = listening();
    ASSERT_EQ(::unlink(channel.socketPath().c_str()), 0);
    // qWaitFor keeps the event loop running between its checks, which gives the channel the chance
    // to notice the change and act.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sorvane::platform::windowClassRunning(program(), "TSorvaneMain"); }, 5000));
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("listening again"), std::string::npos) << log_.back();
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage(program(), "TSorvaneMain", 2019, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 1; }, 3000));
}

// Who a process is: user, group and supplementary groups.
struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// The rest of a scope run as another identity (the station's recorder user), back to root after. The
// saved user stays root, so the process (and children it forks) can become anyone again.
class ActingAs {
public:
    explicit ActingAs(const Identity& who) {
        // getgroups with a size of 0 only returns the count; the second call fills the list, and
        // the resize after it trims the vector to what was really returned.
        saved_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        saved_.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(saved_.size()), saved_.data())));
        // The user is changed last, since setting the groups takes root's rights. If a step fails,
        // acting_ stays false and the destructor still undoes the steps that were taken, so tests
        // must check acting() before they go on.
        acting_ = ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setegid(who.gid) == 0 &&
                  ::seteuid(who.uid) == 0;
    }
    ~ActingAs() {
        // The reverse order of the constructor: root's effective user comes back first, because
        // the group calls need it. This works since seteuid left the saved user at 0.
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(saved_.size(), saved_.data()) != 0)
            std::abort(); // a test that cannot become root again must not go on
    }
    bool acting() const { return acting_; }

private:
    std::vector<gid_t> saved_;
    bool acting_ = false;
};

// What a peer of that identity got: its exit code and what it reported.
struct PeerOutcome {
    int exitCode = -1;
    std::string text;
};

// Runs `work` in a child process that has become `who` entirely; its result is the exit code, and
// what it writes to the descriptor it is given comes back as text.
PeerOutcome runAs(const Identity& who, const std::function<int(int reportFd)>& work) {
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The child may have been forked while ActingAs was in force, so it first takes root back.
        // Run as root, setgid and setuid change the real, effective and saved ids together, and
        // after them there is no way back. Groups go first, as they need root. _exit keeps the
        // child from running the exit handlers copied from the test program.
        if (::seteuid(0) != 0 || ::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0)
            ::_exit(2);
        ::_exit(work(report[1]));
    }
    ::close(report[1]);
    PeerOutcome outcome;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        outcome.text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A raw connection that writes one line, so that only the receiver's own check decides.
int writeLineTo(const std::string& path, const std::string& line) {
    // The results 3 (could not connect) and 4 (could not write it all) differ from runAs's own 2,
    // for a child that could not change its identity.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 3;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::usleep(300000); // stays connected while the receiver looks at it
    return written ? 0 : 4;
}

class UpsChannelPeerTest : public UpsChannelTest {
protected:
    static constexpr uid_t kRecorderUser = 65534;

    void SetUp() override {
        // Skipping returns from SetUp before the base fixture has made any folder.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        const group* users = ::getgrnam("users");
        if (!users)
            GTEST_SKIP() << "needs the group \"users\"";
        // getgrnam's result lies in storage that a later call may overwrite, so the number is
        // copied out at once.
        usersGid_ = users->gr_gid;
        UpsChannelTest::SetUp();
    }

    // The recorder's user, a member of "users" besides its own group.
    Identity recorder() const { return {kRecorderUser, kRecorderUser, {kRecorderUser, usersGid_}}; }

    // A fresh program folder of the recorder's user.
    void freshProgramFolder() {
        // Must run as root, before ActingAs in the same scope, because it gives the folder to
        // another user. Its ASSERT leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        channel_.reset();
        TearDown();
        UpsChannelTest::SetUp();
        ASSERT_EQ(::chown(program().c_str(), kRecorderUser, kRecorderUser), 0);
        target_.posted.clear();
        log_.clear();
    }

    WindowClassChannel& listeningWithGroup(const std::string& groupName) {
        channel_ = std::make_unique<WindowClassChannel>(
            program(), "TSorvaneMain", target_, std::set<std::uint32_t>{2019},
            [this](const std::string& line) { log_.push_back(line); }, groupName);
        std::string error;
        EXPECT_EQ(channel_->listen(&error), WindowClassChannel::ListenResult::Listening) << error;
        return *channel_;
    }

    // Whether one log line holds all of the texts.
    bool logHas(const std::string& text, const std::string& alsoText = {}) const {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos && line.find(alsoText) != std::string::npos;
        });
    }
    std::string logText() const {
        std::string text;
        for (const std::string& line : log_)
            text += line + "\n";
        return text;
    }

    gid_t usersGid_ = 0;
};

TEST_F(UpsChannelPeerTest, ThePeerCheckLetsInTheUserRootAndMembersOfTheAllowedGroupOnly) {
    struct Case {
        const char* name;
        const char* allowedGroup;
        Identity peer;
        bool delivered;
    };
    const gid_t users = usersGid_;
    // Membership counts in either form: 40001 has the group in its supplementary list, 40002 has
    // it as its own group with an empty list. The last case is the same peer as the third, refused
    // because the channel was given no group.
    const std::vector<Case> cases{
        {"same user", "users", {kRecorderUser, kRecorderUser, {kRecorderUser}}, true},
        {"root", "users", {0, 0, {0}}, true},
        {"member of the group", "users", {40001, 40001, {40001, users}}, true},
        {"member by its own group", "users", {40002, users, {}}, true},
        {"not a member", "users", {40003, 40003, {40003}}, false},
        {"member, but no group set", "", {40001, 40001, {40001, users}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshProgramFolder());
        ActingAs recorderUser(recorder());
        ASSERT_TRUE(recorderUser.acting());
        WindowClassChannel& channel = listeningWithGroup(c.allowedGroup);
        // The way opened for everyone, as a misconfigured machine might: the receiver's check decides.
        ASSERT_EQ(::chmod((program() + "/run").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(channel.socketPath().c_str(), 0777), 0);
        const std::string path = channel.socketPath();
        // runAs blocks until the child has ended; settle() then gives the event loop time to
        // handle what it sent.
        const PeerOutcome peer = runAs(c.peer, [&](int) { return writeLineTo(path, "2019 0\n"); });
        settle();
        // The peer must have connected and written its line even where it is to be refused.
        // Otherwise an empty target could just mean that it never reached the socket.
        ASSERT_EQ(peer.exitCode, 0);
        if (c.delivered) {
            EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 0, 0}}));
            // A message from the recorder's own user leaves no log line, while one from root or a
            // group member is logged with its user id, such as 0 or 40001.
            if (c.peer.uid != kRecorderUser)
                EXPECT_TRUE(logHas("message 2019 0 from user ", std::to_string(c.peer.uid))) << logText();
            else
                EXPECT_TRUE(log_.empty()) << logText();
        } else {
            EXPECT_TRUE(target_.posted.empty());
            EXPECT_TRUE(logHas("refused a connection from user " + std::to_string(c.peer.uid))) << logText();
        }
    }
}

TEST_F(UpsChannelPeerTest, TheChannelFolderAndSocketLetTheAllowedGroupInAndNobodyElse) {
    struct Case {
        const char* name;
        const char* allowedGroup;
        bool groupLetIn;
        const char* logged; // empty: nothing
    };
    // The last three cases all leave the channel listening but closed to the group. A missing or
    // unusable group is explained in the log; having none set is not worth a line.
    const std::vector<Case> cases{
        {"the recorder's group", "users", true, ""},
        {"no group", "", false, ""},
        {"no such group", "no-such-group-here", false, "there is no group \"no-such-group-here\""},
        {"a group the recorder is not in", "daemon", false, "the recorder's user must be a member of that group"},
    };
    // Plain numbers are enough here; no accounts with these ids have to exist. The two differ only
    // in their ids and in the membership of "users".
    const Identity member{40001, 40001, {40001, usersGid_}};
    const Identity stranger{40003, 40003, {40003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshProgramFolder());
        // A folder left open to the group by an earlier start is closed again when no group is let in.
        ASSERT_EQ(::mkdir((program() + "/run").c_str(), 0750), 0);
        // Done while still root, since the folder is handed to the recorder's user with "users" as
        // its group, like one from a start that let the group in.
        ASSERT_EQ(::chown((program() + "/run").c_str(), kRecorderUser, usersGid_), 0);
        ActingAs recorderUser(recorder());
        ASSERT_TRUE(recorderUser.acting());
        WindowClassChannel& channel = listeningWithGroup(c.allowedGroup);
        struct stat folder {}, socket {};
        ASSERT_EQ(::lstat((program() + "/run").c_str(), &folder), 0);
        ASSERT_EQ(::lstat(channel.socketPath().c_str(), &socket), 0);
        EXPECT_EQ(folder.st_uid, kRecorderUser);
        EXPECT_EQ(socket.st_uid, kRecorderUser);
        if (c.groupLetIn) {
            // 0710 lets group members pass through the folder to a name they know but not list it.
            // 0660 gives them the write permission that connecting to the socket takes.
            EXPECT_EQ(folder.st_mode & 0777, 0710u);
            EXPECT_EQ(socket.st_mode & 0777, 0660u);
            EXPECT_EQ(folder.st_gid, usersGid_);
            EXPECT_EQ(socket.st_gid, usersGid_);
            EXPECT_EQ(channel.allowedGroup(), std::optional<gid_t>(usersGid_));
        } else {
            EXPECT_EQ(folder.st_mode & 0777, 0700u);
            EXPECT_EQ(socket.st_mode & 0777, 0600u);
            EXPECT_FALSE(channel.allowedGroup());
        }
        if (*c.logged)
            EXPECT_TRUE(logHas(c.logged)) << logText();
        else
            EXPECT_TRUE(log_.empty()) << logText();

        // The sender of the UPS software's user, through the folder as it now stands.
        const std::string folderPath = program();
        // Runs in the child, whose memory is a copy, so the reason for a refusal has to travel
        // back through the pipe. A refused send gives 1, distinct from runAs's 2.
        auto send = [&](int reportFd) {
            std::string why;
            const bool sent = sorvane::platform::postWindowClassMessage(folderPath, "TSorvaneMain", 2019, 1, 1000, &why);
            (void)!::write(reportFd, why.data(), why.size());
            return sent ? 0 : 1;
        };
        const PeerOutcome fromMember = runAs(member, send);
        const PeerOutcome fromStranger = runAs(stranger, send);
        settle();
        EXPECT_EQ(fromMember.exitCode, c.groupLetIn ? 0 : 1) << fromMember.text;
        // Counts both senders together: with the group let in, the member's message arrives and
        // the stranger adds none.
        EXPECT_EQ(target_.posted.size(), c.groupLetIn ? 1u : 0u);
        EXPECT_EQ(fromStranger.exitCode, 1);
        EXPECT_NE(fromStranger.text.find("belongs to user nobody (uid 65534) and does not let user 40003 in"),
                  std::string::npos)
            << fromStranger.text;
    }
}

TEST_F(UpsChannelPeerTest, ASecondStartLeavesWhoMayReachTheFirstAlone) {
    ASSERT_NO_FATAL_FAILURE(freshProgramFolder());
    ActingAs recorderUser(recorder());
    ASSERT_TRUE(recorderUser.acting());
    listeningWithGroup("users");
    // Started again after the operator took the group out of the settings: it finds the first.
    RecordingTarget other;
    WindowClassChannel second(program(), "TSorvaneMain", other, {2019}, [](const std::string&) {}, "");
    // The second start would close the folder to the group (0700) if it applied its own settings.
    // It has to find the first channel before touching any mode, or members could no longer reach
    // a channel that is still running.
    EXPECT_EQ(second.listen(), WindowClassChannel::ListenResult::AlreadyRunning);
    struct stat folder {}, socket {};
    ASSERT_EQ(::lstat((program() + "/run").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(channel_->socketPath().c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0710u);
    EXPECT_EQ(folder.st_gid, usersGid_);
    EXPECT_EQ(socket.st_mode & 0777, 0660u);
}

} // namespace
