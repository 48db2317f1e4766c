#include "logger/ui/LogMainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include "logger/ui/KVRAbout.h"
#include "logger/ui/KVRGauge.h"
#include "logger/ui/OperatorDialogs.h"
#include "platform/messages/WindowMessages.h"
#include "playback/KVRRealAudioG2Play.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

namespace sorvane {

namespace {

constexpr const char* kScaleCaption = "  21  18   15   12   9     6    3     0";

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* label = new QLabel(text, parent);
    if (name)
        label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(place);
    return label;
}

// The main window's task stopper: the Settings window's scheduler once it exists.
class SchedulerStopper final : public IRecordingTaskStopper {
public:
    explicit SchedulerStopper(TSystemControl*& control) : control_(control) {}
    void StopHiFiRecording() override {
        if (control_)
            control_->StopHiFiRecording();
    }
    void StopLogRecording() override {
        if (control_)
            control_->StopLogRecording();
    }

private:
    TSystemControl*& control_;
};

} // namespace

TSorvaneMain::TSorvaneMain(TSorvaneServices& services, QWidget* parent) : QMainWindow(parent), s_(services) {
    setObjectName("SorvaneMain");
    target_ = std::make_unique<platform::QtMessageTarget>(this);
    buildWindow();

    aboutBox_ = std::make_unique<TKVRAbout>(s_.ProgramFile, s_.ApplicationTitle, this);
    stopper_ = std::make_unique<SchedulerStopper>(systemControl_);
    shutdown_ = std::make_unique<TProgramShutdown>(*stopper_, static_cast<IShutdownHost&>(*this), *s_.PowerOff, s_.Log);
    shutdown_->SetOnBegin([this] {
        stopAllTimers();
        // No click or key reaches a control while the tasks stop: nothing the operator does can
        // open a box that the stop's own message handling would then wait on.
        setEnabled(false);
    });

    plOnScreen_->setText(QString::fromStdString(s_.Identity.OnScreen));
    setWindowTitle(QString::fromStdString(s_.ApplicationTitle + "  -  " + s_.Identity.OnScreen));

    s_.Port->openDriver();

    auto tell = [this](const std::string& text) {
        s_.Dialogs->showMessage(s_.ApplicationTitle, text, platform::NoticeIcon::Information);
    };
    // The placeholder until the start-up step makes the playback windows (they need the recorders).
    playback_ = MakePlaceholderPlaybackPanels(playArea_, [this] { ShowAbout(); }, tell);
    systemControl_ = new TSystemControl(s_, *this, *s_.Port, portLock_, playArea_);
    // What this machine lacks for the status port and the clock sync, said plainly.
    if (const std::string missing = systemControl_->MissingHardwareText(); !missing.empty()) {
        lbVicHW_->setText(QString::fromStdString(missing));
        lbVicHW_->show();
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);

    for (QTimer* timer : {&waveAssessTimer_, &versionDispTimer_, &startTimer_})
        timer->setSingleShot(true);
    waveAssessTimer_.setObjectName("WaveAssessTimer");
    versionDispTimer_.setObjectName("VersionDispTimer");
    startTimer_.setObjectName("StartTimer");
    tenthTimer_.setObjectName("TenthTimer");
    recordPanelTimer_.setObjectName("RecordPanelTimer");
    waveAssessTimer_.setInterval(500);
    versionDispTimer_.setInterval(500);
    startTimer_.setInterval(7000);
    tenthTimer_.setInterval(100);
    recordPanelTimer_.setInterval(500);
    recordPanelTimer_.setSingleShot(true);
    connect(&waveAssessTimer_, &QTimer::timeout, this, [this] { WaveAssessTimerTimer(); });
    connect(&versionDispTimer_, &QTimer::timeout, this, [this] { VersionDispTimerTimer(); });
    connect(&startTimer_, &QTimer::timeout, this, [this] { StartTimerTimer(); });
    connect(&tenthTimer_, &QTimer::timeout, this, [this] { TenthTimerTimer(); });
    connect(&recordPanelTimer_, &QTimer::timeout, this, [this] { RecordPanelTimerTimer(); });

    // A file ID that cannot name recordings in every task folder ends the program.
    if (const auto problem = StartupFileIDProblem(s_.Identity.FileID, *s_.Locale, *s_.Drives)) {
        s_.Dialogs->showMessageAndWait(s_.ApplicationTitle, BadFileIDMessage(s_.Identity.FileID, *problem),
                                       platform::NoticeIcon::Error);
        endProgram(1);
        return;
    }
    waveAssessTimer_.start();
}

