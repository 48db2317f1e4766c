/*
 * Drives the Settings panel and owns the two recording tasks behind it. The constructor builds the
 * widgets, the Log recorder with its drive selector and, where possible, the clock sync;
 * InitRecorders adds the HiFi pair and the scheduler, and LoadSettings fills the boxes from the
 * settings file. From then on clicks and a one-second timer go to the scheduler, and syncControls
 * carries its state back to the buttons. Box changes that belong in the file pass through
 * SaveSettings, whose failure stops both tasks and ends the program.
 */
#include "logger/ui/RecorderForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>

#include <cmath>

#include "logger/ShutdownSettings.h"
#include "logger/ui/ExeAndWait.h"
#include "logger/ui/OperatorDialogs.h"
#include "platform/audio/AudioDeviceList.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/files/IniFile.h"
#include "platform/system/AutostartEntry.h"
#include "platform/system/PowerOff.h"
#include "platform/system/SleepInhibitor.h"
#include "platform/ui/LayoutScale.h"

namespace sorvane {

namespace {

constexpr const char* kNoRecordingDevicesText =
    "Sorvane cannot record!!\rNo audio recording devices are available on this computer.";
constexpr const char* kNoDevicesOnEnableText = "No audio devices available - recording is not possible.";
constexpr const char* kSameDeviceText =
    "You have chosen the same audio device for Log and HiFi recording.\r\rThis may or may not work depending on "
    "the device capabilities\rand your version of Windows.";
constexpr const char* kNoPlaybackDevicesText = "Sorvane cannot find any playback devices to use in this machine!";
constexpr const char* kLogInitFailedText =
    "Sorvane could not intialise the recording components of RealAudio.\rThis is what happened....\r\r";
constexpr const char* kAlteredFileSizesText =
    "You have altered file sizes.\r\rPlease review your drive space allocations, and be sure to click [Apply] to "
    "check your settings.";
constexpr const char* kNoShutdownPrivilegeText =
    "The current Windows session will not allow\rShutDown Privileges to be set.\r\rPlease consult your System "
    "Administrator.";
constexpr const char* kFullScreenHintText =
    "When the desktop is hidden use ALT-F4\ronce or twice to reveal the Sorvane Settings button.\r\rA further "
    "ALT-F4 will close Sorvane.";
constexpr const char* kMixerHintText =
    "To adjust record levels on the Mixer :- \r\r* Select Options/Properties\r\r* Select the mixer device for the "
    "task (Log or HiFi)\r\r* Choose - Adjust volume for - Recording";

// The parent owns the button, so callers keep a plain pointer. place is relative to that parent,
// which for the controls of a task is its group box. A null hint leaves the button without a
// tooltip.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, const char* hint, QRect place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    if (hint)
        button->setToolTip(hint);
    button->setGeometry(place);
    return button;
}

QCheckBox* makeBox(QWidget* parent, const char* name, const char* caption, const char* hint, QRect place) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    if (hint)
        box->setToolTip(hint);
    box->setGeometry(place);
    return box;
}

QLabel* makePanel(QWidget* parent, const char* name, QRect place, int fontPixels) {
    auto* panel = new QLabel(parent);
    panel->setObjectName(name);
    panel->setTextFormat(Qt::PlainText); // device names come from the system
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(place);
    // The font is set in pixels, not points, so it follows the same scale as the geometry: callers
    // pass a height of 22 and a font of 11, both through px_.
    QFont small = panel->font();
    small.setPixelSize(fontPixels);
    panel->setFont(small);
    return panel;
}

} // namespace

// Makes the Log recorder and its selector but leaves hifiTask_, hifiSelector_ and scheduler_ null
// until InitRecorders. Code that can run before then has to test the one it uses.
TSystemControl::TSystemControl(TSorvaneServices& services, IMainWindowLink& main, platform::ILptPort& port,
                               std::recursive_mutex& portLock, QWidget* parent)
    : QWidget(parent), s_(services), main_(main), port_(port), portLock_(portLock), pins_(port, portLock),
      px_(font()) {
    setObjectName("SystemControl");
    setWindowTitle("Settings");
    // Qt::Widget keeps the form a child inside its parent instead of a window of its own, which is
    // why showEvent can place it in the parent's coordinates.
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    setFixedSize(px_(QSize(590, 219)));
    setAutoFillBackground(true);
    buildControls();

    logTask_ = s_.MakeLogRecorder();
    logSelector_ = std::make_unique<TKVRDriveSelect>(&selectors_, *s_.Drives, *s_.Dialogs, s_.ProgramFile,
                                                     s_.ApplicationTitle);
    prepareSelector(*logSelector_);
    main_.ShowTaskFormat(TRecordingTask::HiFi, {});
    main_.ShowTaskFormat(TRecordingTask::Log, {});

    // The clock sync: its results come on the sync's own thread and are shown on this one.
    if (s_.HardwareClock && s_.SystemTime) {
        clockSync_ = std::make_unique<TKVRClockSync>(TKVRClockSync::Services{
            *s_.HardwareClock, *s_.SystemTime, s_.Beeps, [this](const TClockSyncResult& result) {
                if (result.notice.empty())
                    return;
                // The notice is copied into the queued call, because result is a reference and the
                // call runs after this callback has returned. With this as context, Qt drops the
                // call if the form is gone by then.
                QMetaObject::invokeMethod(this, [this, notice = result.notice] {
                    s_.Dialogs->showMessage(s_.ApplicationTitle, notice, platform::NoticeIcon::Information);
                }, Qt::QueuedConnection);
            }, {}});
        clockSync_->setBeepOnTimeSet(true); // the short tone after each time the clock is set
        // An empty clockSyncUnavailable_ is read elsewhere in the class as "the sync can run", so
        // a failure that gave no reason gets one here. Without it the box would stay enabled for a
        // sync that did not initialise.
        if (!clockSync_->InitializeSync(&clockSyncUnavailable_) && clockSyncUnavailable_.empty())
            clockSyncUnavailable_ = "the hardware clock cannot be read";
    } else {
        clockSyncUnavailable_ = "no hardware clock is known to Sorvane";
    }
    if (!clockSyncUnavailable_.empty()) {
        cbClockSync_->setEnabled(false);
        cbClockSync_->setToolTip(QString::fromStdString("The clock sync cannot run: " + clockSyncUnavailable_ + "."));
    }

    timer1_.setObjectName("Timer1");
    timer1_.setInterval(1000);
    // The timer is set up here but started at the end of InitRecorders. ending_ is tested as well,
    // so a tick that still arrives during a failed save cannot start a recording through the
    // scheduler.
    connect(&timer1_, &QTimer::timeout, this, [this] {
        if (scheduler_ && !ending_) {
            scheduler_->Timer1Timer();
            // Held while either task records. It is worked out after the scheduler's own step, so
            // a start or stop made in this tick counts at once, while one made by a button counts
            // at the next tick.
            if (s_.SleepInhibitor)
                s_.SleepInhibitor->setHeld(scheduler_->Log().Recording || scheduler_->HiFi().Recording);
            syncControls();
        }
    });
    // An explicit hide, since Qt would otherwise show this child together with its parent.
    hide();
}

