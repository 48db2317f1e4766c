#include "platform/system/PowerOff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using sorvane::platform::LogindPowerOff;

namespace {

// logind as the power-off sees it, on a private bus the test starts: it answers PowerOff as told
// and notes how it was asked.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    std::atomic<int> calls{0};
    std::atomic<bool> askedInteractively{false};
    QString refusal; // a D-Bus error name, empty: accept. Set before calls only.

public slots:
    void PowerOff(bool interactive) {
        ++calls;
        askedInteractively = interactive;
        if (!refusal.isEmpty())
            sendErrorReply(refusal, "refused by the test's logind");
    }
};

class PowerOffLogindTest : public ::testing::Test {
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
        static char name[] = "power_off_logind_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        serviceThread_ = new QThread;
        logind_ = new FakeLogind;
        logind_->moveToThread(serviceThread_);
        serviceThread_->start();
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
        busReady_ = service.isConnected() &&
                    service.registerObject("/org/freedesktop/login1", logind_, QDBusConnection::ExportAllSlots) &&
                    service.registerService("org.freedesktop.login1");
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
    static inline bool busReady_ = false;
};

TEST_F(PowerOffLogindTest, LogindIsAskedWithoutInteractionAndARefusalFallsBackToSystemctl) {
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

} // namespace

#include "power_off_logind_test.moc"
