/*
 * Checks how a saved printer port choice becomes a list of ports, a selection and pin calls, with
 * a fake port that records the calls made on it. A test opens the driver, loads a saved number and
 * then sends recording events, comparing the recorded calls and pin levels after them. The pins
 * object works on a port and a recursive lock that the test owns, so both must outlive it. The
 * last fixture covers the number's way to and from an ini file.
 */
#include "logger/LptStatusPins.h"
#include "platform/system/fakes/FakeLptPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

using sorvane::LptStatusPins;
using sorvane::platform::FakeLptPort;
using PinCall = FakeLptPort::PinCall;

namespace {

// A recursive mutex lets its owning thread lock it again, so a try from the test's own thread
// would succeed even if a call had left it locked. The try therefore runs on a new thread, and
// get() waits for its answer.
bool lockIsFreeFromAnotherThread(std::recursive_mutex& lock) {
    return std::async(std::launch::async, [&] {
               if (!lock.try_lock())
                   return false;
               lock.unlock();
               return true;
           }).get();
}

struct ListCase {
    int portCount;
    int savedPort;
    std::vector<std::string> items;
    // Index into items, with -1 for no selection. It can differ from lptNumber: with three ports
    // and a saved 1, nothing is selected while the port number is still 1.
    int selected;
    int lptNumber;
    std::vector<PinCall> resetCalls;
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, FillsTheListAndRestoresTheSavedChoice) {
    const ListCase& c = GetParam();
    FakeLptPort port(c.portCount);
    port.openDriver();
    std::recursive_mutex lock;
    LptStatusPins pins(port, lock);
    pins.loadChoice(c.savedPort);
    EXPECT_EQ(pins.portItems(), c.items);
    EXPECT_EQ(pins.selectedIndex(), c.selected);
    EXPECT_EQ(port.lptNumber(), c.lptNumber);
    EXPECT_EQ(port.calls(), c.resetCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PortListTest,
    ::testing::Values(
        ListCase{0, 1, {"None"}, 0, 0, {}},
        ListCase{1, 0, {"None", "LPT1"}, 0, 0, {}},
        ListCase{1, 1, {"None", "LPT1"}, 1, 1, {{1, 1, true, false}}},
        ListCase{1, 2, {"None", "LPT1"}, 0, 0, {}}, // saved LPT2 on a one-port machine comes up as "None"
        ListCase{2, 2, {"None", "LPT1", "LPT2"}, 2, 2, {{2, 1, true, false}}},
        ListCase{2, 1, {"None", "LPT1", "LPT2"}, 1, 1, {{1, 1, true, false}}},
        ListCase{3, 1, {"None"}, -1, 1, {}}, // three ports: "None" only, no pin driven
        ListCase{3, 2, {"None"}, -1, 2, {}},
        ListCase{5, 0, {"None"}, 0, 0, {}}));

class StatusPinsTest : public ::testing::Test {
protected:
    FakeLptPort port_{2};
    std::recursive_mutex lock_;
    // Declared after the port and the lock because it is built from both, and members are
    // constructed in declaration order.
    LptStatusPins pins_{port_, lock_};

    void loadWith(int saved) {
        port_.openDriver();
        pins_.loadChoice(saved);
        // Loading a port already drives pin 1 once, so that call is dropped and the tests see only
        // their own.
        port_.clearCalls();
    }
};

TEST_F(StatusPinsTest, NoneMakesNoPinCalls) {
    loadWith(0);
    pins_.logRecordingStarted();
    pins_.logBlockEncoded();
    pins_.logRecordingStopped();
    EXPECT_TRUE(port_.calls().empty());
}

TEST_F(StatusPinsTest, Pin1FollowsTheLogTaskAndPin2TogglesPerBlock) {
    loadWith(1);
    pins_.logRecordingStarted();
    EXPECT_TRUE(port_.pin(1, 1));
    pins_.logBlockEncoded();
    EXPECT_TRUE(port_.pin(1, 2));
    pins_.logBlockEncoded();
    EXPECT_FALSE(port_.pin(1, 2));
    pins_.logBlockEncoded();
    EXPECT_TRUE(port_.pin(1, 2));
    // Three blocks leave pin 2 high (high, low, high), so a stop that also cleared it would show
    // below.
    pins_.logRecordingStopped();
    EXPECT_FALSE(port_.pin(1, 1));
    EXPECT_TRUE(port_.pin(1, 2)) << "pin 2 keeps the level of its last toggle";
    EXPECT_TRUE(lockIsFreeFromAnotherThread(lock_));
}

TEST_F(StatusPinsTest, ClosedDriverLeavesPin1AloneButHeartbeatStillTries) {
    FakeLptPort closed(1, /*driverOpens=*/false);
    LptStatusPins pins(closed, lock_);
    closed.openDriver();
    pins.loadChoice(1);
    // Set after loading. The fake records a call even when it fails, so the empty list below means
    // that pin 1 was not even tried.
    closed.failPins = true;
    EXPECT_EQ(pins.selectedIndex(), 1);
    pins.logRecordingStarted();
    pins.logRecordingStopped();
    EXPECT_TRUE(closed.calls().empty());
    EXPECT_NO_THROW(pins.logBlockEncoded());
    ASSERT_FALSE(closed.calls().empty());
    EXPECT_EQ(closed.calls().front().pin, 2);
    EXPECT_TRUE(lockIsFreeFromAnotherThread(lock_));
}

TEST_F(StatusPinsTest, PortErrorsNeverEscapeAndTheLockIsReleased) {
    loadWith(2);
    port_.failPins = true;
    EXPECT_NO_THROW(pins_.logRecordingStarted());
    EXPECT_NO_THROW(pins_.logBlockEncoded());
    EXPECT_NO_THROW(pins_.logRecordingStopped());
    EXPECT_NO_THROW(pins_.choosePort(1));
    // One call each for start, block, stop and the reset of the newly chosen port: a failure does
    // not keep the next call from being tried.
    EXPECT_EQ(port_.calls().size(), 4u);
    EXPECT_TRUE(lockIsFreeFromAnotherThread(lock_));
}

TEST_F(StatusPinsTest, ChoosingAPortWhileRecordingResetsOnlyTheNewPort) {
    loadWith(1);
    pins_.logRecordingStarted();
    port_.clearCalls();
    pins_.choosePort(2);
    EXPECT_EQ(port_.lptNumber(), 2);
    EXPECT_EQ(port_.calls(), (std::vector<PinCall>{{2, 1, true, false}}));
    EXPECT_TRUE(port_.pin(1, 1)) << "the previous port is not touched";

    port_.clearCalls();
    pins_.choosePort(0);
    EXPECT_EQ(port_.lptNumber(), 0);
    pins_.logRecordingStopped();
    EXPECT_TRUE(port_.calls().empty()) << "a stop with no port chosen does not touch the port";
}

class PortSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time off each other's file.
        path_ = std::filesystem::temp_directory_path() / ("lpt-setting-" + std::to_string(::getpid()) + ".ini");
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::filesystem::path path_;
};

TEST_F(PortSettingTest, SavedNumberIsClampedAndTheChoiceWrittenBack) {
    sorvane::platform::IniFile settings(path_.string());
    EXPECT_EQ(LptStatusPins::readSavedPortNumber(settings), 0) << "default";
    // Numbers are limited to 0 to 2: 7 reads as 2 and -3 as 0.
    const std::vector<std::pair<std::int64_t, int>> cases{{7, 2}, {2, 2}, {1, 1}, {-3, 0}};
    for (const auto& [stored, read] : cases) {
        settings.writeInteger("Hardware Access", "LPTNumber", stored);
        EXPECT_EQ(LptStatusPins::readSavedPortNumber(settings), read) << stored;
    }

    FakeLptPort port(3);
    std::recursive_mutex lock;
    LptStatusPins pins(port, lock);
    pins.loadChoice(1); // nothing selected on a three-port machine
    pins.saveChoice(settings);
    // The loop left -3 stored, so 0 proves that a missing selection is written as "None"; 99 would
    // mean that the key is absent.
    EXPECT_EQ(settings.readInteger("Hardware Access", "LPTNumber", 99), 0);
}

} // namespace