// The order matters. The scheduler was built from the recorders and selectors and holds a callback
// that uses clockSync_, so it goes before them. The clock sync goes while the form is still whole,
// because its result callback uses this and s_.
TSystemControl::~TSystemControl() {
    timer1_.stop();
    scheduler_.reset();
    clockSync_.reset(); // joins the syncs still running
    logSelector_.reset();
    hifiSelector_.reset();
    logTask_.reset();
    hifiTask_.reset();
}

// Positions are design units that px_ scales to the current font, and those inside a group box
// count from the group's corner. The signals are connected last; code that later sets a box
// without wanting its handler to run uses setBoxChecked.
void TSystemControl::buildControls() {
    gbLog_ = new QGroupBox("Log Record", this);
    gbLog_->setObjectName("gbLog");
    gbLog_->setGeometry(px_(QRect(4, 2, 288, 112)));
    btStartRecLog_ = makeButton(gbLog_, "btStartRecLog", "START REC", "Start Sorvane recording", px_(QRect{6, 20, 86, 25}));
    btStopRecLog_ = makeButton(gbLog_, "btStopRecLog", "STOP REC", "Stop Sorvane recording", px_(QRect{94, 20, 86, 25}));
    btRaSettings_ = makeButton(gbLog_, "btRaSettings", "RealAudio Settings", "Set type of RealAudio compression",
                               px_(QRect{6, 50, 176, 25}));
    btDriveSelectLog_ = makeButton(gbLog_, "btDriveSelectLog", "Drive Space", nullptr, px_(QRect{184, 50, 98, 25}));
    cbLogEnabled_ = makeBox(gbLog_, "cbLogEnabled", "    Enabled", nullptr, px_(QRect{184, 20, 102, 25}));
    plLogDevice_ = makePanel(gbLog_, "plLogDevice", px_(QRect{6, 82, 276, 22}), px_(11));

    gbHiFi_ = new QGroupBox("HiFi Record", this);
    gbHiFi_->setObjectName("gbHiFi");
    gbHiFi_->setGeometry(px_(QRect(298, 2, 288, 112)));
    btStartRecHiFi_ = makeButton(gbHiFi_, "btStartRecHiFi", "START REC", "Start Sorvane recording", px_(QRect{6, 20, 86, 25}));
    btStopRecHiFi_ = makeButton(gbHiFi_, "btStopRecHiFi", "STOP REC", "Stop Sorvane recording", px_(QRect{94, 20, 86, 25}));
    btWaveSettings_ = makeButton(gbHiFi_, "btWaveSettings", "PCM Audio Settings", nullptr, px_(QRect{6, 50, 176, 25}));
    btDriveSelectHiFi_ = makeButton(gbHiFi_, "btDriveSelectHiFi", "Drive Space", nullptr, px_(QRect{184, 50, 98, 25}));
    cbHiFiEnabled_ = makeBox(gbHiFi_, "cbHiFiEnabled", "    Enabled", nullptr, px_(QRect{184, 20, 102, 25}));
    plHiFiDevice_ = makePanel(gbHiFi_, "plHiFiDevice", px_(QRect{6, 82, 276, 22}), px_(11));

    cbAutoStart_ = makeBox(this, "cbAutoStart", "Start With Windows", "Does Sorvane start when Windows starts?",
                           px_(QRect{8, 120, 206, 22}));
    cbFullScreen_ = makeBox(this, "cbFullScreen", "Full-Screen", "Does Sorvane cover the desktop & taskbar?",
                            px_(QRect{8, 142, 206, 22}));
    cbClockSync_ = makeBox(this, "cbClockSync", "Sync To Hardware Clock",
                           "Does Sorvane sync. the Windows clock to the hardware clock every hour?", px_(QRect{8, 164, 206, 22}));
    cbWindowsClose_ = makeBox(this, "cbWindowsClose", "UPS Closes Windows",
                              "If a UPS closes Sorvane, does Windows then close as well?", px_(QRect{8, 186, 206, 22}));
    btSetClock_ = makeButton(this, "btSetClock", "Clock", "Set system time & date", px_(QRect{218, 124, 78, 25}));
    btMixer_ = makeButton(this, "btMixer", "Mixer", "Set record & play levels", px_(QRect{218, 154, 78, 25}));
    rgLPT_ = new QGroupBox("LPT Port", this);
    rgLPT_->setObjectName("rgLPT");
    rgLPT_->setGeometry(px_(QRect(306, 118, 136, 58)));
    cbLPTPorts_ = new QComboBox(rgLPT_);
    cbLPTPorts_->setObjectName("cbLPTPorts");
    cbLPTPorts_->setGeometry(px_(QRect(10, 24, 116, 24)));
    btMinimise_ = makeButton(this, "btMinimise", "Minimise", "Minimise Sorvane to access Windows desktop",
                             px_(QRect{452, 124, 128, 25}));
    bitExit_ = makeButton(this, "bitExit", "Exit", nullptr, px_(QRect{452, 184, 128, 25}));

    // Tab walks each task's group row by row, then the boxes, the tools, the port and the window's buttons.
    QWidget* const order[] = {btStartRecLog_,  btStopRecLog_,  cbLogEnabled_,  btRaSettings_,   btDriveSelectLog_,
                              btStartRecHiFi_, btStopRecHiFi_, cbHiFiEnabled_, btWaveSettings_, btDriveSelectHiFi_,
                              cbAutoStart_,    cbFullScreen_,  cbClockSync_,   cbWindowsClose_, btSetClock_,
                              btMixer_,        cbLPTPorts_,    btMinimise_,    bitExit_};
    // Links neighbours pairwise, 18 calls for the 19 controls. A new control has to be put into
    // the array at its place, or Tab will reach it out of order.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(btStartRecLog_, &QPushButton::clicked, this, [this] { StartLogRecording(); });
    connect(btStopRecLog_, &QPushButton::clicked, this, [this] { runStop(TRecordingTask::Log); });
    connect(btStartRecHiFi_, &QPushButton::clicked, this, [this] { StartHiFiRecording(); });
    connect(btStopRecHiFi_, &QPushButton::clicked, this, [this] { runStop(TRecordingTask::HiFi); });
    connect(btRaSettings_, &QPushButton::clicked, this, [this] { raSettingsClicked(); });
    connect(btWaveSettings_, &QPushButton::clicked, this, [this] { waveSettingsClicked(); });
    connect(btDriveSelectLog_, &QPushButton::clicked, this, [this] { driveSelectClicked(TRecordingTask::Log); });
    connect(btDriveSelectHiFi_, &QPushButton::clicked, this, [this] { driveSelectClicked(TRecordingTask::HiFi); });
    // The boxes act on their toggle, whatever toggled it (mouse, keyboard or a shortcut).
    connect(cbLogEnabled_, &QCheckBox::toggled, this, [this](bool on) { enabledToggled(TRecordingTask::Log, on); });
    connect(cbHiFiEnabled_, &QCheckBox::toggled, this, [this](bool on) { enabledToggled(TRecordingTask::HiFi, on); });
    connect(cbAutoStart_, &QCheckBox::toggled, this, [this](bool on) { autoStartToggled(on); });
    connect(cbWindowsClose_, &QCheckBox::toggled, this, [this](bool on) { windowsCloseToggled(on); });
    // The sync is switched before the save, so the running program follows the box even if the
    // settings file cannot be written.
    connect(cbClockSync_, &QCheckBox::toggled, this, [this](bool on) {
        if (clockSync_)
            clockSync_->setEnabled(on);
        SaveSettings();
    });
    connect(cbFullScreen_, &QCheckBox::toggled, this, [this](bool on) { fullScreenToggled(on); });
    // activated comes from the operator's choice, not from setCurrentIndex, so filling the list in
    // LoadSettings does not count as a change.
    connect(cbLPTPorts_, &QComboBox::activated, this, [this](int index) { lptChanged(index); });
    connect(btMixer_, &QPushButton::clicked, this, [this] { toolClicked(TDesktopTool::Mixer); });
    connect(btSetClock_, &QPushButton::clicked, this, [this] { toolClicked(TDesktopTool::Clock); });
    connect(btMinimise_, &QPushButton::clicked, this, [this] { main_.MinimiseApplication(); });
    // Hides the Settings form and leaves the program running; hideEvent does the rest of the
    // closing.
    connect(bitExit_, &QPushButton::clicked, this, [this] { hide(); });
}

