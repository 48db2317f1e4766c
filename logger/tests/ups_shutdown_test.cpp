/*
 * Drives UpsShutdown through handleMessage with fakes in place of the recorders, the host and the
 * power switch, then compares what they noted. A single Journal stands in for both the task
 * stopper and the host, so the order of calls across the two interfaces shows in one list. Its
 * pump callback lets a test send a second message while the first is still being handled. The last
 * test is separate and checks which settings keys are written by the two write functions.
 */
#include "logger/ShutdownSettings.h"
#include "logger/UpsShutdown.h"
#include "platform/system/fakes/FakePowerOff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

using sorvane::UpsShutdown;
using sorvane::WM_UPS_SHUTDOWN;
using sorvane::platform::FakePowerOff;

namespace {

// One journal of everything the shutdown does, in order.
class Journal final : public sorvane::IRecordingTaskStopper, public sorvane::IShutdownHost {
public:
    // The event is noted before the throw, so a failing stop appears in the journal just like a
    // successful one.
    void StopHiFiRecording() override {
        events.push_back("stop HiFi");
        if (hifiFails)
            throw std::runtime_error("HiFi stop failed");
    }
    void StopLogRecording() override {
        events.push_back("stop Log");
        if (logFails)
            throw std::runtime_error("Log stop failed");
    }
    void defaultBeep() override { events.push_back("beep"); }
    // Runs inside the shutdown's wait, so a callback that calls handleMessage from here re-enters
    // it.
    void processPendingMessages() override {
        events.push_back("pump");
        if (onPump)
            onPump();
    }
    void sleepMilliseconds(int ms) override { events.push_back("sleep " + std::to_string(ms)); }
    void terminateApplication() override { events.push_back("terminate"); }

    std::vector<std::string> events;
    bool hifiFails = false;
    bool logFails = false;
    std::function<void()> onPump;
};

// The journal is passed twice, as stopper and as host. shutdown_ is declared last, so the objects
// it is given are constructed before it and destroyed after it.
class UpsShutdownTest : public ::testing::Test {
protected:
    Journal journal_;
    FakePowerOff powerOff_;
    std::vector<std::string> log_;
    UpsShutdown shutdown_{journal_, journal_, powerOff_, [this](const std::string& l) { log_.push_back(l); }};

    // The part common to both wParam values: a beep, eleven rounds of pump and sleep (1100 ms in
    // all), then the two stops. That makes 1 + 22 + 2 = 25 events; whatever ends the program comes
    // after them.
    std::vector<std::string> expectedPrefix() {
        std::vector<std::string> events{"beep"};
        for (int i = 0; i < 11; ++i)
            events.insert(events.end(), {"pump", "sleep 100"});
        events.insert(events.end(), {"stop HiFi", "stop Log"});
        return events;
    }
};

TEST_F(UpsShutdownTest, WParamOneStopsBothTasksHiFiFirstAndEnds) {
    EXPECT_TRUE(shutdown_.handleMessage(WM_UPS_SHUTDOWN, 1));
    auto expected = expectedPrefix();
    expected.push_back("terminate");
    EXPECT_EQ(journal_.events, expected);
    EXPECT_EQ(powerOff_.requests, 0);
}

TEST_F(UpsShutdownTest, WParamZeroPowersOffAfterTheStops) {
    EXPECT_TRUE(shutdown_.handleMessage(WM_UPS_SHUTDOWN, 0));
    EXPECT_EQ(journal_.events, expectedPrefix()) << "no program end before the power-off";
    EXPECT_EQ(powerOff_.requests, 1);
}

// When the power-off is refused, ending the program is the fallback, and the log line has to say
// that the recordings were stopped already.
TEST_F(UpsShutdownTest, RefusedPowerOffEndsTheProgramWithTheReasonLogged) {
    powerOff_.succeeds = false;
    shutdown_.handleMessage(WM_UPS_SHUTDOWN, 0);
    EXPECT_EQ(journal_.events.back(), "terminate");
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("power-off refused"), std::string::npos);
    EXPECT_NE(log_[0].find("the recordings are stopped"), std::string::npos) << log_[0];
}

