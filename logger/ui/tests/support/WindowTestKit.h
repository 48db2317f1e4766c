#pragma once
// Fakes and a fixture for the program's windows: the main window with the Settings window inside,
// built on fake devices, drives, port, power-off and recorders, with boxes that answer instead of
// waiting for an operator.

#include "logger/TaskRecorder.h"
#include "logger/tests/support/RecordingFakes.h"
#include "logger/ui/LogMainForm.h"
#include "logger/ui/OperatorDialogs.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/fakes/FakeAudioInputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/system/AutostartEntry.h"
#include "platform/system/fakes/FakeHardwareClock.h"
#include "platform/system/fakes/FakeLptPort.h"
#include "platform/system/fakes/FakePowerOff.h"
#include "platform/system/fakes/FakeSleepInhibitor.h"
#include "platform/system/fakes/FakeSystemTimeSetter.h"
#include "platform/ui/tests/support/OpenMessageBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::testing {

// Boxes and questions kept, questions answered from a queue (OK when it is empty). `onBox` runs
// while a box is "open", before the call returns (a test looks at what the program does meanwhile).
class AnsweringDialogs final : public IOperatorDialogs {
public:
    struct Box {
        std::string caption;
        std::string text;
        platform::NoticeIcon icon;
        bool question;
        bool waited = false; // shown by showMessageAndWait
    };
    void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override {
        keep({caption, text, icon, false});
    }
    void showMessageAndWait(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override {
        keep({caption, text, icon, false, true});
    }
    bool askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override {
        boxes.push_back({caption, text, icon, true});
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool shown(const std::string& start) const {
        for (const Box& box : boxes)
            if (box.text.rfind(start, 0) == 0)
                return true;
        return false;
    }
    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::vector<std::string>* journal = nullptr;
    std::function<void(const Box&)> onBox;

private:
    void keep(Box box) {
        boxes.push_back(box);
        if (journal)
            journal->push_back("box " + box.text.substr(0, 40));
        if (onBox)
            onBox(boxes.back());
    }
};

class FakeOutputs final : public platform::IAudioOutputDevices {
public:
    int count() const override { return devices; }
    std::string productName(int) const override { return "speakers"; }
    bool canPlayCdFormat(int) const override { return true; }
    int defaultDevice() const override { return devices > 0 ? 0 : -1; }
    int devices = 1;
};

// A task recorder on a FakeRecorder (real sparse files), with a settable device, bit rate and
// Initialise failure.
class FakeTaskRecorder final : public ITaskRecorder {
public:
    FakeTaskRecorder(std::string name, double kbPerSec, std::uint64_t bytesPerFile = 1024)
        : recorder(bytesPerFile), kb(kbPerSec) {
        recorder.name = std::move(name);
    }
    TKVRAudioRec& Recorder() override { return recorder; }
    void Initialise(platform::IMessageTarget*) override {
        ++initialiseCalls;
        if (!initialiseError.empty())
            throw std::runtime_error(initialiseError);
    }
    int DeviceID() override { return deviceId; }
    std::string DeviceName() override { return deviceName; }
    std::string FormatText() override { return format; }
    double KbPerSec() override { return kb; }

    FakeRecorder recorder;
    double kb;
    int deviceId = 0;
    std::string deviceName = "Line In";
    std::string format = "PCM 44.1 kHz";
    std::string initialiseError;
    int initialiseCalls = 0;
};

class WindowFixture : public RecordingDrivesFixture {
protected:
    void SetUp() override {
        RecordingDrivesFixture::SetUp();
        addDrive('C');
        programFile_ = programPath_;
        std::ofstream(programFile_) << "program";
        settingsPath_ = programPath_ + ".ini";
        inputs_.add("Line In");
        inputs_.add("Mic");
        autostart_ = std::make_unique<platform::AutostartEntry>((base_ / "config").string());
        clock_.set(38000.5);
        freshRecorders();
    }
    // New recorders for the next window (a test that makes several windows in turn).
    void freshRecorders() {
        logOwned_ = std::make_unique<FakeTaskRecorder>("log", 32);
        hifiOwned_ = std::make_unique<FakeTaskRecorder>("hifi", 1378.125);
        logRecorder = logOwned_.get();
        hifiRecorder = hifiOwned_.get();
        hifiRecorder->deviceId = 1;
        logRecorder->recorder.journal = &journal_;
        hifiRecorder->recorder.journal = &journal_;
    }
    void TearDown() override {
        window_.reset();
        realBoxes_.reset();
        RecordingDrivesFixture::TearDown();
    }

    // The services as the program fills them, with the fakes. Each recorder is handed over once.
    TSorvaneServices& services() {
        s_.ProgramFile = programFile_;
        s_.SettingsPath = settingsPath_;
        s_.Identity = {"Studio-1", "Studio One", "op"};
        s_.Clock = &clock_;
        s_.Locale = &locale_;
        s_.Drives = &drives_;
        s_.InputDevices = &inputs_;
        s_.OutputDevices = &outputs_;
        s_.Dialogs = realBoxes_ ? static_cast<IOperatorDialogs*>(realBoxes_.get()) : &dialogs_;
        s_.Beeps = &beeps_;
        s_.Port = &port_;
        s_.HardwareClock = &hardwareClock_;
        s_.SystemTime = &systemTime_;
        s_.PowerOff = &power_;
        s_.SleepInhibitor = &sleepLock_;
        s_.Autostart = autostart_.get();
        s_.EndProgram = [this](int code) {
            ends_.push_back(code);
            journal_.push_back("end");
        };
        s_.MakeLogRecorder = [this] { return std::unique_ptr<ITaskRecorder>(std::move(logOwned_)); };
        s_.MakeHiFiRecorder = [this] { return std::unique_ptr<ITaskRecorder>(std::move(hifiOwned_)); };
        s_.Log = [](const std::string&) {};
        return s_;
    }

    TSorvaneMain& makeWindow() {
        window_ = std::make_unique<TSorvaneMain>(services());
        return *window_;
    }
    // The start-up steps without their timers: assessment (recorders, settings) and recording start.
    TSorvaneMain& startUp(bool startRecording = false) {
        TSorvaneMain& window = makeWindow();
        window.WaveAssessTimerTimer();
        if (startRecording)
            window.StartTimerTimer();
        return window;
    }
    // The program's own boxes in place of the answering fake (a test of what a box does to the
    // program); the boxes' log lines are kept in boxLog_.
    void useRealBoxes() {
        realBoxes_ = std::make_unique<QtOperatorDialogs>(nullptr, [this](const std::string& line) {
            std::lock_guard lock(boxLogLock_);
            boxLog_.push_back(line);
        });
    }
    template <typename T>
    T* control(const char* name) {
        return window_->findChild<T*>(name);
    }
    platform::IniFile settings() const { return platform::IniFile(settingsPath_); }

    std::string programFile_;
    std::string settingsPath_;
    TSorvaneServices s_;
    platform::FakeAudioInputDevices inputs_;
    FakeOutputs outputs_;
    AnsweringDialogs dialogs_;
    platform::FakeLptPort port_{2};
    platform::FakeHardwareClock hardwareClock_;
    platform::FakeSystemTimeSetter systemTime_;
    platform::FakePowerOff power_;
    platform::FakeSleepInhibitor sleepLock_;
    std::unique_ptr<platform::AutostartEntry> autostart_;
    std::unique_ptr<FakeTaskRecorder> logOwned_;  // until handed to the window
    std::unique_ptr<FakeTaskRecorder> hifiOwned_; // until handed to the window
    FakeTaskRecorder* logRecorder = nullptr;      // observed; owned by the window once it exists
    FakeTaskRecorder* hifiRecorder = nullptr;
    std::vector<int> ends_;
    std::vector<std::string> journal_;
    std::unique_ptr<QtOperatorDialogs> realBoxes_;
    std::mutex boxLogLock_;
    std::vector<std::string> boxLog_; // guarded by boxLogLock_ (workers' boxes log on their thread)
    std::unique_ptr<TSorvaneMain> window_;
};

// The QApplication of a widget test program.
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "sorvane-window-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a QApplication must not be torn down among the program's static destructors.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace sorvane::testing