// Used for both selectors, so they open the same kind of form and beep the same way. Both services
// are optional: without a form factory openDriveDialog has to find another way, and without beeps
// no beeper is set.
void TSystemControl::prepareSelector(TKVRDriveSelect& selector) {
    if (s_.DriveSpaceForms)
        selector.SetFormFactory(s_.DriveSpaceForms);
    if (s_.Beeps)
        selector.SetBeeper([this](int hz, int ms) { s_.Beeps->AsyncBeepTone(hz, ms); });
}

void TSystemControl::showBox(const std::string& text, platform::NoticeIcon icon) {
    s_.Dialogs->showMessage(s_.ApplicationTitle, text, icon);
}

// For the places where the next step must not overtake the reader: before the program ends, or
// before the dialog or tool that the text is about. Elsewhere showBox is used, which lets the
// caller go on at once.
void TSystemControl::showBoxAndWait(const std::string& text, platform::NoticeIcon icon) {
    s_.Dialogs->showMessageAndWait(s_.ApplicationTitle, text, icon);
}

bool TSystemControl::ask(const std::string& text, platform::NoticeIcon icon) {
    return s_.Dialogs->askOkCancel(s_.ApplicationTitle, text, icon);
}

// Sets a box without running its toggled handler. The handlers save the file and may show boxes,
// so a plain setChecked while loading would write half-loaded settings, and one made inside a
// handler would enter that handler again.
void TSystemControl::setBoxChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