// The exception from the HiFi stop must not keep the Log stop from being tried. Each failure gives
// one log line, hence two, and the sequence of events is the same as without failures.
TEST_F(UpsShutdownTest, FailingStopsDoNotHoldTheShutdown) {
    journal_.hifiFails = true;
    journal_.logFails = true;
    EXPECT_NO_THROW(shutdown_.handleMessage(WM_UPS_SHUTDOWN, 1));
    auto expected = expectedPrefix();
    expected.push_back("terminate");
    EXPECT_EQ(journal_.events, expected);
    EXPECT_EQ(log_.size(), 2u);
}

// False tells the caller that the message was not handled.
TEST_F(UpsShutdownTest, OtherMessagesAreNotActedOn) {
    EXPECT_FALSE(shutdown_.handleMessage(0x3011, 0));
    EXPECT_TRUE(journal_.events.empty());
}

TEST(UpsShutdownRepeatTest, ARepeatStopsNothingTwiceAndARequestToSwitchOffIsNeverLost) {
    struct Case {
        const char* name;
        std::intptr_t first;
        std::optional<std::intptr_t> duringThePump; // a second message while the first is handled
        std::optional<std::intptr_t> afterwards;    // one after the stops, before the program has ended
        int powerOffs;
        bool terminates;
    };
    // In the second row a 1 starts the shutdown and a 0 arrives at the first pump: the power is
    // switched off once and the program is not terminated. In the fourth row the 0 comes after the
    // first call has returned with "terminate" noted, so both are expected.
    const std::vector<Case> cases{
        {"close, then close", 1, 1, std::nullopt, 0, true},
        {"close, then switch off while stopping", 1, 0, std::nullopt, 1, false},
        {"switch off, then close", 0, 1, std::nullopt, 1, false},
        {"close, then switch off once stopped", 1, std::nullopt, 0, 1, true},
        {"switch off twice", 0, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        FakePowerOff powerOff;
        UpsShutdown shutdown(journal, journal, powerOff, [](const std::string&) {});
        bool repeated = false;
        journal.onPump = [&] {
            // The wait pumps several times, and the nested call may pump too. The flag is set
            // before that call, so the second message is sent just once.
            if (c.duringThePump && !repeated) {
                repeated = true;
                EXPECT_TRUE(shutdown.handleMessage(WM_UPS_SHUTDOWN, *c.duringThePump));
            }
        };
        shutdown.handleMessage(WM_UPS_SHUTDOWN, c.first);
        if (c.afterwards) {
            EXPECT_TRUE(shutdown.handleMessage(WM_UPS_SHUTDOWN, *c.afterwards));
        }
        // Counted over all messages of the row: however many arrive, there is one beep and one
        // stop.
        EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "stop Log"), 1);
        EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "beep"), 1);
        EXPECT_EQ(powerOff.requests, c.powerOffs);
        EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "terminate"), c.terminates ? 1 : 0);
        // Still true after handling has finished, in the rows that only power off as well.
        EXPECT_TRUE(shutdown.inProgress());
    }
}

TEST(ShutdownSettingsTest, TheBoxAndTheCompanionsKeyAreWrittenApart) {
    const auto path = std::filesystem::temp_directory_path() / ("shutdown-settings-" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(path);
    sorvane::platform::IniFile settings(path.string());
    // With no settings file the choice reads as false.
    EXPECT_FALSE(sorvane::readUpsClosesWindows(settings));
    for (bool closes : {true, false}) {
        ASSERT_TRUE(sorvane::writeUpsClosesWindows(settings, closes));
        EXPECT_EQ(sorvane::readUpsClosesWindows(settings), closes);
        // The default of -1 tells a missing key from a stored 0.
        EXPECT_EQ(settings.readInteger("General Settings", "UPS Closes Windows", -1), closes ? 1 : 0);
    }
    EXPECT_FALSE(settings.valueExists("Shutdown Mode", "Close Windows")) << "the box's key alone";
    // The loop ended with false stored, so the true read back below can only come from this call,
    // which writes both keys.
    ASSERT_TRUE(sorvane::writeUpsChoiceOfOperator(settings, true)); // the operator's change of the box
    EXPECT_EQ(settings.readInteger("Shutdown Mode", "Close Windows", -1), 1);
    EXPECT_TRUE(sorvane::readUpsClosesWindows(settings));
    std::filesystem::remove(path);
}

} // namespace