TSorvaneMain::~TSorvaneMain() {
    stopAllTimers();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (aboutBox_)
        aboutBox_->CloseAbout();
    delete systemControl_;
    systemControl_ = nullptr;
    playback_.reset();
    s_.Port->closeDriver();
}

void TSorvaneMain::buildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    central->setFixedSize(641, 469);
    setCentralWidget(central);
    plMain_ = new QWidget(central);
    plMain_->setObjectName("plMain");
    plMain_->setGeometry(0, 0, 640, 480);
    plMain_->setAutoFillBackground(true);

    // Status area.
    auto* status = new QWidget(plMain_);
    status->setObjectName("plStatus");
    status->setGeometry(0, 0, 640, 150);
    QFont captionFont = font();
    captionFont.setBold(true);
    captionFont.setPixelSize(16);
    auto* logCaption = makeLabel(status, "lbLog", "LOG", {16, 12, 60, 26});
    auto* hifiCaption = makeLabel(status, "lbHiFi", "HIFI", {16, 42, 60, 26});
    logCaption->setFont(captionFont);
    hifiCaption->setFont(captionFont);
    QFont statusFont = captionFont;
    statusFont.setPixelSize(14);
    plLogMsg_ = makeLabel(status, "plLogMsg", {}, {80, 12, 330, 26});
    plHiFiMsg_ = makeLabel(status, "plHiFiMsg", {}, {80, 42, 330, 26});
    for (QLabel* line : {plLogMsg_, plHiFiMsg_}) {
        line->setFont(statusFont);
        line->setStyleSheet("color: #FF0000;");
        line->setFrameShape(QFrame::Panel);
        line->setFrameShadow(QFrame::Sunken);
    }
    plOnScreen_ = makeLabel(status, "plOnScreen", {}, {16, 76, 400, 40});
    QFont bigFont = captionFont;
    bigFont.setPixelSize(26);
    plOnScreen_->setFont(bigFont);
    plTaskAllocWarn_ = makeLabel(status, "plTaskAllocWarn", {}, {16, 120, 400, 24});
    plTaskAllocWarn_->setAutoFillBackground(true);
    plTaskAllocWarn_->hide();
    panel4_ = makeLabel(status, "Panel4", {}, {430, 12, 194, 26});
    panel5_ = makeLabel(status, "Panel5", {}, {430, 42, 194, 26});
    for (QLabel* panel : {panel4_, panel5_}) {
        panel->setAlignment(Qt::AlignCenter);
        panel->setFont(statusFont);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
    }
    auto* logo = makeLabel(status, "imLogo", "Sorvane", {430, 76, 194, 50});
    logo->setFont(bigFont);
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet("color: #204080;");

    // Play area: where the Settings window, the play panel and the browser appear.
    playArea_ = new QWidget(plMain_);
    playArea_->setObjectName("plPlayArea");
    playArea_->setGeometry(0, 0, 640, 380);
    playArea_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    playArea_->lower();
    lbVicHW_ = makeLabel(playArea_, "lbVicHW", {}, {24, 350, 600, 20});
    lbVicHW_->hide();
    btSystemControl_ = new QPushButton("Settings", playArea_);
    btSystemControl_->setObjectName("btSystemControl");
    btSystemControl_->setGeometry(24, 160, 100, 30);
    btSystemControl_->hide();
    connect(btSystemControl_, &QPushButton::clicked, this, [this] { btSystemControlClick(); });

    // Meter panel: Log, HiFi and playback, left and right.
    auto* meters = new QWidget(plMain_);
    plMeters_ = meters;
    meters->setObjectName("plMeters");
    meters->setGeometry(0, 380, 640, 89);
    meters->setAutoFillBackground(true);
    const char* captions[] = {"LOG RECORD", "HIFI RECORD", "PLAYBACK"};
    const char* formatNames[] = {"lbRaFlavour", "lbPCMFormat", "lbPlayFormat"};
    const int gaugeNumbers[3][2] = {{1, 2}, {5, 6}, {3, 4}};
    const int attacks[] = {2, 8, 2};
    const int releases[] = {3, 5, 3};
    QFont small = font();
    small.setPixelSize(9);
    for (int group = 0; group < 3; ++group) {
        const int left = 4 + group * 212;
        makeLabel(meters, nullptr, kScaleCaption, {left + 36, 0, 170, 12})->setFont(small);
        makeLabel(meters, nullptr, "dB", {left + 4, 0, 30, 12})->setFont(small);
        for (int side = 0; side < 2; ++side) {
            makeLabel(meters, nullptr, side == 0 ? "Left" : "Right", {left + 4, 14 + side * 14, 32, 12})->setFont(small);
            auto* gauge = new TKVRGauge(meters);
            gauge->setObjectName(QString("KVRGauge%1").arg(gaugeNumbers[group][side]));
            gauge->setGeometry(left + 40, 14 + side * 14, 157, 10);
            gauge->SetKind(TGaugeKind::gkHorizontalBar);
            gauge->SetAttack(attacks[group]);
            gauge->SetRelease(releases[group]);
            gauges_[static_cast<std::size_t>(gaugeNumbers[group][side] - 1)] = gauge;
        }
        auto* captionPanel = new QWidget(meters);
        captionPanel->setObjectName(QString("plCaption%1").arg(group + 1));
        captionPanel->setGeometry(left, 44, 204, 42);
        auto* caption = makeLabel(captionPanel, nullptr, captions[group], {0, 0, 204, 18});
        caption->setAlignment(Qt::AlignCenter);
        caption->setFont(captionFont);
        auto* format = makeLabel(captionPanel, formatNames[group], {}, {0, 20, 204, 18});
        format->setAlignment(Qt::AlignCenter);
        QFont formatFont = font();
        formatFont.setPixelSize(10);
        format->setFont(formatFont);
        if (group == 0)
            lbRaFlavour_ = format;
        else if (group == 1)
            lbPCMFormat_ = format;
        else
            lbPlayFormat_ = format;
    }
    makeLabel(plMain_, "plTrademark", QString::fromUtf8("\u00AE"), {620, 126, 16, 16});

    editMenu_ = menuBar()->addMenu("Edit");
    editMenu_->setObjectName("miEdit");
    QAction* settings = editMenu_->addAction("Settings");
    settings->setObjectName("miSettings");
    connect(settings, &QAction::triggered, this, [this] {
        playback_->HidePlayPanel();
        if (playback_->BrowserVisible())
            playback_->CloseBrowser();
        btSystemControlClick();
    });
    helpMenu_ = menuBar()->addMenu("Help");
    helpMenu_->setObjectName("miHelp");
    QAction* about = helpMenu_->addAction("About");
    about->setObjectName("miAbout");
    connect(about, &QAction::triggered, this, [this] { ShowAbout(); });

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    lbPlayFormat_->clear();
}