// Belongs before LoadSettings: that method reads hifiAvailable_, and its SaveSettings hands the
// Enabled boxes to the scheduler, which it skips while scheduler_ is null. A Log failure ends the
// program, while a HiFi failure just takes that task out of use.
void TSystemControl::InitRecorders() {
    try {
        logTask_->Initialise(main_.NotifyTarget());
        logInitialised_ = true;
    } catch (const std::exception& error) {
        showBoxAndWait(std::string(kLogInitFailedText) + "\"" + error.what() + "\"", platform::NoticeIcon::Error);
        // There is no return here, so if EndProgram comes back the rest still runs with
        // logInitialised_ false. The bit rate and the device name are then not asked for, and
        // syncControls keeps the Log start button off.
        main_.EndProgram(1);
    }
    logSelector_->SetUseMaxSpace(true);
    logSelector_->SetTaskPath("\\Logger\\Audio");
    logSelector_->SetTaskName(std::string(kLogTaskFolder.DriveSelectName));
    try {
        if (logInitialised_)
            logSelector_->SetKbPerSec(logTask_->KbPerSec());
    } catch (const std::exception& error) {
        if (s_.Log)
            s_.Log(std::string("Log bit rate: ") + error.what());
    }

    hifiTask_ = s_.MakeHiFiRecorder();
    hifiSelector_ = std::make_unique<TKVRDriveSelect>(&selectors_, *s_.Drives, *s_.Dialogs, s_.ProgramFile,
                                                      s_.ApplicationTitle);
    prepareSelector(*hifiSelector_);
    // Asked before Initialise, because the answer tells a build without the recorder from a
    // recorder that fails. The failure branch below needs that difference to decide about the box,
    // and then sets the flag to false in both cases.
    hifiAvailable_ = hifiTask_->Available();
    std::string hifiProblem;
    try {
        hifiTask_->Initialise(main_.NotifyTarget());
    } catch (const std::exception& error) {
        hifiProblem = error.what();
    }
    if (!hifiProblem.empty()) {
        // The HiFi task cannot record; the Log task starts as usual. A build without the HiFi
        // recorder says so in the task's device line; a failing recorder also shows its message,
        // in a box that waits for the event loop so the start-up goes on meanwhile.
        if (s_.Log)
            s_.Log("HiFi recorder: " + hifiProblem);
        if (hifiAvailable_) {
            QTimer::singleShot(0, this, [this, hifiProblem] { showBox(hifiProblem, platform::NoticeIcon::Error); });
        }
        hifiAvailable_ = false;
    }
    hifiSelector_->SetUseMaxSpace(false);
    hifiSelector_->SetTaskPath("\\Logger\\HiFiAudio");
    hifiSelector_->SetTaskName(std::string(kHiFiTaskFolder.DriveSelectName));
    // A recorder that cannot give its rate is no reason to stop the start-up: the failure goes to
    // the log and the selector keeps the rate it had. driveSelectClicked asks again before the
    // figures are shown.
    try {
        hifiSelector_->SetKbPerSec(hifiTask_->KbPerSec());
    } catch (const std::exception& error) {
        if (s_.Log)
            s_.Log(std::string("HiFi bit rate: ") + error.what());
    }

    // The hardware clock sync runs at each drive choice while its box is checked.
    std::function<void()> startClockSync;
    // Left empty when there is no working sync, so the scheduler gets an empty function to test
    // instead of a call through a null clockSync_.
    if (clockSync_ && clockSync_->Initialised())
        startClockSync = [this] { clockSync_->StartSync(); };
    // The form passes itself as one of the services, which is how the scheduler reaches
    // ShowTaskFormat, ProcessPendingMessages and SetHourglass. The clock box is read at the moment
    // of the question, so a later change of it counts without telling the scheduler.
    TRecordingScheduler::Services services{*s_.Clock, *s_.Locale, *s_.Drives, *s_.Dialogs, *this, *s_.Beeps,
                                           s_.ApplicationTitle, s_.Identity, &port_, &pins_, &portLock_,
                                           startClockSync, [this] { return cbClockSync_->isChecked(); },
                                           s_.Log,
                                           // The scheduler's boxes wait for the event loop, so neither
                                           // task's start or change waits for the other's box.
                                           [this](std::function<void()> call) {
                                               QTimer::singleShot(0, this, std::move(call));
                                           }};
    services.DriveAnswers = &driveAnswers_;
    scheduler_ = std::make_unique<TRecordingScheduler>(std::move(services), logTask_->Recorder(), *logSelector_,
                                                       hifiTask_->Recorder(), *hifiSelector_);
    if (s_.TimeChanges)
        scheduler_->ConnectTimeChanges(*s_.TimeChanges);
    if (!hifiAvailable_)
        cbHiFiEnabled_->setEnabled(false);
    plLogDevice_->setText(QString::fromStdString(logInitialised_ ? logTask_->DeviceName() : std::string()));
    // Shows the device, or else the reason why HiFi cannot record. If Available() said no but
    // Initialise threw nothing, the reason is empty and so is the line.
    plHiFiDevice_->setText(QString::fromStdString(hifiAvailable_ ? hifiTask_->DeviceName() : hifiProblem));
    // Started last, when the scheduler and both tasks that a tick uses exist.
    timer1_.start();
}

