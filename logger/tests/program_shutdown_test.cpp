// The close and UPS paths: messages that arrive while either pumps cannot stop the tasks twice,
// end the program half-way or switch the machine off before both tasks are stopped.
#include "logger/ProgramShutdown.h"
#include "platform/system/fakes/FakePowerOff.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {
namespace {

// Runs TProgramShutdown against fakes of its tasks, host and power switch that all append to one
// shared journal, so a test can compare the order of stops, beep, power-off and end as a single
// list. Tests re-enter the shutdown through two hooks: onPump runs when the shutdown handles
// pending messages, duringStop from inside a task's stop. The fakes hold references to the
// journal, so it has to be created before them and outlive them.
struct Journal {
    std::vector<std::string> lines;
};

class JournalTasks final : public IRecordingTaskStopper {
public:
    explicit JournalTasks(Journal& j) : j_(j) {}
    void StopHiFiRecording() override {
        j_.lines.push_back("stop HiFi");
        // Runs after the line above is journalled, so whatever a nested call records appears
        // behind "stop HiFi".
        if (duringStop)
            duringStop();
    }
    void StopLogRecording() override {
        j_.lines.push_back("stop Log");
        if (duringStop)
            duringStop(); // the Log stop pumps messages too
        // Thrown after the hook and before the stamp line, so a failed Log stop leaves "stop Log"
        // without "Log stamped".
        if (logFails)
            throw std::runtime_error("stamp failed");
        // Marks the end of the Log stop: an entry between "stop Log" and this one happened while
        // the stop was still under way.
        j_.lines.push_back("Log stamped");
    }
    // Called by both stops for as long as it is set, so a test that wants one particular stop has
    // to select it.
    std::function<void()> duringStop;
    bool logFails = false;

private:
    Journal& j_;
};

class JournalHost final : public IShutdownHost {
public:
    explicit JournalHost(Journal& j) : j_(j) {}
    void defaultBeep() override { j_.lines.push_back("beep"); }
    void processPendingMessages() override {
        if (onPump) {
            // Moved to a local first, so a pump nested inside the callback finds no hook and
            // cannot recurse.
            auto pump = std::move(onPump); // one delivery
            // A moved-from std::function has an unspecified value, so it is emptied explicitly.
            onPump = {};
            pump();
        }
    }
    void sleepMilliseconds(int) override {}
    // Only records and returns, so the code under test runs on and a second end would show as a
    // second line.
    void terminateApplication() override { j_.lines.push_back("end"); }
    std::function<void()> onPump;

private:
    Journal& j_;
};

class RecordingPowerOff final : public platform::IPowerOff {
public:
    explicit RecordingPowerOff(Journal& j) : j_(j) {}
    bool canPowerOff() override { return true; }
    bool powerOff(std::string*) override {
        j_.lines.push_back("power off");
        return true;
    }

private:
    Journal& j_;
};

class ProgramShutdownTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order; the journal comes first because the fakes
    // below bind to it.
    Journal journal;
    JournalTasks tasks{journal};
    JournalHost host{journal};
    RecordingPowerOff power{journal};
    TProgramShutdown shutdown{tasks, host, power, [this](const std::string& line) { notes.push_back(line); }};
    std::vector<std::string> notes;
};

using Lines = std::vector<std::string>;

TEST_F(ProgramShutdownTest, UpsMessageDuringTheClosePowersOffOnlyAfterBothStops) {
    int began = 0;
    shutdown.SetOnBegin([&] { ++began; });
    host.onPump = [&] { shutdown.HandleMessage(WM_UPS_SHUTDOWN, 0); };
    EXPECT_TRUE(shutdown.Close());
    // The UPS path makes its own pair of stops after the close's pair. Close itself journals no
    // "end".
    EXPECT_EQ(journal.lines, (Lines{"stop HiFi", "stop Log", "Log stamped", "beep", "stop HiFi", "stop Log",
                                    "Log stamped", "power off"}));
    // Two paths ran, but the begin callback fired once.
    EXPECT_EQ(began, 1);
}

TEST_F(ProgramShutdownTest, UpsMessageDuringTheLogStopOfTheCloseWaitsForTheStamp) {
    // Fires in the first stop to run, which by the expected journal is the HiFi one. The message
    // value 1 finishes with "end", where 0 finishes with "power off".
    tasks.duringStop = [&] {
        tasks.duringStop = {};
        shutdown.HandleMessage(WM_UPS_SHUTDOWN, 1);
    };
    EXPECT_TRUE(shutdown.Close());
    EXPECT_EQ(journal.lines, (Lines{"stop HiFi", "stop Log", "Log stamped", "beep", "stop HiFi", "stop Log",
                                    "Log stamped", "end"}));
}

