// The Settings window and the main window on fake devices, drives and recorders: the settings file
// at start-up, the option boxes, the drive-space and format buttons, the failed save, the start-up
// with a failing HiFi recorder or a bad file ID, and the level messages.
#include "logger/ui/tests/support/WindowTestKit.h"
#include "platform/tests/support/ProcessUntil.h"
#include "platform/ui/tests/support/TextFit.h"

#include "logger/ui/KVRGauge.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"
#include "platform/messages/WindowMessages.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <sys/resource.h>
#include <csignal>

namespace sorvane::testing {
namespace {

// Runs the main window and its Settings window on the fixture's fakes and checks what the operator
// would see and what reaches the settings file. A test first prepares the fakes and writes the
// file, then calls startUp, since the start-up reads both; after that it works the controls, calls
// timer handlers directly or sends window messages. Results are read back from the controls, from
// the file through key(), and from the shared records: dialogs_ for the boxes shown, ends_ for the
// program's end codes and journal_ for the order of events. Tests that start several windows
// destroy the old one before they replace the recorders it was built on.
class SettingsWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        // Comes before the fixture's own set-up because Qt allows no widget until an application
        // object exists.
        TestApplication();
        WindowFixture::SetUp();
    }
    QCheckBox* box(const char* name) { return control<QCheckBox>(name); }
    QPushButton* button(const char* name) { return control<QPushButton>(name); }
    // An absent key reads as -9, which keeps "never written" apart from a stored 0 or 1.
    std::int64_t key(const char* section, const char* name) { return settings().readInteger(section, name, -9); }
};

TEST_F(SettingsWindowTest, AFileWithoutKeysIsWrittenBackWithAllSixAndTheDefaults) {
    startUp();
    EXPECT_TRUE(box("cbLogEnabled")->isChecked());
    EXPECT_FALSE(box("cbHiFiEnabled")->isChecked());
    EXPECT_FALSE(box("cbWindowsClose")->isChecked());
    EXPECT_FALSE(box("cbFullScreen")->isChecked());
    EXPECT_TRUE(box("cbClockSync")->isChecked());
    EXPECT_EQ(control<QComboBox>("cbLPTPorts")->currentText(), "None");
    // The stored values are checked as well as the boxes: a default that was only displayed and
    // not written back would read as -9 here.
    EXPECT_EQ(key("RealAudioRecorder 1", "Enabled"), 1);
    EXPECT_EQ(key("Recorder 2", "Enabled"), 0);
    EXPECT_EQ(key("General Settings", "UPS Closes Windows"), 0);
    EXPECT_EQ(key("General Settings", "FullScreen"), 0);
    EXPECT_EQ(key("Hardware Access", "ClockSync"), 1);
    EXPECT_EQ(key("Hardware Access", "LPTNumber"), 0);
    // The streamed text is evaluated only when the check fails, so front() is not reached while
    // the list is empty.
    EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front().text;
    EXPECT_TRUE(ends_.empty());
}