// Empty when nothing is missing. With both missing, the two sentences are joined by two spaces
// into one line.
std::string TSystemControl::MissingHardwareText() {
    std::string text;
    if (port_.lptNumPorts() == 0)
        text += "No parallel port (/dev/parport*): the LPT status output is off.";
    if (!clockSyncUnavailable_.empty())
        text += std::string(text.empty() ? "" : "  ") + "No hardware clock sync: " + clockSyncUnavailable_ + ".";
    return text;
}

// Fills the boxes silently, then corrects them to what this machine can do, and saves before the
// later checks. A false from SaveSettings means that the program is already ending, so the method
// returns at once and the start timers stay off.
void TSystemControl::LoadSettings() {
    const platform::IniFile settings(s_.SettingsPath);
    const TSystemSettings stored = TSystemSettings::Read(settings);
    setBoxChecked(cbLogEnabled_, stored.LogEnabled);
    setBoxChecked(cbHiFiEnabled_, stored.HiFiEnabled && hifiAvailable_);
    setBoxChecked(cbWindowsClose_, stored.UpsClosesWindows);
    setBoxChecked(cbFullScreen_, stored.FullScreen);
    // Without a hardware clock the box shows unticked (it cannot be ticked), while the file keeps
    // the operator's choice for a machine that has one.
    if (!clockSyncUnavailable_.empty())
        storedClockSync_ = stored.ClockSync;
    setBoxChecked(cbClockSync_, stored.ClockSync && clockSyncUnavailable_.empty());
    if (clockSync_)
        clockSync_->setEnabled(cbClockSync_->isChecked());

    // pins_ holds the choice of port; the list is just a view of it. The choice is therefore
    // loaded first, and both the items and the current index are then taken from pins_.
    pins_.loadChoice(stored.LptNumber);
    {
        const QSignalBlocker quiet(cbLPTPorts_);
        cbLPTPorts_->clear();
        for (const std::string& item : pins_.portItems())
            cbLPTPorts_->addItem(QString::fromStdString(item));
        cbLPTPorts_->setCurrentIndex(pins_.selectedIndex());
    }

    const int devices = TKVRAudioRec::CountSuitableDevices(*s_.InputDevices);
    if (devices == 0) {
        showBox(kNoRecordingDevicesText, platform::NoticeIcon::Error);
        // Remembers the operator's two choices before the boxes are cleared. With both ticked and
        // no device found, the boxes and the scheduler get off and off, while CurrentSettings
        // still writes on and on, so a device plugged in before the next start finds the old
        // choice.
        storedEnabled_ = std::make_pair(cbLogEnabled_->isChecked(), cbHiFiEnabled_->isChecked());
        setBoxChecked(cbLogEnabled_, false);
        setBoxChecked(cbHiFiEnabled_, false);
    } else if (devices == 1 && cbLogEnabled_->isChecked() && cbHiFiEnabled_->isChecked()) {
        // With one device and both tasks ticked, Log keeps it. Unlike the case above nothing is
        // remembered, so the save below writes HiFi as off.
        setBoxChecked(cbHiFiEnabled_, false);
    }
    if (!SaveSettings())
        return;

    // A stored choice that this session cannot carry out is cleared and saved again, so the file
    // agrees with the box.
    if (cbWindowsClose_->isChecked() && !s_.PowerOff->canPowerOff()) {
        setBoxChecked(cbWindowsClose_, false);
        if (!SaveSettings())
            return;
    }
    // This box mirrors the autostart entry itself and has no value in the settings file. Without
    // an autostart service it shows unticked.
    setBoxChecked(cbAutoStart_, s_.Autostart && s_.Autostart->isEnabled());
    syncControls();
    main_.LayoutPlayButtons();

    if (s_.OutputDevices->count() == 0) {
        showBoxAndWait(kNoPlaybackDevicesText, platform::NoticeIcon::Error);
        // The end is put off by 100 ms so that this method and its caller can return first.
        // EnableStartTimers is skipped, so the start-up does not go on in the meantime.
        QTimer::singleShot(100, this, [this] {
            main_.EndProgram(1);
        });
        return;
    }
    main_.EnableStartTimers();
}

// Collects what the file should hold, which can differ from what the boxes show: storedClockSync_
// and storedEnabled_ take precedence while they are set, so a missing clock or device does not
// wipe the operator's choice.
TSystemSettings TSystemControl::CurrentSettings() const {
    TSystemSettings settings;
    settings.LogEnabled = cbLogEnabled_->isChecked();
    settings.HiFiEnabled = cbHiFiEnabled_->isChecked();
    settings.UpsClosesWindows = cbWindowsClose_->isChecked();
    settings.FullScreen = cbFullScreen_->isChecked();
    settings.ClockSync = storedClockSync_.value_or(cbClockSync_->isChecked());
    // With no port selected the index may be negative; -1 is written as 0.
    settings.LptNumber = std::max(pins_.selectedIndex(), 0);
    if (storedEnabled_) {
        settings.LogEnabled = storedEnabled_->first;
        settings.HiFiEnabled = storedEnabled_->second;
    }
    return settings;
}

bool TSystemControl::FullScreenChecked() const { return cbFullScreen_->isChecked(); }

// Returns false when the program is ending, either from an earlier failure or from this one.
// Callers must then return without touching the scheduler or the main window further. The ending_
// test also keeps a handler that runs during the final event processing from saving a second time.
bool TSystemControl::SaveSettings() {
    if (ending_)
        return false;
    if (scheduler_) {
        // The scheduler gets what the boxes show, not what CurrentSettings writes. Without devices
        // it is thus told off, even though the file keeps the remembered on.
        scheduler_->SetLogEnabled(cbLogEnabled_->isChecked());
        scheduler_->SetHiFiEnabled(cbHiFiEnabled_->isChecked());
    }
    platform::IniFile settings(s_.SettingsPath);
    const auto error = CurrentSettings().Write(settings);
    if (!error)
        return true;
    endAfterFailedSave(*error);
    return false;
}

