#include "platform/system/UpsChannel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sorvane::platform::IMessageTarget;
using sorvane::platform::WindowClassChannel;

namespace {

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
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ups_channel_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        runtime_ = fs::temp_directory_path() / ("ups-channel-" + std::to_string(::getpid()));
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        channel_.reset();
        fs::remove_all(runtime_);
    }

    WindowClassChannel& listening() {
        channel_ = std::make_unique<WindowClassChannel>(
            "TSorvaneMain", target_, std::set<std::uint32_t>{2019},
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
        socket.disconnectFromServer();
        settle();
    }
    void settle() {
        for (int i = 0; i < 20; ++i)
            QTest::qWait(10);
    }

    fs::path runtime_;
    RecordingTarget target_;
    std::vector<std::string> log_;
    std::unique_ptr<WindowClassChannel> channel_;
};

TEST_F(UpsChannelTest, DeliversMessageAndWParamFromTheRuntimeFolder) {
    WindowClassChannel& channel = listening();
    EXPECT_EQ(channel.socketPath(), runtime_.string() + "/TSorvaneMain");
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage("TSorvaneMain", 2019, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !target_.posted.empty(); }, 3000));
    ASSERT_TRUE(sorvane::platform::postWindowClassMessage("TSorvaneMain", 2019, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target_.posted.size() == 2; }, 3000));
    EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 1, 0}, {2019, 0, 0}}));
    EXPECT_TRUE(log_.empty());
}

TEST_F(UpsChannelTest, SocketIsUserOnly) {
    WindowClassChannel& channel = listening();
    struct stat info {};
    ASSERT_EQ(::lstat(channel.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(UpsChannelTest, MalformedAndForeignLinesAreIgnoredWithALogLine) {
    WindowClassChannel& channel = listening();
    const std::vector<std::string> bad{
        "", "2019", "2019 ", " 2019 1", "2019  1", "2019 1 2", "abc 1", "2019 x", "0x7E3 1",
        "-2019 1", "+2019 1", "99999999999 1", "2019 1.0", std::string("2019\0 1", 7),
        "16 0", // a message this window does not take
    };
    for (const std::string& line : bad) {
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
    sendRaw(std::string("garbage\x01\n2019 1\n2019"));
    EXPECT_EQ(target_.posted, (std::vector<Posted>{{2019, 1, 0}}));
    ASSERT_EQ(log_.size(), 2u) << "the garbage line and the unfinished one";
    EXPECT_NE(log_[0].find("garbage\\x01"), std::string::npos) << log_[0];

    sendRaw(std::string(5000, '7'));
    EXPECT_EQ(target_.posted.size(), 1u);
    EXPECT_NE(log_.back().find("over-long"), std::string::npos);
}

TEST_F(UpsChannelTest, SecondInstanceFindsTheFirstAndAStaleSocketIsReplaced) {
    listening();
    EXPECT_TRUE(sorvane::platform::windowClassRunning("TSorvaneMain"));
    RecordingTarget other;
    WindowClassChannel second("TSorvaneMain", other, {2019});
    EXPECT_EQ(second.listen(), WindowClassChannel::ListenResult::AlreadyRunning);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(sorvane::platform::windowClassRunning("TSorvaneMain")) << "the first is untouched";

    channel_.reset();
    EXPECT_FALSE(sorvane::platform::windowClassRunning("TSorvaneMain"));
    EXPECT_FALSE(sorvane::platform::postWindowClassMessage("TSorvaneMain", 2019, 1));

    // A program that died leaves its socket file behind.
    const std::string path = runtime_.string() + "/TSorvaneMain";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(sorvane::platform::windowClassRunning("TSorvaneMain"));
    EXPECT_EQ(second.listen(), WindowClassChannel::ListenResult::Listening);
}

TEST_F(UpsChannelTest, RuntimeFolderOpenToOthersIsNotUsed) {
    fs::permissions(runtime_, fs::perms::all, fs::perm_options::replace);
    std::string error;
    const std::string folder = sorvane::platform::windowChannelFolder(&error);
    EXPECT_EQ(folder, "/tmp/sorvane-" + std::to_string(::getuid())) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(UpsChannelTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    WindowClassChannel& channel = listening();
    // Open the way for the other user, as a misconfigured machine might; the peer check still holds.
    ::chmod(runtime_.c_str(), 0777);
    ::chmod(channel.socketPath().c_str(), 0777);
    const std::string path = channel.socketPath();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        const char line[] = "2019 0\n";
        const bool written = ::write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
        ::usleep(300000);
        ::_exit(written ? 0 : 4);
    }
    settle();
    int status = 0;
    ::waitpid(child, &status, 0);
    settle();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(target_.posted.empty());
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.front().find("refused a connection from user 65534"), std::string::npos) << log_.front();
}

} // namespace
