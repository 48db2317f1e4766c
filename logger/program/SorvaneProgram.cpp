// Sorvane: the unattended audio logging recorder. One instance per user: a second start shows a
// warning and ends, leaving the running one untouched. The settings file Sorvane.ini sits beside
// the program. The program reads no command line of its own (Qt's options still apply). SIGTERM,
// SIGINT and SIGHUP end it the way its close does, in whatever phase it is.

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <portaudio.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logger/HelixProdTask.h"
#include "logger/HiFiRecorderTask.h"
#include "logger/ShutdownSettings.h"
#include "logger/SiteIdentity.h"
#include "logger/UnavailableRecorder.h"
#include "logger/dialogs/DriveSelectForm.h"
#include "logger/ui/BrowserPlaybackPanels.h"
#include "logger/ui/LogMainForm.h"
#include "logger/ui/OperatorDialogs.h"
#include "platform/audio/BeepTone.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/PortAudioOutputDevices.h"
#include "platform/audio/SoundServerCapture.h"
#include "platform/audio/SoundServerStartWait.h"
#include "platform/files/IniFile.h"
#include "platform/files/LinuxDriveTable.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/Registry.h"
#include "platform/messages/MainThreadDispatcher.h"
#include "platform/messages/ThreadRegistry.h"
#include "platform/messages/WindowMessages.h"
#include "platform/system/AutostartEntry.h"
#include "platform/system/Clock.h"
#include "platform/system/HardwareClock.h"
#include "platform/system/SystemTimeSetter.h"
#include "platform/system/LptPort.h"
#include "platform/system/PowerOff.h"
#include "platform/system/SleepInhibitor.h"
#include "platform/system/SystemLocaleTexts.h"
#include "platform/system/TerminationSignals.h"
#include "platform/system/TimeChangeWatcher.h"
#include "platform/system/UnplannedExit.h"
#include "platform/system/UpsChannel.h"
#include "platform/ui/QtSystemBeep.h"
#include "recorders/KVRHelixProd.h"
#include "recorders/dialogs/ChooseFormat.h"
#include "recorders/dialogs/ChooseRealFlavor.h"
#include "streams/KVRBeeper.h"