void TSystemControl::endAfterFailedSave(const std::string& error) {
    // Set before processEvents, since that call may deliver a waiting click or tick. With the flag
    // up, StartLogRecording, StartHiFiRecording, SaveSettings and the timer refuse to act.
    ending_ = true;
    timer1_.stop();
    QCoreApplication::processEvents();
    // Both tasks are stopped first, so the WAV sizes are written and the last Log file is stamped
    // whether or not anyone comes to the box; the program ends when it is closed.
    if (scheduler_) {
        for (TRecordingTask task : {TRecordingTask::HiFi, TRecordingTask::Log}) {
            // The try is inside the loop, so a HiFi stop that throws does not keep the Log task
            // from being stopped.
            try {
                task == TRecordingTask::HiFi ? scheduler_->StopHiFiRecording() : scheduler_->StopLogRecording();
            } catch (const std::exception& stopError) {
                if (s_.Log)
                    s_.Log(std::string("Stopping after a failed settings write: ") + stopError.what());
            }
        }
    }
    showBoxAndWait(CannotAlterSettingsText(s_.SettingsPath, error), platform::NoticeIcon::Error);
    main_.EndProgram(1);
}

// Combines the scheduler's view of a task with whether its recorder works: a task that the
// scheduler would let start still has its button off if Initialise failed. To be called after a
// change of state; the timer calls it too, which picks up scheduled starts and stops.
void TSystemControl::syncControls() {
    if (!scheduler_) {
        for (QPushButton* b : {btStartRecLog_, btStopRecLog_, btStartRecHiFi_, btStopRecHiFi_})
            b->setEnabled(false);
        return;
    }
    const TRecordingTaskState& log = scheduler_->Log();
    const TRecordingTaskState& hifi = scheduler_->HiFi();
    btStartRecLog_->setEnabled(log.StartButtonEnabled && logInitialised_);
    btStopRecLog_->setEnabled(log.StopButtonEnabled);
    cbLogEnabled_->setEnabled(log.EnabledBoxEnabled && logInitialised_);
    btStartRecHiFi_->setEnabled(hifi.StartButtonEnabled && hifiAvailable_);
    btStopRecHiFi_->setEnabled(hifi.StopButtonEnabled);
    cbHiFiEnabled_->setEnabled(hifi.EnabledBoxEnabled && hifiAvailable_);
}

// Goes through the scheduler, so a start by hand updates the same task state as a scheduled one.
// Without a scheduler, or while the program is ending, it does nothing.
void TSystemControl::StartLogRecording() {
    if (!scheduler_ || ending_)
        return;
    scheduler_->StartLogRecording();
    syncControls();
}

void TSystemControl::StartHiFiRecording() {
    if (!scheduler_ || ending_)
        return;
    scheduler_->StartHiFiRecording();
    syncControls();
}

// Unlike a start, a stop is not refused while ending_ is set. An exception from the recorder
// passes to the caller and skips syncControls, so whoever catches it has to bring the buttons up
// to date.
void TSystemControl::StopLogRecording() {
    if (!scheduler_)
        return;
    scheduler_->StopLogRecording();
    syncControls();
}

void TSystemControl::StopHiFiRecording() {
    if (!scheduler_)
        return;
    scheduler_->StopHiFiRecording();
    syncControls();
}

// Either task may still be null, HiFi until InitRecorders has made it, so both are tested.
void TSystemControl::FinishGivenUpFiles() {
    for (ITaskRecorder* task : {logTask_.get(), hifiTask_.get()})
        if (task)
            task->FinishGivenUpFiles();
}

// The stop buttons' way in. An exception must not leave a Qt slot, so it ends here as a box, and
// the buttons are refreshed because the failed stop did not get that far.
void TSystemControl::runStop(TRecordingTask task) {
    try {
        task == TRecordingTask::Log ? StopLogRecording() : StopHiFiRecording();
    } catch (const std::exception& error) {
        syncControls();
        showBox(error.what(), platform::NoticeIcon::Error);
    }
}

void TSystemControl::SetStartupScan(bool on) {
    if (scheduler_)
        scheduler_->SetStartupScan(on);
}

// The given format is used for Log alone. For HiFi the recorder is asked for its own text, and the
// call does nothing while that task is absent or out of use. Both refresh the device line, since
// the device may have changed with the format.
void TSystemControl::ShowTaskFormat(TRecordingTask task, const std::string& format) {
    if (task == TRecordingTask::Log) {
        main_.ShowTaskFormat(task, format);
        plLogDevice_->setText(QString::fromStdString(logTask_->DeviceName()));
    } else if (hifiTask_ && hifiAvailable_) {
        main_.ShowTaskFormat(task, hifiTask_->FormatText());
        plHiFiDevice_->setText(QString::fromStdString(hifiTask_->DeviceName()));
    }
}

// Clicks and timer ticks may be handled inside this call, so a caller must expect the form's state
// to have changed when it returns. pumpMessages_ turns this off.
void TSystemControl::ProcessPendingMessages() {
    if (pumpMessages_)
        QCoreApplication::processEvents();
}

// Qt keeps override cursors on a stack, so each true needs its own false; a missing one leaves the
// wait cursor on.
void TSystemControl::SetHourglass(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TSystemControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed anew at each show, because the position is in scaled units, and raised above its
    // siblings in the parent.
    move(px_(QPoint(24, 154)));
    raise();
}