TEST_F(ProgramShutdownTest, CloseOrUpsDuringTheUpsPathAreRefused) {
    // Starts as true so that the check below also fails if the pump never ran the hook.
    bool closeResult = true;
    host.onPump = [&] {
        closeResult = shutdown.Close();
        shutdown.HandleMessage(WM_UPS_SHUTDOWN, 0);
    };
    tasks.duringStop = [&] {
        tasks.duringStop = {};
        EXPECT_FALSE(shutdown.Close());
        // A repeated message still counts as handled, although it starts no further stops.
        EXPECT_TRUE(shutdown.HandleMessage(WM_UPS_SHUTDOWN, 0));
    };
    // The value 1 alone would finish with "end"; the nested messages carry 0, and the run finishes
    // with "power off" instead.
    EXPECT_TRUE(shutdown.HandleMessage(WM_UPS_SHUTDOWN, 1));
    EXPECT_FALSE(closeResult);
    // The repeated message stops nothing again; its power-off comes after the stamp.
    EXPECT_EQ(journal.lines, (Lines{"beep", "stop HiFi", "stop Log", "Log stamped", "power off"}));
}

TEST_F(ProgramShutdownTest, SecondCloseDuringTheCloseIsRefusedAndAFailingStopDoesNotHoldTheClose) {
    tasks.logFails = true;
    tasks.duringStop = [&] {
        tasks.duringStop = {};
        EXPECT_FALSE(shutdown.Close());
    };
    EXPECT_TRUE(shutdown.Close());
    EXPECT_EQ(journal.lines, (Lines{"stop HiFi", "stop Log"}));
    // The exception does not leave Close; its text arrives in the only line passed to the note
    // callback.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("stamp failed"), std::string::npos);
    EXPECT_FALSE(shutdown.HandleMessage(0x2FFD, 0)) << "other messages are not the shutdown's";
}

TEST_F(ProgramShutdownTest, ASignalIsTheCloseWithoutAskingAndEndsOnceBothTasksAreStopped) {
    // Where the signal arrives (a system shutdown, a logout or Ctrl-C) and what the journal then holds:
    // a stop under way is never cut short, nothing is stopped twice, and the program ends once.
    enum class Start { Signal, Close, UpsEnd, UpsPowerOff };
    enum class When { Alone, DuringThePump, DuringTheLogStop, AfterTheStops };
    struct Case {
        const char* name;
        Start start;
        When when;
        Lines journal;
    };
    const Lines closeStops{"stop HiFi", "stop Log", "Log stamped"};
    const Lines upsStops{"beep", "stop HiFi", "stop Log", "Log stamped"};
    // Takes the list by value, so the shared stop lists stay unchanged from row to row.
    auto plus = [](Lines lines, std::initializer_list<const char*> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // For example, a signal in the Log stop of a UPS power-off comes after "beep", "stop HiFi",
    // "stop Log"; the stop then finishes with "Log stamped", followed by "power off" and one
    // "end".
    const Case cases[] = {
        {"a signal alone", Start::Signal, When::Alone, plus(closeStops, {"end"})},
        {"a second signal while the first one's pumping", Start::Signal, When::DuringThePump, plus(closeStops, {"end"})},
        {"a second signal during the Log stop", Start::Signal, When::DuringTheLogStop, plus(closeStops, {"end"})},
        {"a signal during the close's Log stop", Start::Close, When::DuringTheLogStop, plus(closeStops, {"end"})},
        {"a signal during the UPS stop's pumping", Start::UpsEnd, When::DuringThePump, plus(upsStops, {"end"})},
        {"a signal during the UPS stop that switches off", Start::UpsPowerOff, When::DuringTheLogStop,
         plus(upsStops, {"power off", "end"})},
        {"the system's shutdown signal after the UPS power-off", Start::UpsPowerOff, When::AfterTheStops,
         plus(upsStops, {"power off", "end"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These locals hide the fixture's members, giving each row an empty journal and a shutdown
        // that has not run yet.
        Journal journal;
        JournalTasks tasks{journal};
        JournalHost host{journal};
        RecordingPowerOff power{journal};
        TProgramShutdown shutdown{tasks, host, power, [](const std::string&) {}};
        if (c.when == When::DuringThePump)
            host.onPump = [&] { shutdown.Terminate(); };
        if (c.when == When::DuringTheLogStop)
            tasks.duringStop = [&] {
                // The hook stays set for both stops. In the HiFi stop the last line is "stop
                // HiFi", so the signal is sent only from the Log stop.
                if (journal.lines.back() == "stop Log")
                    shutdown.Terminate();
            };
        switch (c.start) {
        case Start::Signal: shutdown.Terminate(); break;
        case Start::Close: EXPECT_TRUE(shutdown.Close()); break;
        case Start::UpsEnd: shutdown.HandleMessage(WM_UPS_SHUTDOWN, 1); break;
        case Start::UpsPowerOff: shutdown.HandleMessage(WM_UPS_SHUTDOWN, 0); break;
        }
        if (c.when == When::AfterTheStops)
            shutdown.Terminate();
        shutdown.Terminate(); // a late repeat does nothing more
        EXPECT_EQ(journal.lines, c.journal);
    }
}

} // namespace
} // namespace sorvane