platform::IMessageTarget* TSorvaneMain::NotifyTarget() { return target_.get(); }

void TSorvaneMain::endProgram(int code) {
    if (ended_)
        return;
    ended_ = true;
    stopAllTimers();
    if (s_.EndProgram)
        s_.EndProgram(code);
}

void TSorvaneMain::stopAllTimers() {
    for (QTimer* timer : {&waveAssessTimer_, &versionDispTimer_, &startTimer_, &tenthTimer_, &recordPanelTimer_})
        timer->stop();
    if (systemControl_)
        systemControl_->Timer1().stop();
}

void TSorvaneMain::WaveAssessTimerTimer() {
    waveAssessTimer_.stop();
    if (ended_)
        return;
    systemControl_->InitRecorders();
    if (s_.MakePlaybackPanels && !ended_)
        makePlaybackPanels();
    if (!playback_->InitPlayerEngine())
        return; // the browser has shown why and asked the program to end
    if (s_.Log)
        s_.Log("recorders initialised; reading the settings");
    // The player engine comes with the playback browser; the play panel stands in until then.
    systemControl_->LoadSettings();
}

void TSorvaneMain::makePlaybackPanels() {
    TPlaybackHost host;
    host.MainWindow = this;
    host.MainPanel = plMain_;
    host.PlayArea = playArea_;
    host.LevelDest = target_.get();
    if (auto* scheduler = systemControl_->Scheduler())
        host.BeingWritten = &scheduler->FilesBeingWritten();
    host.ShowAbout = [this](QPoint topLeft) {
        aboutBox_->AboutLeft = topLeft.x();
        aboutBox_->AboutTop = topLeft.y();
        aboutBox_->ShowAbout();
    };
    host.RepaintMeters = [this] { plMeters_->repaint(); };
    host.ZeroPlayGauge = [this] {
        Gauge(3).SetProgress(0);
        Gauge(4).SetProgress(0);
    };
    host.SetPlayFormat = [this](const std::string& text) { lbPlayFormat_->setText(QString::fromStdString(text)); };
    host.LogRecording = [this] {
        auto* scheduler = systemControl_->Scheduler();
        return scheduler && scheduler->Log().Recording;
    };
    host.HiFiRecording = [this] {
        auto* scheduler = systemControl_->Scheduler();
        return scheduler && scheduler->HiFi().Recording;
    };
    auto restart = [this](TRecordingTask task) {
        auto* scheduler = systemControl_->Scheduler();
        if (!scheduler)
            return;
        try {
            task == TRecordingTask::Log ? scheduler->RestartLogFile() : scheduler->RestartHiFiFile();
        } catch (const std::exception& error) {
            s_.Dialogs->showMessage(s_.ApplicationTitle, error.what(), platform::NoticeIcon::Warning);
        }
    };
    host.RestartLogFile = [restart] { restart(TRecordingTask::Log); };
    host.RestartHiFiFile = [restart] { restart(TRecordingTask::HiFi); };
    host.TerminateApplication = [this] { endProgram(1); };
    playback_ = s_.MakePlaybackPanels(host);
}