void TSystemControl::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only its own hide closes the Settings window; the main window's minimise or the re-creation
    // of its native window when the screen mode changes hide it with its parent and show it again.
    if (event->spontaneous() || !isHidden())
        return;
    if (logSelector_)
        logSelector_->CloseDialog();
    // The play panel comes back when Settings closes, unless the browser is in its place.
    if (!main_.BrowserVisible())
        main_.ShowPlayPanel();
}

// Acts while the form is on screen and the scheduler exists; a toggle at another time changes
// neither the file nor the status text.
void TSystemControl::enabledToggled(TRecordingTask task, bool checked) {
    if (!isVisible() || !scheduler_)
        return;
    QCheckBox* box = task == TRecordingTask::Log ? cbLogEnabled_ : cbHiFiEnabled_;
    // The operator has now chosen for himself, so the choice remembered from a start without
    // devices no longer overrides the boxes in CurrentSettings.
    storedEnabled_.reset();
    if (TKVRAudioRec::CountSuitableDevices(*s_.InputDevices) == 0 && checked) {
        showBox(kNoDevicesOnEnableText, platform::NoticeIcon::Error);
        box->setEnabled(false);
        return;
    }
    // A warning and no refusal: the choice is still saved below. The HiFi task is tested first
    // because its device is asked for.
    if (cbLogEnabled_->isChecked() && cbHiFiEnabled_->isChecked() && hifiTask_ &&
        logTask_->DeviceID() == hifiTask_->DeviceID())
        showBox(kSameDeviceText, platform::NoticeIcon::Warning);
    if (!SaveSettings())
        return;
    // The status changes after the save has worked. Unticking Log gives kLogDisabledText,
    // unticking HiFi its own text, and ticking either gives kNotRecordingText.
    TRecordingTaskState& state = task == TRecordingTask::Log ? scheduler_->Log() : scheduler_->HiFi();
    state.StatusText = checked ? kNotRecordingText : (task == TRecordingTask::Log ? kLogDisabledText : kHiFiDisabledText);
    state.StatusMessage = state.StatusText;
    syncControls();
}

// Tries the ways of showing the dialog in order: the opener supplied with the services, then the
// selector's own form if a factory exists, and else a notice that there is none. An exception from
// the selector's form becomes a box, so callers need not expect one from there.
void TSystemControl::openDriveDialog(TKVRDriveSelect& selector, bool mustApply) {
    selector.SetMustApply(mustApply);
    if (s_.ShowDriveSpaceDialog) {
        s_.ShowDriveSpaceDialog(selector, mustApply);
    } else if (s_.DriveSpaceForms) {
        try {
            selector.ShowDialog(mustApply);
        } catch (const std::exception& error) {
            showBox(error.what(), platform::NoticeIcon::Error);
        }
    } else {
        showBox(kDialogNotAvailableText, platform::NoticeIcon::Information);
    }
}

// While Log records, the dialog opens just for viewing, and that only after OK. Otherwise a new
// rate is passed to the selector before its dialog opens, so the allocations are worked out with
// the new figure.
void TSystemControl::raSettingsClicked() {
    if (!scheduler_)
        return;
    try {
        if (scheduler_->Log().Recording) {
            if (ask("Std Log is recording.\rYou will be able to view audio settings,\rbut you must stop recording to "
                    "alter them.",
                    platform::NoticeIcon::Warning))
                logTask_->Recorder().ShowSettingsDialog(false);
            return;
        }
        // This is the rate the drive allocations were last worked out with, not one read from the
        // recorder, so the comparison below shows whether those allocations are out of date.
        const double before = logSelector_->KbPerSec();
        logTask_->Recorder().ShowSettingsDialog(true);
        const double after = logTask_->KbPerSec();
        logSelector_->SetKbPerSec(after);
        main_.ShowTaskFormat(TRecordingTask::Log, logTask_->FormatText());
        plLogDevice_->setText(QString::fromStdString(logTask_->DeviceName()));
        // Whole kilobytes are compared: 16.1 to 16.9 counts as unchanged, while 15.9 to 16.1
        // counts as a change and opens the drive dialog, this time with mustApply set.
        if (std::trunc(before) != std::trunc(after)) {
            showBoxAndWait(kAlteredFileSizesText, platform::NoticeIcon::Information);
            logSelector_->SetAllowChanges(true);
            openDriveDialog(*logSelector_, true);
        }
    } catch (const std::exception& error) {
        showBox(error.what(), platform::NoticeIcon::Error);
    }
}

// HiFi offers no view while recording: it says so and returns. The rest follows raSettingsClicked,
// except that the old rate is read from the recorder before its dialog opens.
void TSystemControl::waveSettingsClicked() {
    if (!scheduler_ || !hifiTask_)
        return;
    try {
        if (scheduler_->HiFi().Recording) {
            showBox("HiFi Log is recording.\rYou must stop recording to alter these audio settings.",
                    platform::NoticeIcon::Warning);
            return;
        }
        const double before = hifiTask_->KbPerSec();
        hifiTask_->Recorder().ShowSettingsDialog(true);
        const double after = hifiTask_->KbPerSec();
        hifiSelector_->SetKbPerSec(after);
        main_.ShowTaskFormat(TRecordingTask::HiFi, hifiTask_->FormatText());
        plHiFiDevice_->setText(QString::fromStdString(hifiTask_->DeviceName()));
        if (std::trunc(before) != std::trunc(after)) {
            showBoxAndWait(kAlteredFileSizesText, platform::NoticeIcon::Information);
            hifiSelector_->SetAllowChanges(true);
            openDriveDialog(*hifiSelector_, true);
        }
    } catch (const std::exception& error) {
        showBox(error.what(), platform::NoticeIcon::Error);
    }
}

