#include "platform/system/PowerOff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using sorvane::platform::LogindPowerOff;

namespace {

// With the system bus pointed at nothing, logind cannot be reached and the fallback runs.
class PowerOffFallbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sorvane-test-bus", 1);
        static int argc = 1;
        static char name[] = "power_off_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        // Never ask a real logind to switch the test machine off.
        if (QDBusConnection::systemBus().isConnected())
            GTEST_SKIP() << "a system bus is reachable";
        folder_ = fs::temp_directory_path() / ("power-off-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string script(const std::string& name, int exitCode) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" > \"" << (folder_ / (name + ".args")).string()
                            << "\"\nexit " << exitCode << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    std::string argsOf(const std::string& name) {
        std::ifstream in(folder_ / (name + ".args"));
        std::string line;
        std::getline(in, line);
        return line;
    }

    fs::path folder_;
};

TEST_F(PowerOffFallbackTest, UnreachableLogindRunsTheFirstPresentFallback) {
    LogindPowerOff powerOff({(folder_ / "missing").string(), script("systemctl", 0)});
    EXPECT_FALSE(powerOff.canPowerOff()) << "no answer is no privilege";
    std::string error;
    EXPECT_TRUE(powerOff.powerOff(&error)) << error;
    EXPECT_EQ(argsOf("systemctl"), "poweroff");
}

TEST_F(PowerOffFallbackTest, FailingOrMissingFallbackIsReportedNotSuccess) {
    LogindPowerOff failing({script("systemctl", 1)});
    std::string error;
    EXPECT_FALSE(failing.powerOff(&error));
    EXPECT_NE(error.find("poweroff failed"), std::string::npos) << error;

    LogindPowerOff none({(folder_ / "missing").string()});
    error.clear();
    EXPECT_FALSE(none.powerOff(&error));
    EXPECT_FALSE(error.empty());
}

} // namespace
