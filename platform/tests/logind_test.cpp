#include "platform/system/PowerOff.h"
#include "platform/system/SleepInhibitor.h"
#include "platform/tests/support/ProcessUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using sorvane::platform::testing::processUntil;
using sorvane::platform::LogindPowerOff;
using sorvane::platform::LogindSleepLock;
using sorvane::platform::SessionSleepLock;
using sorvane::platform::SleepLocks;

namespace {

// logind as the program sees it, on a private bus the test starts: it answers PowerOff and Inhibit
// as told and notes how it was asked. An inhibitor lock is, as in logind, the writing end of a pipe
// whose reading end logind keeps: the lock is let go when every copy of the writing end is closed.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    std::atomic<int> calls{0};
    std::atomic<bool> askedInteractively{false};
    QString refusal; // a D-Bus error name, empty: accept. Set before calls only.
    std::atomic<int> inhibitCalls{0};

    // The arguments of the last Inhibit and the reading ends of the locks given, oldest first.
    QStringList lastInhibit() {
        std::lock_guard lock(mutex_);
        return lastInhibit_;
    }
    std::vector<int> lockReadEnds() {
        std::lock_guard lock(mutex_);
        return readEnds_;
    }
    void forgetLocks() {
        std::lock_guard lock(mutex_);
        for (int fd : readEnds_)
            ::close(fd);
        readEnds_.clear();
    }

public slots:
    void PowerOff(bool interactive) {
        ++calls;
        askedInteractively = interactive;
        if (!refusal.isEmpty())
            sendErrorReply(refusal, "refused by the test's logind");
    }
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        ++inhibitCalls;
        std::lock_guard lock(mutex_);
        lastInhibit_ = {what, who, why, mode};
        if (!refusal.isEmpty()) {
            sendErrorReply(refusal, "refused by the test's logind");
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply("org.freedesktop.DBus.Error.Failed", "no pipe");
            return {};
        }
        readEnds_.push_back(ends[0]);
        QDBusUnixFileDescriptor given(ends[1]); // a copy travels with the reply
        ::close(ends[1]);
        return given;
    }

private:
    std::mutex mutex_;
    QStringList lastInhibit_;
    std::vector<int> readEnds_;
};

// A desktop session manager: gives cookies for Inhibit and notes the cookies given back.
class FakeSessionManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

public:
    std::atomic<int> inhibitCalls{0};
    QVariantList lastInhibit() {
        std::lock_guard lock(mutex_);
        return lastInhibit_;
    }
    std::vector<uint> givenBack() {
        std::lock_guard lock(mutex_);
        return givenBack_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        givenBack_.clear();
        inhibitCalls = 0;
    }

public slots:
    uint Inhibit(const QString& appId, uint toplevelXid, const QString& reason, uint flags) {
        std::lock_guard lock(mutex_);
        lastInhibit_ = {appId, toplevelXid, reason, flags};
        return 100 + static_cast<uint>(++inhibitCalls);
    }
    void Uninhibit(uint cookie) {
        std::lock_guard lock(mutex_);
        givenBack_.push_back(cookie);
    }

private:
    std::mutex mutex_;
    QVariantList lastInhibit_;
    std::vector<uint> givenBack_;
};