TEST_F(SettingsWindowTest, StoredValuesComeUpAsTheFileSays) {
    struct Case {
        // This text is more than a label: the loop below searches it for "one device", "no
        // recording device" and "privilege" to choose the fakes. Rewording a case can therefore
        // change its set-up without any compile error.
        const char* what;
        const char* file;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"LPTNumber 7 reads as 2", "[Hardware Access]\nLPTNumber=7\n",
         [this] {
             EXPECT_EQ(control<QComboBox>("cbLPTPorts")->currentText(), "LPT2");
             // The corrected number is also saved: 7 in the file has become 2 by the time the
             // start-up is over.
             EXPECT_EQ(key("Hardware Access", "LPTNumber"), 2);
         }},
        {"one device with both tasks enabled: HiFi comes up disabled and saved so",
         "[RealAudioRecorder 1]\nEnabled=1\n[Recorder 2]\nEnabled=1\n",
         [this] {
             // With a single input the two tasks compete for it, and the Log task keeps it.
             EXPECT_TRUE(box("cbLogEnabled")->isChecked());
             EXPECT_FALSE(box("cbHiFiEnabled")->isChecked());
             EXPECT_EQ(key("Recorder 2", "Enabled"), 0);
         }},
        {"no shutdown privilege clears UPS Closes Windows", "[General Settings]\nUPS Closes Windows=1\n",
         [this] {
             EXPECT_FALSE(box("cbWindowsClose")->isChecked());
             EXPECT_EQ(key("General Settings", "UPS Closes Windows"), 0);
             EXPECT_EQ(key("Shutdown Mode", "Close Windows"), -9) << "the companion's key is not written";
         }},
        {"no recording device: both boxes off for this run, the stored choice kept",
         "[RealAudioRecorder 1]\nEnabled=1\n",
         [this] {
             EXPECT_FALSE(box("cbLogEnabled")->isChecked());
             EXPECT_TRUE(dialogs_.shown("Sorvane cannot record!!\rNo audio recording devices"));
             // The box is off but the key still holds 1, so a later run with a device plugged in
             // finds the operator's choice again.
             EXPECT_EQ(key("RealAudioRecorder 1", "Enabled"), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window goes first, because the assignments below destroy the recorders it is still
        // using.
        window_.reset();
        std::filesystem::remove(settingsPath_);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before startUp reads it.
        std::ofstream(settingsPath_) << c.file;
        if (std::string(c.what).find("one device") != std::string::npos)
            inputs_ = platform::FakeAudioInputDevices({{"Line In", true}});
        else if (std::string(c.what).find("no recording device") != std::string::npos)
            inputs_ = platform::FakeAudioInputDevices();
        else
            inputs_ = platform::FakeAudioInputDevices({{"Line In", true}, {"Mic", true}});
        // Only the case whose text mentions the privilege runs without it. The flag is set on
        // every pass, so that a refusal does not carry over into the next case.
        power_.allowed = std::string(c.what).find("privilege") == std::string::npos;
        logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
        hifiOwned_ = std::make_unique<FakeTaskRecorder>("hifi", 1378.125);
        // The plain pointers have to follow the new objects, as the old ones were destroyed by the
        // two assignments above.
        logRecorder = logOwned_.get();
        hifiRecorder = hifiOwned_.get();
        dialogs_.boxes.clear();
        startUp();
        c.check();
    }
}

TEST_F(SettingsWindowTest, TheClockSyncRunsAtEachDriveChoiceAndAMachineWithoutAHardwareClockSaysSo) {
    // No hardware clock: the box shows unticked and cannot be ticked, the stored choice stays for a
    // machine that has one, and the main window says what the machine lacks.
    hardwareClock_.present = false;
    // Stored as true beforehand, so that the check after the save can tell a kept choice from one
    // overwritten with the unticked state of the box.
    settings().writeBool("Hardware Access", "ClockSync", true);
    startUp();
    EXPECT_FALSE(box("cbClockSync")->isEnabled());
    EXPECT_FALSE(box("cbClockSync")->isChecked()) << "no greyed tick";
    window_->SystemControl().show();
    box("cbAutoStart")->toggle();
    box("cbWindowsClose")->toggle(); // a save of all six settings
    EXPECT_EQ(key("Hardware Access", "ClockSync"), 1) << "the stored choice is kept";
    EXPECT_TRUE(box("cbClockSync")->toolTip().startsWith("The clock sync cannot run: no hardware clock"));
    auto* missing = window_->findChild<QLabel*>("lbVicHW");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->isHidden());
    EXPECT_TRUE(missing->text().contains("No hardware clock sync"));
    window_.reset();

    // A hardware clock and a system clock kept by NTP: the sync at the first drive choice leaves the
    // clock alone and says so once, on the main thread.
    hardwareClock_.present = true;
    systemTime_.setNtp(true);
    logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
    hifiOwned_ = std::make_unique<FakeTaskRecorder>("hifi", 1378.125);
    settings().writeBool("Hardware Access", "ClockSync", true);
    dialogs_.boxes.clear();
    startUp(true);
    EXPECT_TRUE(box("cbClockSync")->isEnabled());
    // The box arrives through the event loop, so events are processed until one mentions NTP; a
    // check straight after startUp could come too early.
    ASSERT_TRUE(platform::testing::processUntil([&] {
        for (const auto& shown : dialogs_.boxes)
            if (shown.text.find("NTP") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_TRUE(systemTime_.setTimes().empty()) << "a clock kept by NTP is never set";
}

TEST_F(SettingsWindowTest, TheSettingsWindowsClockSyncSoundsItsToneOnceTheClockIsSet) {
    // A hardware clock that runs and a system clock 5 s behind it: the sync at the first drive choice
    // sets the clock and sounds the 256 Hz tone of 30 ms.
    const std::int64_t startMs = 1798707337000; // 2026-12-30 09:35:37 UTC
    hardwareClock_.timeMs = startMs;
    // The system clock takes whole seconds: 1798707337000 ms becomes 1798707337 s, less 5 gives
    // 1798707332 s.
    systemTime_.setNow(startMs / 1000 - 5);
    settings().writeBool("Hardware Access", "ClockSync", true);
    startUp(true);
    QElapsedTimer running;
    running.start();
    std::int64_t advancedMs = 0;
    const Beep tone{256, 30};
    ASSERT_TRUE(platform::testing::processUntil([&] {
        // Adds only the time that has passed since the last poll. Polls at 10 ms and 25 ms advance
        // the fake by 10 and then 15, so it stays in step with real time instead of counting the
        // first 10 ms twice.
        hardwareClock_.advance(running.elapsed() - advancedMs); // the hardware clock keeps time
        advancedMs = running.elapsed();
        // The search works on one copy of the list: begin() and end() must come from the same
        // vector, and a separate snapshot for each would not give that.
        const std::vector<Beep> beeps = beeps_.snapshot();
        return std::find(beeps.begin(), beeps.end(), tone) != beeps.end();
    })) << "no tone after the clock was set";
    EXPECT_FALSE(systemTime_.setTimes().empty());
}

TEST_F(SettingsWindowTest, OptionBoxesActOnTheirToggleWhateverToggledIt) {
    startUp();
    TSystemControl& settingsWindow = window_->SystemControl();
    settingsWindow.show();
    QCheckBox* clockSync = box("cbClockSync");
    clockSync->setFocus();
    // The box is ticked by default, so one press of Space unticks it and 0 is saved.
    QTest::keyClick(clockSync, Qt::Key_Space); // the keyboard, not the mouse
    EXPECT_FALSE(clockSync->isChecked());
    EXPECT_EQ(key("Hardware Access", "ClockSync"), 0);

    QCheckBox* autoStart = box("cbAutoStart");
    autoStart->setFocus();
    // Switched on by the keyboard here and off by toggle() below: both ways have to reach the
    // autostart entry, which must name this program's file while it is on.
    QTest::keyClick(autoStart, Qt::Key_Space);
    EXPECT_TRUE(autostart_->isEnabled());
    EXPECT_EQ(autostart_->registeredProgram(), programFile_);
    autoStart->toggle();
    EXPECT_FALSE(autostart_->isEnabled());

    power_.allowed = true;
    box("cbWindowsClose")->toggle();
    EXPECT_EQ(key("General Settings", "UPS Closes Windows"), 1);
    EXPECT_EQ(key("Shutdown Mode", "Close Windows"), 1) << "the companion follows the box";
    power_.allowed = false;
    // The first toggle only clears the box that was ticked above. The second is the attempt to
    // tick it without the privilege: it is refused, the box falls back to unticked and the key
    // stays 0.
    box("cbWindowsClose")->toggle();
    box("cbWindowsClose")->toggle();
    EXPECT_FALSE(box("cbWindowsClose")->isChecked()) << "refused without the shutdown privilege";
    EXPECT_TRUE(dialogs_.shown("The current Windows session will not allow"));
    EXPECT_EQ(key("General Settings", "UPS Closes Windows"), 0);
}

TEST_F(SettingsWindowTest, DriveSpaceRefreshesTheBitRateFromTheRecorderForBothTasks) {
    inputs_ = platform::FakeAudioInputDevices({{"Line In", true}, {"Mic", true}});
    std::vector<std::pair<std::string, double>> opened;
    s_.ShowDriveSpaceDialog = [&](TKVRDriveSelect& selector, bool mustApply) {
        opened.push_back({selector.TaskName(), selector.KbPerSec()});
        EXPECT_FALSE(mustApply);
    };
    startUp();
    // The rates change after the start-up, when the selectors may already hold the earlier ones.
    // Seeing 64 and 705.6 in the dialogs shows that a click on the button asks the recorder again.
    logRecorder->kb = 64;
    hifiRecorder->kb = 705.6;
    button("btDriveSelectLog")->click();
    button("btDriveSelectHiFi")->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], (std::pair<std::string, double>{"Std Logging", 64}));
    EXPECT_EQ(opened[1], (std::pair<std::string, double>{"HiFi Logging", 705.6}));
}

TEST_F(SettingsWindowTest, ABitRateChangedInATasksAudioDialogOpensItsDriveSpaceDialogThatMustApply) {
    struct Case {
        const char* what;
        const char* button;
        bool hifi;
        // What the recorder reports once its dialog has closed. The Log task starts at 32 and the
        // HiFi task at 1378.125, so the cases that repeat those numbers are the ones where no
        // drive-space dialog may open.
        double newKbPerSec;
        bool opens;
    };
    const Case cases[] = {
        {"Log flavour of another bit rate", "btRaSettings", false, 64, true},
        {"Log flavour of the same bit rate", "btRaSettings", false, 32, false},
        {"HiFi format of another bit rate", "btWaveSettings", true, 705.6, true},
        {"HiFi format of the same bit rate", "btWaveSettings", true, 1378.125, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window_.reset();
        logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
        hifiOwned_ = std::make_unique<FakeTaskRecorder>("hifi", 1378.125);
        logRecorder = logOwned_.get();
        hifiRecorder = hifiOwned_.get();
        FakeTaskRecorder* task = c.hifi ? hifiRecorder : logRecorder;
        std::vector<bool> allowChangeSeen;
        // Plays the operator's part: the rate changes while the audio dialog is open, so the
        // window has to compare the rate from before the dialog with the one after it. From 32 to
        // 64 opens the drive-space dialog, from 32 to 32 does not.
        task->recorder.onSettingsDialog = [&](bool allowChange) {
            allowChangeSeen.push_back(allowChange);
            task->kb = c.newKbPerSec;
        };
        std::vector<std::pair<std::string, bool>> opened;
        s_.ShowDriveSpaceDialog = [&](TKVRDriveSelect& selector, bool mustApply) {
            opened.push_back({selector.TaskName(), mustApply});
            EXPECT_DOUBLE_EQ(selector.KbPerSec(), c.newKbPerSec) << "the selector has the new bit rate";
        };
        dialogs_.boxes.clear();
        startUp();
        button(c.button)->click();
        EXPECT_EQ(allowChangeSeen, std::vector<bool>{true}) << "not recording: the dialog may change";
        if (c.opens) {
            // Asserted rather than expected, because the lines below index the first entry.
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].first, c.hifi ? "HiFi Logging" : "Std Logging");
            EXPECT_TRUE(opened[0].second) << "MustApply";
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

TEST_F(SettingsWindowTest, DriveSpaceOfARecordingTaskAsksFirstAndOpensReadOnly) {
    std::vector<bool> allowChanges;
    s_.ShowDriveSpaceDialog = [&](TKVRDriveSelect& selector, bool) { allowChanges.push_back(selector.AllowChanges()); };
    startUp(true);
    ASSERT_TRUE(window_->SystemControl().Scheduler()->Log().Recording);
    // The answers are used in order, one for each question: Cancel for the first click, OK for the
    // second.
    dialogs_.answers = {false, true};
    button("btDriveSelectLog")->click(); // Cancel: nothing opens
    button("btDriveSelectLog")->click(); // OK: read-only
    // One entry covers both clicks: a second would mean that the cancelled click had opened the
    // dialog too, and its value false means that the opened one allows no changes.
    EXPECT_EQ(allowChanges, (std::vector<bool>{false}));
    EXPECT_TRUE(dialogs_.shown("Std Log is recording.\r\rYou will only be able to view"));
}

TEST_F(SettingsWindowTest, AFailedSaveStopsBothTasksBeforeTheEnd) {
    {
        // HiFi is off by default, so a test that needs both tasks recording enables it here and
        // gives it space on drive C.
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n";
    }
    startUp(true);
    ASSERT_TRUE(window_->SystemControl().Scheduler()->Log().Recording);
    ASSERT_TRUE(window_->SystemControl().Scheduler()->HiFi().Recording);
    // Drops the entries of the start-up, so that index 0 below is the first thing to happen after
    // the failed save.
    journal_.clear();
    // Boxes now go into the same journal as the recorders' stops, which makes their order
    // comparable.
    dialogs_.journal = &journal_;
    // Every write of the settings file now fails (a file-size limit stops root as well).
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal terminates the process. Once it is ignored, a write beyond the limit
    // returns an error instead, and that is the failure the window has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again afterwards.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    window_->SystemControl().show();
    // The toggle saves at once, so the limit can be lifted directly after it. It applies to the
    // whole process and would also hit files that the test run itself writes.
    box("cbClockSync")->toggle();
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_EQ(ends_, (std::vector<int>{1}));
    // Both tasks stop before the box, which may wait for an operator; the program ends after it.
    ASSERT_GE(journal_.size(), 4u);
    // The entries are checked by position, since the order is the point: HiFi stops first, then
    // Log, and only then is the box shown.
    EXPECT_EQ(journal_[0], "hifi StopAll");
    EXPECT_EQ(journal_[1], "log StopAll");
    // rfind with position 0 finds the text only at the very start, so this is a "starts with"
    // test. The first ten characters of the path are enough here; the whole path is looked for in
    // the box's text below.
    EXPECT_EQ(journal_[2].rfind("box Sorvane cannot alter the file " + settingsPath_.substr(0, 10), 0), 0u)
        << journal_[2];
    EXPECT_EQ(journal_.back(), "end");
    EXPECT_TRUE(dialogs_.boxes.front().text.find(settingsPath_) != std::string::npos) << "the real path";
    EXPECT_FALSE(window_->SystemControl().Scheduler()->Log().Recording);
    EXPECT_FALSE(window_->SystemControl().Scheduler()->HiFi().Recording);
}

// A desktop's idle suspend would stop both recordings: the machine is kept awake while either task
// records, and let sleep again once neither does.
TEST_F(SettingsWindowTest, TheMachineIsKeptAwakeWhileEitherTaskRecords) {
    {
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n";
    }
    startUp(true);
    TRecordingScheduler& scheduler = *window_->SystemControl().Scheduler();
    ASSERT_TRUE(scheduler.Log().Recording && scheduler.HiFi().Recording);
    // Waits on the fake, because the lock need not be taken by the time startUp returns.
    ASSERT_TRUE(platform::testing::processUntil([&] { return sleepLock_.held; }));

    scheduler.StopLogRecording();
    // The expected state after this stop is the same as before it, so waiting for "held" would
    // succeed at once and show nothing. Waiting for one more call makes sure that the stop has
    // been dealt with before the lock is checked.
    const int calls = sleepLock_.calls;
    ASSERT_TRUE(platform::testing::processUntil([&] { return sleepLock_.calls > calls; }));
    EXPECT_TRUE(sleepLock_.held) << "HiFi still records";

    scheduler.StopHiFiRecording();
    ASSERT_TRUE(platform::testing::processUntil([&] { return !sleepLock_.held; }));
    scheduler.StartHiFiRecording();
    ASSERT_TRUE(platform::testing::processUntil([&] { return sleepLock_.held; }));
    // Taken at the start, released after the HiFi stop, taken again at the restart. The Log stop
    // in between called the lock but did not change it.
    EXPECT_EQ(sleepLock_.changes, 3);
}

TEST_F(SettingsWindowTest, AFailingHiFiRecorderIsShownAndTheLogTaskStarts) {
    // Must be set before startUp, which is when the recorder is initialised.
    hifiRecorder->initialiseError = "HiFi device lost";
    {
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n";
    }
    startUp();
    QCoreApplication::processEvents(); // the HiFi box waits for the event loop
    EXPECT_TRUE(dialogs_.shown("HiFi device lost"));
    EXPECT_FALSE(box("cbHiFiEnabled")->isChecked());
    EXPECT_FALSE(box("cbHiFiEnabled")->isEnabled());
    // The timer's handler is called directly, so the test need not wait for the timer. It has to
    // start the Log task although the HiFi recorder failed earlier.
    window_->StartTimerTimer();
    EXPECT_TRUE(window_->SystemControl().Scheduler()->Log().Recording);
    EXPECT_FALSE(window_->SystemControl().Scheduler()->HiFi().Recording);
    EXPECT_EQ(logRecorder->recorder.started.size(), 1u);
    EXPECT_TRUE(ends_.empty());
}

TEST_F(SettingsWindowTest, ABadFileIDEndsTheStartWithTheRuleItBreaks) {
    // This test does not go through startUp: the file ID has to be replaced in s_ after services()
    // and before the window is constructed.
    services();
    struct Case {
        const char* id;
        std::string textStart;
    };
    for (const Case& c : {Case{"two words", "Major Trouble!\rtwo words - has a space in it."},
                          Case{"a/b", "Major Trouble!\ra/b - The file ID must not contain \"/\"."},
                          Case{"", "Major Trouble!\r - The file ID is empty"}}) {
        dialogs_.boxes.clear();
        ends_.clear();
        s_.Identity.FileID = c.id;
        logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
        window_ = std::make_unique<TSorvaneMain>(s_);
        // The constructor itself shows the box and reports the end. The end is only recorded here,
        // so construction returns and the loop can go on with the next ID.
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << c.id;
        EXPECT_EQ(dialogs_.boxes[0].text.rfind(c.textStart, 0), 0u) << dialogs_.boxes[0].text;
        EXPECT_EQ(ends_, (std::vector<int>{1}));
        // Destroyed within the pass, before the next one replaces the Log recorder.
        window_.reset();
    }
}

TEST_F(SettingsWindowTest, LevelMessagesMoveTheirMeters) {
    startUp();
    TSorvaneMain& w = *window_;
    // Log levels are held until WM_LOG_ENCODED arrives, whereas the HiFi levels further down move
    // their meters at once.
    w.HandleWindowMessage(WM_LOG_LEVELS, 32768, 32768);
    EXPECT_EQ(w.Gauge(1).Progress(), 0) << "Log levels alone move no meter";
    w.HandleWindowMessage(WM_LOG_ENCODED, 1, 1);
    EXPECT_EQ(w.Gauge(1).Progress(), 70) << "992 per mille with attack 2";
    EXPECT_EQ(w.Gauge(2).Progress(), 70);
    // The first value drives gauge 5 and the second gauge 6: 32768 shows as 130, while 32 is too
    // low to show and leaves 0.
    w.HandleWindowMessage(WM_HIFI_LEVELS, 32768, 32);
    EXPECT_EQ(w.Gauge(5).Progress(), 130) << "attack 8 overshoots";
    EXPECT_EQ(w.Gauge(6).Progress(), 0);
}

TEST_F(SettingsWindowTest, CloseAsksAndStopsHiFiThenLogAndAUpsMessageMeanwhileWaits) {
    {
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n";
    }
    startUp(true);
    ASSERT_TRUE(window_->SystemControl().Scheduler()->HiFi().Recording);
    // A single answer, meant for the first close. The second close below finds none queued and
    // goes through.
    dialogs_.answers = {false};
    window_->close();
    EXPECT_TRUE(dialogs_.shown("Close Sorvane? "));
    EXPECT_TRUE(window_->SystemControl().Scheduler()->Log().Recording) << "Cancel keeps recording";
    EXPECT_TRUE(ends_.empty());

    journal_.clear();
    // A UPS message queued before the close is handled while the close pumps, after both stops.
    QCoreApplication::postEvent(window_.get(), new platform::WindowMessageEvent(WM_UPS_SHUTDOWN, 0, 0));
    window_->close();
    // The whole journal is compared, so a repeated stop would fail as well. Both the close and the
    // UPS message lead to the end of the program, yet "end" may appear only once.
    EXPECT_EQ(journal_, (std::vector<std::string>{"hifi StopAll", "log StopAll", "end"}));
    EXPECT_EQ(power_.requests, 1) << "power-off only after both tasks stopped";
}

TEST_F(SettingsWindowTest, StatusLinesBlinkWhileEnabledAndStayLitWhileDisabled) {
    {
        std::ofstream(settingsPath_) << "[RealAudioRecorder 1]\nEnabled=1\n";
    }
    startUp();
    window_->show(); // a window that cannot be seen leaves its texts until it is shown
    TRecordingScheduler& scheduler = *window_->SystemControl().Scheduler();
    // The texts are set directly, so the blinking is tested apart from the scheduler that normally
    // supplies them.
    scheduler.Log().StatusText = kNotRecordingText;
    scheduler.HiFi().StatusText = kHiFiDisabledText;
    QLabel* log = control<QLabel>("plLogMsg");
    QLabel* hifi = control<QLabel>("plHiFiMsg");
    std::vector<std::pair<std::string, std::string>> lines;
    for (int tick = 1; tick <= 20; ++tick) {
        window_->TenthTimerTimer();
        // Samples at the points where the line should differ: lit at tick 5, blank at 10, lit at
        // 15 and blank at 20, while the HiFi line reads the same in all four.
        if (tick == 5 || tick == 10 || tick == 15 || tick == 20)
            lines.push_back({log->text().toStdString(), hifi->text().toStdString()});
    }
    const std::pair<std::string, std::string> lit{"  NOT RECORDING", "  HiFi Recording Disabled"};
    const std::pair<std::string, std::string> dark{"", "  HiFi Recording Disabled"};
    // Ticks 5 and 10 of the first second, then ticks 5 and 10 of the ten-tick cycle (15 is its 5th).
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{lit, dark, lit, dark}));
}

TEST_F(SettingsWindowTest, FullScreenCloseRequestsClosePanelsFirst) {
    {
        std::ofstream(settingsPath_) << "[General Settings]\nFullScreen=1\n";
    }
    startUp(true);
    IPlaybackPanels& panels = window_->Playback();
    ASSERT_TRUE(panels.PlayPanelVisible());
    // A close request deals with one thing at a time: an open play panel first, then an open
    // Settings window, and the question about ending the program only when neither is left.
    window_->close();
    EXPECT_FALSE(panels.PlayPanelVisible()) << "the first request closes the play panel";
    EXPECT_FALSE(dialogs_.shown("Close Sorvane? "));
    window_->SystemControl().show();
    window_->close();
    EXPECT_FALSE(window_->SystemControl().isVisible()) << "the next closes the Settings window";
    EXPECT_TRUE(panels.PlayPanelVisible());
    // The play panel came back when the Settings window closed, so this request only hides it
    // again. The next one is the first to ask, which is why the answer is queued after this line.
    window_->close();
    dialogs_.answers = {false};
    window_->close();
    EXPECT_TRUE(dialogs_.shown("Close Sorvane? "));
    EXPECT_TRUE(panels.PlayPanelVisible()) << "Cancel shows the play panel again";
    EXPECT_TRUE(ends_.empty());
}

TEST_F(SettingsWindowTest, FullScreenKeepsTheSettingsWindowOnTopAndLeavingItRestoresTheWindowsSizeAndPlace) {
    startUp(true);
    window_->show();
    window_->move(40, 30);
    // Lets the move take effect before the place is noted; otherwise the comparison at the end
    // could be made with an outdated position.
    QCoreApplication::processEvents();
    const QPoint place = window_->pos();
    const QSize size = window_->size();
    window_->btSystemControlClick();
    ASSERT_TRUE(window_->SystemControl().isVisible());
    IPlaybackPanels& panels = window_->Playback();
    // One toggle on each pass: the first enters full screen and the second leaves it, which also
    // returns the stored key to 0.
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "entering full screen" : "leaving full screen");
        box("cbFullScreen")->toggle();
        QCoreApplication::processEvents();
        EXPECT_EQ(window_->isFullScreen(), full);
        EXPECT_TRUE(window_->SystemControl().isVisible()) << "the Settings window stays open";
        EXPECT_FALSE(panels.PlayPanelVisible()) << "the play panel does not come up over it";
    }
    EXPECT_EQ(window_->size(), size);
    EXPECT_EQ(window_->pos(), place);
    EXPECT_EQ(key("General Settings", "FullScreen"), 0);
}

TEST_F(SettingsWindowTest, ARecordingsStatusLineShowsItsFileNameWholeAndTheFolderGivesWay) {
    startUp(true);
    window_->RecordPanelTimerTimer();
    const std::string file = window_->SystemControl().Scheduler()->Log().CurrentFile;
    // An empty name would make the endsWith check below succeed whatever the line shows.
    ASSERT_FALSE(file.empty());
    QLabel* line = control<QLabel>("plLogMsg");
    const QString name = QString::fromStdString(std::filesystem::path(file).filename().string());
    EXPECT_TRUE(line->text().startsWith("  REC ")) << line->text().toStdString();
    // The prefix and the file name are both fixed, so only the folder between them can be
    // shortened when the path is too long for the label.
    EXPECT_TRUE(line->text().endsWith(name)) << line->text().toStdString();
    const auto misfits = platform::testing::FindTextMisfits(*line);
    EXPECT_TRUE(misfits.empty()) << platform::testing::DescribeMisfits(misfits);
    EXPECT_EQ(line->toolTip().toStdString(), "REC " + file) << "the whole path in the tip";
}

TEST_F(SettingsWindowTest, TheMissingHardwareNoticeFitsAndLiesWhollyUnderTheSettingsWindow) {
    // Both pieces of hardware are missing, so the notice has to find room for both of its
    // sentences at once.
    hardwareClock_.present = false;
    port_.setPortCount(0);
    startUp(true);
    window_->show();
    window_->btSystemControlClick();
    QCoreApplication::processEvents();
    auto* notice = control<QLabel>("lbVicHW");
    ASSERT_FALSE(notice->isHidden());
    EXPECT_TRUE(notice->text().contains("No parallel port")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("No hardware clock sync")) << notice->text().toStdString();
    // Compares the height that the wrapped text needs at the label's inner width with the height
    // it has; a larger need would cut off the last line.
    EXPECT_LE(notice->heightForWidth(notice->contentsRect().width()), notice->contentsRect().height())
        << "the whole notice fits its room";
    QWidget* settingsWindow = &window_->SystemControl();
    // Both rectangles are mapped into the main window's coordinates, as widget positions are
    // relative to their own parents and could not be compared directly. mapTo requires the main
    // window to be an ancestor, so the Settings window must remain its child.
    const QRect noticePlace(notice->mapTo(window_.get(), QPoint(0, 0)), notice->size());
    const QRect settingsPlace(settingsWindow->mapTo(window_.get(), QPoint(0, 0)), settingsWindow->size());
    EXPECT_TRUE(settingsPlace.contains(noticePlace)) << "nothing of it shows beside the Settings window";
}

TEST_F(SettingsWindowTest, TheMenusAnswerTheirMnemonicsAndTabWalksTheSettingsWindowRowByRow) {
    startUp();
    window_->show();
    window_->activateWindow();
    // Without an active window the focus widget may be null, and the Tab walk below dereferences
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Alt+E opens Edit, S picks Settings (its status box answers by itself), and the window shows.
    QTest::keyClick(window_.get(), Qt::Key_E, Qt::AltModifier);
    auto* edit = window_->findChild<QMenu*>("miEdit");
    ASSERT_TRUE(platform::testing::processUntil([&] { return edit->isVisible(); })) << "Alt+E opens Edit";
    QTest::keyClick(edit, Qt::Key_S);
    ASSERT_TRUE(platform::testing::processUntil([&] { return window_->SystemControl().isVisible(); }));
    EXPECT_TRUE(dialogs_.shown("LOG - "));
    QTest::keyClick(window_.get(), Qt::Key_H, Qt::AltModifier);
    auto* help = window_->findChild<QMenu*>("miHelp");
    ASSERT_TRUE(platform::testing::processUntil([&] { return help->isVisible(); })) << "Alt+H opens Help";
    QTest::keyClick(help, Qt::Key_Escape);
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    ASSERT_TRUE(platform::testing::processUntil([&] { return !help->isVisible(); }));

    button("btStartRecLog")->setFocus();
    std::vector<std::string> walked;
    // The name is noted before Tab is pressed, so the list begins with the button focused above
    // and fourteen steps give fourteen names. The focus widget is fetched anew for each step,
    // because the key has to go to wherever the last Tab led.
    for (int step = 0; step < 14; ++step) {
        walked.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The HiFi task cannot start (not enabled): its START REC and STOP REC take no focus.
    EXPECT_EQ(walked, (std::vector<std::string>{"btStartRecLog", "cbLogEnabled", "btRaSettings", "btDriveSelectLog",
                                                "cbHiFiEnabled", "btWaveSettings", "btDriveSelectHiFi", "cbAutoStart",
                                                "cbFullScreen", "cbClockSync", "cbWindowsClose", "btSetClock",
                                                "btMixer", "cbLPTPorts"}));
}

TEST_F(SettingsWindowTest, ControlsCarryTheirNamesCaptionsAndSizes) {
    startUp();
    TSystemControl& settingsWindow = window_->SystemControl();
    EXPECT_EQ(settingsWindow.objectName(), "SystemControl");
    EXPECT_EQ(settingsWindow.size(), QSize(590, 219));
    struct Case {
        const char* name;
        const char* caption;
    };
    // Controls are found by their object names, so the spelling here has to match the one in the
    // window exactly, "bitExit" included.
    for (const Case& c : {Case{"btStartRecLog", "START REC"}, Case{"btStopRecLog", "STOP REC"},
                          Case{"btRaSettings", "RealAudio Settings"}, Case{"btWaveSettings", "PCM Audio Settings"},
                          Case{"btDriveSelectLog", "Drive Space"}, Case{"btMixer", "Mixer"}, Case{"btSetClock", "Clock"},
                          Case{"btMinimise", "Minimise"}, Case{"bitExit", "Exit"}, Case{"btSystemControl", "Settings"}}) {
        QPushButton* b = button(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->text(), c.caption);
    }
    EXPECT_EQ(box("cbAutoStart")->text(), "Start With Windows");
    EXPECT_EQ(box("cbWindowsClose")->toolTip(), "If a UPS closes Sorvane, does Windows then close as well?");
    // Builds the names KVRGauge1 to KVRGauge6, so the gauges must stay numbered without a gap.
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(window_->findChild<TKVRGauge*>(QString("KVRGauge%1").arg(n))->size(), QSize(157, 10));
    EXPECT_EQ(window_->centralWidget()->size(), QSize(641, 469));
    EXPECT_EQ(window_->windowTitle(), "Sorvane  -  Studio One");
}

TEST_F(SettingsWindowTest, TheLogTasksCannotRecordBoxHoldsBackNeitherTaskAtStartUp) {
    // No drive has room for the Log task; the HiFi task may record. Unattended, nobody answers.
    {
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n"
                                        "[Task Std Logging]\nUseMaxSpace=0\n";
    }
    dialogs_.journal = &journal_;
    bool hifiRecordingWhileTheBoxIsOpen = false;
    // Runs while the box is open and notes the HiFi state at that moment. A look after the box has
    // gone could not tell whether HiFi had started before it or had waited for it.
    dialogs_.onBox = [&](const AnsweringDialogs::Box& shown) {
        if (shown.text.rfind("Sorvane cannot record!", 0) == 0)
            hifiRecordingWhileTheBoxIsOpen = window_->SystemControl().Scheduler()->HiFi().Recording;
    };
    startUp(true);
    ASSERT_TRUE(platform::testing::processUntil([&] { return dialogs_.shown("Sorvane cannot record!"); }));
    EXPECT_FALSE(window_->SystemControl().Scheduler()->Log().Recording);
    EXPECT_TRUE(window_->SystemControl().Scheduler()->HiFi().Recording);
    EXPECT_TRUE(hifiRecordingWhileTheBoxIsOpen) << "the HiFi start waited for the Log task's box";
    // The journal's size stands for "not found", and the second condition in each test below keeps
    // the first match only. If HiFi never started, its index would stay at the size and the
    // comparison would fail. From here on the local variable box hides the fixture's helper of
    // that name.
    std::size_t hifiStart = journal_.size(), box = journal_.size();
    for (std::size_t i = 0; i < journal_.size(); ++i) {
        if (journal_[i].rfind("hifi StartFile", 0) == 0 && hifiStart == journal_.size())
            hifiStart = i;
        if (journal_[i].rfind("box Sorvane cannot record!", 0) == 0 && box == journal_.size())
            box = i;
    }
    EXPECT_LT(hifiStart, box) << "the HiFi file starts before the Log task's box is shown";
    EXPECT_FALSE(dialogs_.boxes.back().waited) << "the box does not wait for an answer";
}

TEST_F(SettingsWindowTest, TheCompanionsCloseWindowsKeyChangesOnlyWithTheOperatorsBox) {
    // Set by hand with the box unchecked: kept through the start-up and an unrelated save.
    {
        std::ofstream(settingsPath_) << "[Shutdown Mode]\nClose Windows=1\n";
    }
    startUp();
    EXPECT_FALSE(box("cbWindowsClose")->isChecked());
    EXPECT_EQ(key("Shutdown Mode", "Close Windows"), 1);
    window_->SystemControl().show();
    // This save writes the option settings while cbWindowsClose is unticked, so a save that copied
    // the box into the companion's key would turn the 1 into 0.
    box("cbClockSync")->toggle();
    EXPECT_EQ(key("Hardware Access", "ClockSync"), 0) << "saved";
    EXPECT_EQ(key("Shutdown Mode", "Close Windows"), 1) << "an unrelated save leaves it";

    // The operator's change of the box: the key follows, checked and unchecked.
    box("cbWindowsClose")->toggle();
    EXPECT_EQ(key("Shutdown Mode", "Close Windows"), 1);
    // The key was 1 before the first toggle as well, so it is this change to 0 that shows the key
    // following the box.
    box("cbWindowsClose")->toggle();
    EXPECT_EQ(key("Shutdown Mode", "Close Windows"), 0);
    EXPECT_EQ(key("General Settings", "UPS Closes Windows"), 0);
}

} // namespace
} // namespace sorvane::testing