namespace {

using namespace sorvane;

constexpr const char* kMainWindowClass = "TSorvaneMain";
constexpr const char* kAnotherInstanceText = "Another instance of Sorvane is already running.";
// The one group whose members (the UPS software's own user) may send the UPS shutdown message too.
constexpr const char* kUpsGroupKey = "UPS Group";

// One line of the program's log on standard error, written whole (workers log too).
void logLine(const std::string& line) { std::cerr << ("Sorvane: " + line + '\n') << std::flush; }

// The UPS channel's messages to the main window. One that comes before the window exists (the
// companion's stop while the start-up waits for the sound server) is kept and handed to it once it
// is there.
class MainWindowRelay final : public platform::IMessageTarget {
public:
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override {
        if (target_)
            target_->postMessage(message, wParam, lParam);
        else if (!ended_)
            held_.push_back({message, wParam, lParam});
    }
    void setTarget(platform::IMessageTarget* target) {
        target_ = target;
        if (!target_) {
            ended_ = true; // the window is gone: nothing is kept any more
            held_.clear();
            return;
        }
        for (const Held& held : held_)
            target_->postMessage(held.message, held.wParam, held.lParam);
        held_.clear();
    }
    bool holdsMessages() const { return !held_.empty(); }

private:
    struct Held {
        std::uint32_t message;
        std::intptr_t wParam;
        std::intptr_t lParam;
    };
    platform::IMessageTarget* target_ = nullptr;
    std::vector<Held> held_;
    bool ended_ = false;
};

class SchedulerBeeps final : public IRecordingBeeps {
public:
    explicit SchedulerBeeps(TKVRBeeper& beeper) : beeper_(beeper) {}
    void AsyncBeepTone(int frequencyHz, int durationMs) override { beeper_.AsyncBeepTone(frequencyHz, durationMs); }

private:
    TKVRBeeper& beeper_;
};

// With no recording device named for the Log task yet, the machine's default input device is used.
void nameDefaultLogDevice(const std::string& settingsPath, const platform::PortAudioInputDevices& devices) {
    platform::IniFile settings(settingsPath);
    const std::string section = TSystemSettings::LogSection(1);
    if (settings.valueExists(section, "Device Name"))
        return;
    int defaultIndex = paNoDevice;
    {
        const auto lock = platform::PortAudioSession::apiLock();
        defaultIndex = Pa_GetDefaultInputDevice();
    }
    for (int device = 0; device < devices.count(); ++device) {
        if (devices.portAudioIndex(device) == defaultIndex && devices.isSuitable(device)) {
            settings.writeString(section, "Device Name", devices.productName(device));
            return;
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Listing the audio devices opens ALSA's JACK PCM too; without a JACK server running, the JACK
    // client library would try to start one. An operator's own setting is kept.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    QApplication application(argc, argv);
    application.setApplicationName("Sorvane");
    application.setQuitOnLastWindowClosed(false);

    const std::string programFile = platform::programFilePath();
    const std::string settingsPath = platform::settingsFilePath();

    // A system shutdown, a logout or Ctrl-C: the main window stops HiFi, then Log, stamps and ends.
    // Before the window exists only a start-up box can be open: every loop is left and the window,
    // once made, ends at once.
    TSorvaneMain* mainWindow = nullptr;
    bool signalledBeforeWindow = false;
    std::unique_ptr<platform::TerminationSignals> terminationSignals;
    try {
        terminationSignals = std::make_unique<platform::TerminationSignals>([&](int number) {
            logLine(std::string(platform::TerminationSignals::name(number)) +
                    " received: the recordings stop and Sorvane ends");
            if (mainWindow) {
                mainWindow->TerminationSignal();
                return;
            }
            signalledBeforeWindow = true;
            QCoreApplication::exit(0);
        });
    } catch (const std::exception& error) {
        logLine(std::string("a system shutdown will not stop the recordings cleanly: ") + error.what());
    }

    MainWindowRelay relay;
    const std::string upsGroup = platform::IniFile(settingsPath).readString(kShutdownModeSection, kUpsGroupKey, "");
    platform::WindowClassChannel channel(platform::programFolder(), kMainWindowClass, relay, {WM_UPS_SHUTDOWN}, logLine,
                                         upsGroup);
    std::string channelError;
    switch (channel.listen(&channelError)) {
    case platform::WindowClassChannel::ListenResult::AlreadyRunning: {
        QMessageBox box(QMessageBox::Warning, "Sorvane", kAnotherInstanceText, QMessageBox::Ok);
        box.setObjectName("sorvaneMessageBox");
        box.setTextFormat(Qt::PlainText);
        std::cerr << kAnotherInstanceText << '\n';
        box.exec();
        return 1;
    }
    case platform::WindowClassChannel::ListenResult::Failed:
        logLine("the UPS channel could not be opened (" + channelError + "); the companion cannot reach Sorvane");
        break;
    case platform::WindowClassChannel::ListenResult::Listening:
        break;
    }

    platform::SystemClock clock;
    platform::SystemLocaleTexts locale;
    QtOperatorDialogs dialogs(nullptr, logLine); // every box is a line of the log too
    platform::LinuxDriveTable::Options driveOptions;
    driveOptions.notices = &dialogs; // a letter whose disk was unmounted is refused with a message
    platform::LinuxDriveTable drives(settingsPath, driveOptions);
    // Started at login beside the desktop's sound server, Sorvane lists the devices once that server
    // answers: PortAudio's list, read once, would leave out all of its devices.
    {
        const std::string logDevice = platform::IniFile(settingsPath).readString(TSystemSettings::LogSection(1),
                                                                                 "Device Name", "");
        platform::SoundServerStartWait::Hooks hooks = platform::SoundServerStartWait::forThisMachine(logLine);
        // A signal or the companion's stop meanwhile ends the wait: the event loop runs between the
        // tries (clicks wait), and the end asked for is carried out once the window is made.
        hooks.sleep = [](std::chrono::milliseconds wait) {
            QEventLoop loop;
            QTimer::singleShot(wait, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        };
        hooks.endAsked = [&] { return signalledBeforeWindow || relay.holdsMessages(); };
        platform::SoundServerStartWait(std::move(hooks)).waitFor(logDevice.empty() ? std::string("default") : logDevice);
    }
    auto inputs = std::make_shared<platform::PortAudioInputDevices>();
    // Straight from the sound server where a device is one of its sources, else through PortAudio.
    platform::SoundServerCaptureFactory captures(inputs);
    platform::PortAudioOutputDevices outputs;
    platform::QtSystemBeep systemBeep;
    platform::BeepTone tone;
    platform::ThreadRegistry beepThreads;
    TKVRBeeper beeper(systemBeep, tone, beepThreads);
    SchedulerBeeps beeps(beeper);
    platform::PpdevLptPort port("/dev", {}, logLine);
    platform::LogindPowerOff powerOff;
    platform::SleepLocks sleepLocks(platform::SleepLocks::forThisMachine(logLine));
    platform::AutostartEntry autostart;
    std::unique_ptr<platform::TimeChangeWatcher> timeChanges;
    try {
        timeChanges = std::make_unique<platform::TimeChangeWatcher>(logLine);
    } catch (const std::exception& error) {
        logLine(std::string("clock settings will not be noticed: ") + error.what());
    }

    nameDefaultLogDevice(settingsPath, *inputs);

    TSorvaneServices services;
    services.ProgramFile = programFile;
    services.SettingsPath = settingsPath;
    {
        platform::IniFile settings(settingsPath);
        std::string error;
        services.Identity = LoadSiteIdentity(settings, MachineHostName(), AccountName(), &error);
        if (!error.empty())
            logLine(error);
    }
    services.Clock = &clock;
    services.Locale = &locale;
    services.Drives = &drives;
    services.InputDevices = inputs.get();
    services.OutputDevices = &outputs;
    services.Dialogs = &dialogs;
    services.Beeps = &beeps;
    services.DefaultBeep = [&beeper] { beeper.AsyncBeep(); };
    services.Port = &port;
    services.PowerOff = &powerOff;
    services.SleepInhibitor = &sleepLocks;
    services.Autostart = &autostart;
    services.TimeChanges = timeChanges.get();
    platform::LinuxHardwareClock hardwareClock;
    platform::LinuxSystemTimeSetter systemTime;
    services.HardwareClock = &hardwareClock;
    services.SystemTime = &systemTime;
    services.Log = logLine;
    if (const char* path = std::getenv("PATH"))
        services.ToolSearchPath = path;
    // The end asked for before the event loop runs (while the window is made) is kept here, since
    // the loop forgets an exit asked for before it starts.
    std::optional<int> endCode;
    services.EndProgram = [&endCode](int code) {
        if (!endCode)
            endCode = code;
        QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
    };
    // A stop that waits for a slow disk keeps the window's timers and posted messages running (the
    // other task's hourly change among them); clicks wait until it is done.
    // Not once the display is gone: the event loop must not run again then.
    bool displayLost = false;
    const TStopWait stopWait{[&displayLost] {
                                 if (!displayLost)
                                     QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                             },
                             TStopWait::kDefaultHangLimit};
    services.MakeLogRecorder = [&] {
        THelixProdEnvironment environment;
        environment.stopWait = stopWait;
        environment.settingsPath = settingsPath;
        environment.programFolder = platform::programFolder();
        environment.devices = inputs.get();
        environment.captures = &captures;
        environment.notices = &dialogs;
        environment.applicationTitle = "Sorvane";
        environment.alerts.asyncBeep = [&beeper] { beeper.AsyncBeep(); };
        environment.alerts.asyncBeepTone = [&beeper](int hz, int ms) { beeper.AsyncBeepTone(hz, ms); };
        environment.flavourForm = [](TKVRHelixProd& recorder) -> std::unique_ptr<IFlavourForm> {
            return std::make_unique<TChooseRealFlavor>(recorder, nullptr);
        };
        return std::make_unique<THelixProdTask>(std::make_unique<TKVRHelixProd>(std::move(environment), false, false));
    };
    services.DriveSpaceForms = [](TKVRDriveSelect& selector) -> std::unique_ptr<IDriveSelectForm> {
        return std::make_unique<TDriveSelect>(selector, nullptr);
    };
    platform::QtMainThreadLoop mainLoop;
    platform::Registry registry;
    TBrowserProgramServices browser{&mainLoop, &registry, &outputs, &drives, &dialogs, &beeper, "Sorvane"};
    services.MakePlaybackPanels = [&browser](const TPlaybackHost& host) {
        return MakeBrowserPlaybackPanels(browser, host);
    };
    services.MakeHiFiRecorder = [&]() -> std::unique_ptr<ITaskRecorder> {
        THiFiRecorderEnvironment environment;
        environment.stopWait = stopWait;
        environment.settingsPath = settingsPath;
        environment.programFolder = platform::programFolder();
        environment.devices = inputs.get();
        environment.captures = &captures;
        environment.notices = &dialogs;
        environment.applicationTitle = "Sorvane";
        environment.chooseFormatForm = chooseFormatFactory(nullptr);
        return std::make_unique<THiFiRecorderTask>(std::make_unique<TDSAudioRecorderDC>(std::move(environment)));
    };

    int result = 0;
    {
        TSorvaneMain window(services);
        mainWindow = &window;
        relay.setTarget(window.NotifyTarget());
        // A display that goes away (the X server died or restarted, the session ended without a
        // signal) makes Qt end the program with exit(1) from inside the event loop: the recordings
        // are stopped then as for a signal, their files finished and the last Log file stamped.
        std::optional<platform::UnplannedExit> unplannedExit;
        try {
            unplannedExit.emplace([&] {
                logLine("a library is ending Sorvane (as Qt does when the display goes away): "
                        "the recordings stop first");
                displayLost = true;
                dialogs.LogOnly(); // a box now would crash in Qt: the stops' messages go to the log
                window.EndWithoutDisplay();
                logLine("the recordings are stopped");
            });
        } catch (const std::exception& error) {
            logLine(std::string("a display that goes away will not stop the recordings cleanly: ") + error.what());
        }
        if (signalledBeforeWindow)
            window.TerminationSignal();
        if (!endCode) {
            window.show();
            result = application.exec();
        }
        if (endCode)
            result = *endCode;
        mainWindow = nullptr;
        relay.setTarget(nullptr);
    }
    return result;
}