// Whether the lock whose reading end is `readEnd` is still held by someone.
bool lockHeld(int readEnd) {
    pollfd watch{readEnd, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0; // closed writing ends show as a hang-up
}

class LogindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("power-off-logind-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        bus_ = new QProcess;
        const std::string address = "unix:path=" + (folder_ / "bus").string();
        bus_->start("dbus-daemon", {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address",
                                    QString::fromStdString("--address=" + address)});
        if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(10000))
            return;
        // The power-off must only ever meet the test's bus, never the machine's logind.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        static int argc = 1;
        static char name[] = "logind_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        serviceThread_ = new QThread;
        logind_ = new FakeLogind;
        logind_->moveToThread(serviceThread_);
        serviceThread_->start();
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
        session_ = new FakeSessionManager;
        session_->moveToThread(serviceThread_);
        busReady_ = service.isConnected() &&
                    service.registerObject("/org/freedesktop/login1", logind_, QDBusConnection::ExportAllSlots) &&
                    service.registerService("org.freedesktop.login1") &&
                    service.registerObject("/org/gnome/SessionManager", session_, QDBusConnection::ExportAllSlots) &&
                    service.registerService("org.gnome.SessionManager");
        address_ = QString::fromStdString(address);
    }
    static void TearDownTestSuite() {
        if (serviceThread_) {
            serviceThread_->quit();
            serviceThread_->wait();
        }
        if (bus_) {
            bus_->kill();
            bus_->waitForFinished(5000);
        }
        fs::remove_all(folder_);
    }
    void SetUp() override {
        if (!busReady_)
            GTEST_SKIP() << "no private D-Bus daemon could be started (dbus-daemon)";
        fs::remove(folder_ / "systemctl.args");
        logind_->calls = 0;
        logind_->inhibitCalls = 0;
        logind_->refusal.clear();
        logind_->forgetLocks();
        session_->forget();
    }

    static std::string script(const std::string& name, int exitCode) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" > \"" << (folder_ / (name + ".args")).string()
                            << "\"\nexit " << exitCode << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    static std::string argsOf(const std::string& name) {
        std::ifstream in(folder_ / (name + ".args"));
        std::string line;
        std::getline(in, line);
        return line;
    }

    static inline fs::path folder_;
    static inline QProcess* bus_ = nullptr;
    static inline QThread* serviceThread_ = nullptr;
    static inline FakeLogind* logind_ = nullptr;
    static inline FakeSessionManager* session_ = nullptr;
    static inline QString address_; // the test's bus, as system and as session bus
    static inline bool busReady_ = false;
};

TEST_F(LogindTest, LogindIsAskedWithoutInteractionAndARefusalFallsBackToSystemctl) {
    struct Case {
        const char* refusal; // empty: logind switches off
        int systemctlExit;
        bool switchedOff;
        bool systemctlRuns;
    };
    const std::vector<Case> cases{
        {"", 0, true, false},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", 0, true, true}, // other sessions, inhibitors
        {"org.freedesktop.DBus.Error.AccessDenied", 0, true, true},
        {"org.freedesktop.DBus.Error.AccessDenied", 1, false, true}, // both refuse: say so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.refusal) + " / systemctl " + std::to_string(c.systemctlExit));
        SetUp();
        logind_->refusal = QString::fromLatin1(c.refusal);
        LogindPowerOff powerOff({(folder_ / "missing").string(), script("systemctl", c.systemctlExit)});
        std::string error;
        EXPECT_EQ(powerOff.powerOff(&error), c.switchedOff) << error;
        EXPECT_EQ(logind_->calls, 1);
        EXPECT_FALSE(logind_->askedInteractively);
        EXPECT_EQ(argsOf("systemctl"), c.systemctlRuns ? "poweroff" : "");
        if (!c.switchedOff) {
            EXPECT_NE(error.find("logind refused power-off"), std::string::npos) << error;
            EXPECT_NE(error.find("poweroff failed"), std::string::npos) << error;
        }
    }
}