void TSorvaneMain::EnableStartTimers() {
    if (ended_)
        return;
    versionDispTimer_.start();
    startTimer_.start();
}

void TSorvaneMain::VersionDispTimerTimer() {
    versionDispTimer_.stop();
    aboutBox_->SetInitMsg("Initialising...");
    const QPoint origin = plMain_->mapToGlobal(QPoint(0, 0));
    aboutBox_->AboutLeft = origin.x() + 17;
    aboutBox_->AboutTop = origin.y() + 167;
    aboutBox_->ShowAbout();
}

void TSorvaneMain::StartTimerTimer() {
    startTimer_.stop();
    if (ended_ || shutdown_->InProgress())
        return;
    aboutBox_->CloseAbout();
    if (auto* scheduler = systemControl_->Scheduler())
        scheduler->Log().StatusText = kLogNotRecordingText;
    recordPanelTimer_.start();
    tenthTimer_.start();
    playback_->ShowPlayPanel();
    if (isMaximized())
        btSystemControl_->show();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (s_.Log)
        s_.Log("start-up done; the enabled tasks start recording");
    systemControl_->SetStartupScan(true);
    systemControl_->StartLogRecording();
    if (!ended_ && !shutdown_->InProgress()) // a stop that came while the Log task started wins
        systemControl_->StartHiFiRecording();
    systemControl_->SetStartupScan(false);
    ApplyScreenMode();
    aboutBox_->SetInitMsg({});
    aboutBox_->LicenseLines() = QStringList{
        "Sorvane - unattended audio logging.",
        "",
        "Built with Qt, PortAudio, FFmpeg (libavcodec, libavformat,",
        "libswresample, libavutil) and OpenSSL.",
        "Each is used under its own licence."};
}

void TSorvaneMain::showStatus(QLabel* line, TRecordingTask task, bool lit) {
    auto* scheduler = systemControl_->Scheduler();
    if (!scheduler)
        return;
    const TRecordingTaskState& state = task == TRecordingTask::Log ? scheduler->Log() : scheduler->HiFi();
    line->setText(lit ? QString::fromStdString("  " + state.StatusText) : QString());
}