void TSystemControl::driveSelectClicked(TRecordingTask task) {
    if (!scheduler_)
        return;
    // Both selectors and recorders are dereferenced here. The scheduler_ test above covers them,
    // since InitRecorders makes the scheduler after the other four.
    const bool isLog = task == TRecordingTask::Log;
    TKVRDriveSelect& selector = isLog ? *logSelector_ : *hifiSelector_;
    TKVRDriveSelect& other = isLog ? *hifiSelector_ : *logSelector_;
    ITaskRecorder& recorder = isLog ? *logTask_ : *hifiTask_;
    const TRecordingTaskState& state = isLog ? scheduler_->Log() : scheduler_->HiFi();
    if (state.Recording) {
        const std::string question = std::string(isLog ? "Std Log" : "HiFi Log") +
                                     " is recording.\r\rYou will only be able to view\rdrive space allocations.\r\r"
                                     "Stop recording if you want to make any changes.";
        if (!ask(question, platform::NoticeIcon::Warning))
            return;
        selector.SetAllowChanges(false);
    } else {
        selector.SetAllowChanges(true);
    }
    // If the recorder throws, the dialog still opens with the rate that the selector had before.
    try {
        // Both tasks refresh the bit rate from their recorder before the figures are shown.
        selector.SetKbPerSec(recorder.KbPerSec());
    } catch (const std::exception& error) {
        if (s_.Log)
            s_.Log(std::string("Drive space: ") + error.what());
    }
    selector.SetIntervalMins(60);
    // The caution is about the other task. As long as the values from InitRecorders stand, Log at
    // maximum space and HiFi not, it appears for the HiFi button and not for the Log one.
    if (other.UseMaxSpace()) {
        showBoxAndWait(isLog ? "CAUTION - HiFi Recording is set to use maximum available space.\r\rAny allocations you make "
                        "here for Log may have problems.\rSuggest that you change HiFi Drive Space to 'Above "
                        "Settings'\rand reduce its allocations to allow space for Log Recording."
                      : "CAUTION - Log Recording is set to use maximum available space.\r\rAny allocations you make "
                        "here for HiFi may have problems.\rSuggest that you change Log Drive Space to 'Above "
                        "Settings'\rand reduce its allocations to allow space for HiFi Recording.",
                platform::NoticeIcon::Warning);
    }
    openDriveDialog(selector, false);
    scheduler_->ShowAllocationWarning(selector);
}

void TSystemControl::toolClicked(TDesktopTool tool) {
    // The file is read at each click, so a changed tool command counts without a restart. If no
    // command is found, problem holds the text for the box.
    const platform::IniFile settings(s_.SettingsPath);
    std::string problem;
    const auto command = ResolveToolCommand(tool, settings, s_.ToolSearchPath, &problem);
    if (!command) {
        showBox(problem, platform::NoticeIcon::Warning);
        return;
    }
    // The main window stays disabled until RunAndWait returns. A return added between these two
    // calls would leave the operator with a window that takes no input.
    main_.SetMainEnabled(false);
    if (tool == TDesktopTool::Mixer)
        showBoxAndWait(kMixerHintText, platform::NoticeIcon::None);
    RunAndWait(*command, this, *s_.Dialogs, s_.ApplicationTitle);
    main_.SetMainEnabled(true);
}

void TSystemControl::autoStartToggled(bool checked) {
    if (!s_.Autostart)
        return;
    const bool done = checked ? s_.Autostart->enable(s_.ProgramFile) : s_.Autostart->disable();
    if (!done) {
        showBox(std::string("The autostart entry ") + s_.Autostart->filePath() + " could not be " +
                    (checked ? "written." : "removed."),
                platform::NoticeIcon::Error);
        // Shows what is really there instead of just undoing the click: a removal that failed
        // leaves the entry in place, so the box goes back to ticked.
        setBoxChecked(cbAutoStart_, s_.Autostart->isEnabled());
    }
}

void TSystemControl::windowsCloseToggled(bool checked) {
    // Just ticking needs the right to power off; unticking passes without a question. A refusal
    // resets the box silently, so this handler is not entered again.
    if (checked && !s_.PowerOff->canPowerOff()) {
        showBox(kNoShutdownPrivilegeText, platform::NoticeIcon::Error);
        setBoxChecked(cbWindowsClose_, false);
    }
    if (!SaveSettings())
        return;
    // After a refused tick checked is true and the box false, so the method stops before the
    // second key is written.
    if (cbWindowsClose_->isChecked() != checked)
        return; // refused: the box is as it was
    // The operator changed the box: the companion's key follows it (at no other time is it written).
    platform::IniFile settings(s_.SettingsPath);
    if (!writeUpsChoiceOfOperator(settings, checked))
        endAfterFailedSave(std::string("The setting ") + kShutdownModeSection + " / " + kCloseWindowsKey +
                           " could not be written to " + s_.SettingsPath + ".");
}

void TSystemControl::fullScreenToggled(bool checked) {
    // The mode changes before the save, so the screen follows the box even when the file cannot be
    // written. The hint comes last and for full screen alone.
    main_.ApplyScreenMode();
    if (!SaveSettings())
        return;
    if (checked)
        showBox(kFullScreenHintText, platform::NoticeIcon::None);
}

void TSystemControl::lptChanged(int index) {
    // Must come before the save: CurrentSettings takes the port number from pins_, not from the
    // list, and would otherwise write the old one.
    pins_.choosePort(index);
    SaveSettings();
}

} // namespace sorvane