// The sleep lock: asked for once when the recordings start, held while they run, let go when they
// stop, and never waited for.
TEST_F(LogindTest, TheSleepLockIsHeldWhileRecordingAndLetGoWhenStopped) {
    std::vector<std::string> reports;
    LogindSleepLock inhibitor([&](const std::string& line) { reports.push_back(line); });
    inhibitor.setHeld(true);
    ASSERT_TRUE(processUntil([&] { return inhibitor.holdsLock(); }));
    EXPECT_EQ(logind_->lastInhibit(), (QStringList{"sleep:idle", "Sorvane", "Recording audio", "block"}));
    ASSERT_EQ(logind_->lockReadEnds().size(), 1u);
    const int first = logind_->lockReadEnds()[0];
    EXPECT_TRUE(lockHeld(first));
    for (int tick = 0; tick < 5; ++tick)
        inhibitor.setHeld(true); // the 1 s timer asks again and again: one lock
    QCoreApplication::processEvents();
    EXPECT_EQ(logind_->inhibitCalls, 1);

    inhibitor.setHeld(false);
    EXPECT_FALSE(inhibitor.holdsLock());
    // logind sees the lock go without another call, once the loop has let go of the answer (Qt's
    // copy of the descriptor goes with it, on the loop's next pass).
    EXPECT_TRUE(processUntil([&] { return !lockHeld(first); }));

    inhibitor.setHeld(true); // the next start asks for a new one
    ASSERT_TRUE(processUntil([&] { return inhibitor.holdsLock(); }));
    EXPECT_EQ(logind_->inhibitCalls, 2);
    EXPECT_TRUE(lockHeld(logind_->lockReadEnds().back()));
    EXPECT_TRUE(reports.empty());
}

TEST_F(LogindTest, ALockThatComesAfterTheRecordingsStoppedIsLetGoAtOnce) {
    LogindSleepLock inhibitor([](const std::string&) {});
    inhibitor.setHeld(true);
    inhibitor.setHeld(false); // stopped before logind answered
    ASSERT_TRUE(processUntil([&] { return logind_->lockReadEnds().size() == 1; }));
    const int readEnd = logind_->lockReadEnds()[0];
    ASSERT_TRUE(processUntil([&] { return !lockHeld(readEnd); }));
    EXPECT_FALSE(inhibitor.holdsLock());
}

TEST_F(LogindTest, ASleepLockThatCannotBeHadIsAskedForAgainLaterAndARefusalIsReportedOnce) {
    struct Case {
        const char* name;
        QString busAddress;  // empty: the system bus (the test's logind)
        const char* refusal; // the test's logind's answer; empty: the lock
        const char* report;  // the report of the failure; empty: none (nothing suspends through logind)
    };
    const QString missingBus = QString::fromStdString("unix:path=" + (folder_ / "no-bus").string());
    const std::vector<Case> cases{
        {"refused", {}, "org.freedesktop.DBus.Error.AccessDenied", "logind refused the lock"},
        {"no logind", {}, "org.freedesktop.DBus.Error.ServiceUnknown", ""},
        {"no bus", missingBus, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        logind_->refusal = QString::fromLatin1(c.refusal);
        std::vector<std::string> reports;
        constexpr int kRetryCalls = 3;
        LogindSleepLock inhibitor([&](const std::string& line) { reports.push_back(line); }, c.busAddress,
                                       kRetryCalls);
        inhibitor.setHeld(true);
        const bool viaLogind = c.busAddress.isEmpty();
        ASSERT_TRUE(processUntil([&] { return !inhibitor.waitingForAnswer(); }));
        EXPECT_EQ(logind_->inhibitCalls, viaLogind ? 1 : 0);
        const bool reported = *c.report != '\0';
        if (reported) {
            ASSERT_TRUE(processUntil([&] { return !reports.empty(); }));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find("the machine may suspend while Sorvane records"), std::string::npos)
                << reports[0];
            EXPECT_NE(reports[0].find(c.report), std::string::npos) << reports[0];
        } else {
            EXPECT_TRUE(reports.empty()) << reports.front();
        }
        EXPECT_FALSE(inhibitor.holdsLock());
        const int asked = logind_->inhibitCalls;
        for (int call = 0; call < kRetryCalls; ++call)
            inhibitor.setHeld(true); // not asked again yet
        QCoreApplication::processEvents();
        EXPECT_EQ(logind_->inhibitCalls, asked);
        if (viaLogind) {
            logind_->refusal.clear(); // logind lets the lock be had now
            inhibitor.setHeld(true);
            ASSERT_TRUE(processUntil([&] { return inhibitor.holdsLock(); }));
            EXPECT_EQ(logind_->inhibitCalls, asked + 1);
            if (reported) {
                ASSERT_EQ(reports.size(), 2u);
                EXPECT_EQ(reports[1], "the machine is kept from suspending again while Sorvane records (logind)");
            } else {
                EXPECT_TRUE(reports.empty());
            }
        }
    }
}