void TSorvaneMain::TenthTimerTimer() {
    auto* scheduler = systemControl_->Scheduler();
    ++tenthCount_;
    if (tenthCount_ == 5 && scheduler) {
        if (!scheduler->Log().Recording)
            showStatus(plLogMsg_, TRecordingTask::Log, true);
        if (!scheduler->HiFi().Recording)
            showStatus(plHiFiMsg_, TRecordingTask::HiFi, true);
        if (scheduler->AllocWarning())
            plTaskAllocWarn_->setStyleSheet("background-color: #FF0000;");
    }
    if (tenthCount_ == 10 && scheduler) {
        if (!scheduler->Log().Recording && scheduler->Log().EnabledChecked)
            plLogMsg_->clear();
        if (!scheduler->HiFi().Recording && scheduler->HiFi().EnabledChecked)
            plHiFiMsg_->clear();
        if (scheduler->AllocWarning())
            plTaskAllocWarn_->setStyleSheet("background-color: #FFFFFF;");
    }
    if (tenthCount_ > 10) {
        const QDateTime now = QDateTime::currentDateTime();
        const QLocale locale = QLocale::system();
        panel4_->setText(locale.toString(now.date(), QStringLiteral("ddd dd MMM yyyy")));
        panel5_->setText(locale.toString(now.time(), QLocale::LongFormat));
        tenthCount_ = 1;
    }
}

void TSorvaneMain::RecordPanelTimerTimer() {
    recordPanelTimer_.stop();
    auto* scheduler = systemControl_->Scheduler();
    if (!scheduler)
        return;
    if (scheduler->Log().Recording)
        showStatus(plLogMsg_, TRecordingTask::Log, true);
    if (scheduler->HiFi().Recording)
        showStatus(plHiFiMsg_, TRecordingTask::HiFi, true);
}

void TSorvaneMain::RearmRecordPanelTimer() {
    if (!ended_ && !shutdown_->InProgress())
        recordPanelTimer_.start();
}

void TSorvaneMain::btSystemControlClick() {
    auto* scheduler = systemControl_->Scheduler();
    const std::string logMessage = scheduler ? scheduler->Log().StatusMessage : std::string();
    const std::string hifiMessage = scheduler ? scheduler->HiFi().StatusMessage : std::string();
    s_.Dialogs->showMessageAndWait(s_.ApplicationTitle + " - Current Recording Status",
                                   "LOG - " + logMessage + "\r\rHIFI - " + hifiMessage,
                                   platform::NoticeIcon::Information);
    RearmRecordPanelTimer();
    repaint();
    playback_->HidePlayPanel();
    systemControl_->show();
}

void TSorvaneMain::ShowAbout() {
    const QPoint origin = plMain_->mapToGlobal(QPoint(0, 0));
    aboutBox_->AboutLeft = origin.x() + 17;
    aboutBox_->AboutTop = origin.y() + 167;
    aboutBox_->ShowAbout();
}

void TSorvaneMain::ShowTaskFormat(TRecordingTask task, const std::string& text) {
    (task == TRecordingTask::Log ? lbRaFlavour_ : lbPCMFormat_)->setText(QString::fromStdString(text));
}

void TSorvaneMain::ZeroLevelGauges(TRecordingTask task) {
    const int first = task == TRecordingTask::Log ? 1 : 5;
    Gauge(first).SetProgress(0);
    Gauge(first + 1).SetProgress(0);
}

void TSorvaneMain::ShowAllocationWarning(const std::string& text) {
    plTaskAllocWarn_->setText(QString::fromStdString(text));
    plTaskAllocWarn_->setVisible(!text.empty());
}

void TSorvaneMain::ApplyScreenMode() {
    const bool full = systemControl_->FullScreenChecked();
    if (full) {
        const QRect screen = this->screen() ? this->screen()->geometry() : QRect(0, 0, 1024, 768);
        setWindowFlag(Qt::FramelessWindowHint, true);
        plMain_->move(screen.width() / 2 - 320, screen.height() / 2 - 240);
        editMenu_->menuAction()->setVisible(false);
        helpMenu_->menuAction()->setVisible(false);
        btSystemControl_->show();
        playback_->SetAboutButtonVisible(true);
        centralWidget()->setFixedSize(screen.size());
        showMaximized();
    } else {
        setWindowFlag(Qt::FramelessWindowHint, false);
        editMenu_->menuAction()->setVisible(true);
        helpMenu_->menuAction()->setVisible(true);
        btSystemControl_->hide();
        centralWidget()->setFixedSize(641, 469);
        plMain_->move(0, 0);
        playback_->SetAboutButtonVisible(false);
        showNormal();
    }
    systemControl_->move(24, 154);
    playback_->MovePlayPanel(QPoint(115, 220));
    LayoutPlayButtons();
}

void TSorvaneMain::LayoutPlayButtons() { playback_->LayoutPlayButtons(systemControl_->FullScreenChecked()); }

void TSorvaneMain::ShowPlayPanel() {
    if (playback_)
        playback_->ShowPlayPanel();
}

bool TSorvaneMain::BrowserVisible() { return playback_ && playback_->BrowserVisible(); }

void TSorvaneMain::PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) {
    if (playback_)
        playback_->PostToBrowser(message, wParam, lParam);
}

bool TSorvaneMain::HandleWindowMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case WM_LOG_LEVELS:
        latestLogLeft_ = static_cast<int>(wParam);
        latestLogRight_ = static_cast<int>(lParam);
        return true;
    case WM_HIFI_LEVELS:
        Gauge(5).SetProgress(static_cast<int>(wParam / 33));
        Gauge(6).SetProgress(static_cast<int>(lParam / 33));
        return true;
    case WM_PLAY_LEVELS:
        Gauge(3).SetProgress(static_cast<int>(wParam / 33));
        Gauge(4).SetProgress(static_cast<int>(lParam / 33));
        return true;
    case WM_LOG_ENCODED:
        Gauge(1).SetProgress(latestLogLeft_ / 33);
        Gauge(2).SetProgress(latestLogRight_ / 33);
        systemControl_->LogBlockEncoded();
        return true;
    case WM_UPS_SHUTDOWN:
        return shutdown_->HandleMessage(message, wParam);
    default:
        return false;
    }
}

void TSorvaneMain::TerminationSignal() {
    if (ended_)
        return;
    shutdown_->Terminate();
}

bool TSorvaneMain::event(QEvent* event) {
    if (auto* message = platform::WindowMessageEvent::from(event)) {
        if (HandleWindowMessage(message->message(), message->wParam(), message->lParam()))
            return true;
    }
    return QMainWindow::event(event);
}

void TSorvaneMain::closeEvent(QCloseEvent* event) {
    if (closeAccepted_ || ended_) {
        event->accept();
        return;
    }
    event->ignore();
    if (shutdown_->InProgress())
        return; // the shutdown under way ends the program itself
    const bool full = systemControl_->FullScreenChecked();
    if (full) {
        if (playback_->PlayPanelVisible()) {
            playback_->HidePlayPanel();
            btSystemControl_->setFocus();
            return;
        }
        if (playback_->BrowserVisible()) {
            playback_->CloseBrowser();
            playback_->ShowPlayPanel();
            return;
        }
        if (systemControl_->isVisible()) {
            systemControl_->hide();
            playback_->ShowPlayPanel();
            return;
        }
    }
    if (!s_.Dialogs->askOkCancel(s_.ApplicationTitle, "Close Sorvane? ", platform::NoticeIcon::None)) {
        if (full)
            playback_->ShowPlayPanel();
        return;
    }
    if (!shutdown_->Close())
        return;
    if (ended_)
        return; // a UPS request that came meanwhile ended the program
    closeAccepted_ = true;
    endProgram(0);
}

void TSorvaneMain::defaultBeep() {
    if (s_.DefaultBeep)
        s_.DefaultBeep();
}

void TSorvaneMain::processPendingMessages() { QCoreApplication::processEvents(); }

void TSorvaneMain::sleepMilliseconds(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

void TSorvaneMain::terminateApplication() { endProgram(0); }

} // namespace sorvane