// The desktop session's lock: a cookie asked for with the suspend flag and given back when the
// recordings stop, also when it comes after that; a session without the service is no fault.
TEST_F(LogindTest, TheDesktopSessionsLockIsAskedForAndGivenBack) {
    std::vector<std::string> reports;
    auto report = [&](const std::string& line) { reports.push_back(line); };
    SessionSleepLock gnome(SessionSleepLock::gnomeSession(), report, address_);
    gnome.setHeld(true);
    ASSERT_TRUE(processUntil([&] { return gnome.holdsLock(); }));
    EXPECT_EQ(session_->lastInhibit(), (QVariantList{QString("Sorvane"), 0u, QString("Recording audio"), 4u}));
    gnome.setHeld(true);
    gnome.setHeld(false);
    EXPECT_FALSE(gnome.holdsLock());
    ASSERT_TRUE(processUntil([&] { return session_->givenBack() == std::vector<uint>{101}; }));

    gnome.setHeld(true);
    gnome.setHeld(false); // stopped before the session answered
    ASSERT_TRUE(processUntil([&] { return session_->givenBack() == std::vector<uint>{101, 102}; }));
    EXPECT_FALSE(gnome.holdsLock());
    EXPECT_EQ(session_->inhibitCalls, 2);

    SessionSleepLock absent(SessionSleepLock::powerManagement(), report, address_); // not on this bus
    absent.setHeld(true);
    ASSERT_TRUE(processUntil([&] { return !absent.waitingForAnswer(); }));
    EXPECT_FALSE(absent.holdsLock());
    EXPECT_TRUE(reports.empty());
}

// The first use of a bus waits for its daemon. With the daemon stopped, the caller of the locks (the
// window's thread) still runs on: the wait is on the locks' own thread.
TEST_F(LogindTest, ABusWhoseDaemonHangsNeverHoldsTheCallerOfTheLocks) {
    QProcess hung;
    const std::string address = "unix:path=" + (folder_ / "hung-bus").string();
    hung.start("dbus-daemon", {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address",
                               QString::fromStdString("--address=" + address)});
    ASSERT_TRUE(hung.waitForStarted(5000) && hung.waitForReadyRead(10000));
    const pid_t daemon = static_cast<pid_t>(hung.processId());
    ::kill(daemon, SIGSTOP);
    // Should the caller be held, the daemon is let go after a generous limit and the test fails.
    std::atomic<bool> callerFree{false};
    std::atomic<bool> letGoByTheLimit{false};
    std::thread limit([&] {
        for (int tenth = 0; tenth < 200 && !callerFree; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        letGoByTheLimit = !callerFree;
        ::kill(daemon, SIGCONT);
    });
    {
        std::atomic<bool> made{false};
        SleepLocks locks([&] {
            made = true;
            std::vector<std::unique_ptr<sorvane::platform::ISleepInhibitor>> held;
            held.push_back(std::make_unique<LogindSleepLock>([](const std::string&) {},
                                                             QString::fromStdString(address)));
            return held;
        });
        locks.setHeld(true); // the locks' thread now waits for the daemon
        ASSERT_TRUE(processUntil([&] { return made.load(); }));
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        EXPECT_TRUE(processUntil([&] { return ran; }));
        locks.setHeld(false);
        callerFree = true;
        limit.join(); // the daemon runs again, so the locks' thread can end
    }
    EXPECT_FALSE(letGoByTheLimit) << "the caller waited for the stopped daemon";
    hung.kill();
    hung.waitForFinished(5000);
}

} // namespace

#include "logind_test.moc"
