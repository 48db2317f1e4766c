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
#include "logger/ui/MainWindowTarget.h"
#include "logger/ui/OperatorDialogs.h"
#include "platform/messages/WindowMessages.h"
#include "platform/ui/LayoutScale.h"
#include "platform/ui/TextElision.h"
#include "playback/KVRRealAudioG2Play.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

namespace sorvane {

namespace {

constexpr const char* kScaleCaption = "  21  18   15   12   9     6    3     0";
constexpr int kTenthMs = 100;

// A label's text set only when it differs, so an unchanged text is not laid out and painted again.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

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

TSorvaneMain::TSorvaneMain(TSorvaneServices& services, QWidget* parent)
    : QMainWindow(parent), s_(services), px_(font()) {
    setObjectName("SorvaneMain");
    target_ = std::make_unique<TMainWindowTarget>(this);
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
        lbVicHW_->setToolTip(lbVicHW_->text());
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
    tenthTimer_.setInterval(kTenthMs);
    recordPanelTimer_.setInterval(500);
    recordPanelTimer_.setSingleShot(true);
    connect(&waveAssessTimer_, &QTimer::timeout, this, [this] { WaveAssessTimerTimer(); });
    connect(&versionDispTimer_, &QTimer::timeout, this, [this] { VersionDispTimerTimer(); });
    connect(&startTimer_, &QTimer::timeout, this, [this] { StartTimerTimer(); });
    connect(&tenthTimer_, &QTimer::timeout, this, [this] { tenthTimerFired(); });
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
    central->setFixedSize(px_(QSize(641, 469)));
    setCentralWidget(central);
    plMain_ = new QWidget(central);
    plMain_->setObjectName("plMain");
    plMain_->setGeometry(px_(QRect(0, 0, 640, 480)));
    plMain_->setAutoFillBackground(true);

    // Status area.
    auto* status = new QWidget(plMain_);
    status->setObjectName("plStatus");
    status->setGeometry(px_(QRect(0, 0, 640, 150)));
    QFont captionFont = font();
    captionFont.setBold(true);
    captionFont.setPixelSize(px_(16));
    auto* logCaption = makeLabel(status, "lbLog", "LOG", px_(QRect{16, 12, 60, 26}));
    auto* hifiCaption = makeLabel(status, "lbHiFi", "HIFI", px_(QRect{16, 42, 60, 26}));
    logCaption->setFont(captionFont);
    hifiCaption->setFont(captionFont);
    QFont statusFont = captionFont;
    statusFont.setPixelSize(px_(14));
    // The status lines take the whole width: a recording's line holds its file's whole name.
    plLogMsg_ = makeLabel(status, "plLogMsg", {}, px_(QRect{80, 12, 544, 26}));
    plHiFiMsg_ = makeLabel(status, "plHiFiMsg", {}, px_(QRect{80, 42, 544, 26}));
    for (QLabel* line : {plLogMsg_, plHiFiMsg_}) {
        line->setFont(statusFont);
        line->setStyleSheet("color: #FF0000;");
        line->setFrameShape(QFrame::Panel);
        line->setFrameShadow(QFrame::Sunken);
    }
    plOnScreen_ = makeLabel(status, "plOnScreen", {}, px_(QRect{16, 76, 404, 40}));
    QFont bigFont = captionFont;
    bigFont.setPixelSize(px_(26));
    plOnScreen_->setFont(bigFont);
    plTaskAllocWarn_ = makeLabel(status, "plTaskAllocWarn", {}, px_(QRect{16, 120, 404, 24}));
    plTaskAllocWarn_->setAutoFillBackground(true);
    plTaskAllocWarn_->hide();
    // Date and time stand under the status lines, the logo below them.
    panel4_ = makeLabel(status, "Panel4", {}, px_(QRect{430, 74, 194, 24}));
    panel5_ = makeLabel(status, "Panel5", {}, px_(QRect{430, 100, 194, 24}));
    for (QLabel* panel : {panel4_, panel5_}) {
        panel->setAlignment(Qt::AlignCenter);
        panel->setFont(statusFont);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
    }
    auto* logo = makeLabel(status, "imLogo", "Sorvane", px_(QRect{430, 125, 180, 24}));
    QFont logoFont = bigFont;
    logoFont.setPixelSize(px_(18));
    logo->setFont(logoFont);
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet("color: #204080;");

    // Play area: where the Settings window, the play panel and the browser appear.
    playArea_ = new QWidget(plMain_);
    playArea_->setObjectName("plPlayArea");
    playArea_->setGeometry(px_(QRect(0, 0, 640, 380)));
    playArea_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    playArea_->lower();
    // Below the play panel, in two lines, and wholly inside the room the Settings window and the
    // browser cover, so that neither shows it through its edge.
    lbVicHW_ = makeLabel(playArea_, "lbVicHW", {}, px_(QRect{24, 342, 590, 30}));
    lbVicHW_->setWordWrap(true);
    lbVicHW_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont noticeFont = font();
    noticeFont.setPixelSize(px_(11));
    lbVicHW_->setFont(noticeFont);
    lbVicHW_->hide();
    btSystemControl_ = new QPushButton("Settings", playArea_);
    btSystemControl_->setObjectName("btSystemControl");
    btSystemControl_->setGeometry(px_(QRect(24, 160, 100, 30)));
    btSystemControl_->hide();
    connect(btSystemControl_, &QPushButton::clicked, this, [this] { btSystemControlClick(); });

    // Meter panel: Log, HiFi and playback, left and right.
    auto* meters = new QWidget(plMain_);
    plMeters_ = meters;
    meters->setObjectName("plMeters");
    meters->setGeometry(px_(QRect(0, 380, 640, 89)));
    meters->setAutoFillBackground(true);
    const char* captions[] = {"LOG RECORD", "HIFI RECORD", "PLAYBACK"};
    const char* formatNames[] = {"lbRaFlavour", "lbPCMFormat", "lbPlayFormat"};
    const int gaugeNumbers[3][2] = {{1, 2}, {5, 6}, {3, 4}};
    const int attacks[] = {2, 8, 2};
    const int releases[] = {3, 5, 3};
    QFont small = font();
    small.setPixelSize(px_(9));
    for (int group = 0; group < 3; ++group) {
        const int left = 4 + group * 212;
        makeLabel(meters, nullptr, kScaleCaption, px_(QRect{left + 36, 0, 170, 12}))->setFont(small);
        makeLabel(meters, nullptr, "dB", px_(QRect{left + 4, 0, 30, 12}))->setFont(small);
        for (int side = 0; side < 2; ++side) {
            makeLabel(meters, nullptr, side == 0 ? "Left" : "Right", px_(QRect{left + 4, 14 + side * 14, 32, 12}))->setFont(small);
            auto* gauge = new TKVRGauge(meters);
            gauge->setObjectName(QString("KVRGauge%1").arg(gaugeNumbers[group][side]));
            gauge->setGeometry(px_(QRect(left + 40, 14 + side * 14, 157, 10)));
            gauge->SetKind(TGaugeKind::gkHorizontalBar);
            gauge->SetAttack(attacks[group]);
            gauge->SetRelease(releases[group]);
            gauges_[static_cast<std::size_t>(gaugeNumbers[group][side] - 1)] = gauge;
        }
        auto* captionPanel = new QWidget(meters);
        captionPanel->setObjectName(QString("plCaption%1").arg(group + 1));
        captionPanel->setGeometry(px_(QRect(left, 44, 204, 42)));
        auto* caption = makeLabel(captionPanel, nullptr, captions[group], px_(QRect{0, 0, 204, 20}));
        caption->setAlignment(Qt::AlignCenter);
        caption->setFont(captionFont);
        auto* format = makeLabel(captionPanel, formatNames[group], {}, px_(QRect{0, 21, 204, 18}));
        format->setAlignment(Qt::AlignCenter);
        QFont formatFont = font();
        formatFont.setPixelSize(px_(10));
        format->setFont(formatFont);
        if (group == 0)
            lbRaFlavour_ = format;
        else if (group == 1)
            lbPCMFormat_ = format;
        else
            lbPlayFormat_ = format;
    }
    makeLabel(plMain_, "plTrademark", QString::fromUtf8("\u00AE"), px_(QRect{616, 124, 22, 22}));

    // Mnemonics: Alt+E, S and Alt+H, A reach the menus from the keyboard.
    editMenu_ = menuBar()->addMenu("&Edit");
    editMenu_->setObjectName("miEdit");
    QAction* settings = editMenu_->addAction("&Settings");
    settings->setObjectName("miSettings");
    connect(settings, &QAction::triggered, this, [this] {
        playback_->HidePlayPanel();
        if (playback_->BrowserVisible())
            playback_->CloseBrowser();
        btSystemControlClick();
    });
    helpMenu_ = menuBar()->addMenu("&Help");
    helpMenu_->setObjectName("miHelp");
    QAction* about = helpMenu_->addAction("&About");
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
    host.RepaintMeters = [this] {
        for (TKVRGauge* gauge : gauges_)
            gauge->repaint();
    };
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
    aboutBox_->AboutLeft = origin.x() + px_(17);
    aboutBox_->AboutTop = origin.y() + px_(167);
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
    sinceTick_.start();
    planTenthTimer();
    playback_->ShowPlayPanel();
    if (isMaximized() || isFullScreen())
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
    if (!lit) {
        setTextIfChanged(line, QString());
        return;
    }
    // A recording's line names its file: the folder part gives way first, the whole path is the tip.
    const QString text = QString::fromStdString(state.StatusText);
    const QString recording = QStringLiteral("REC ");
    if (!text.startsWith(recording) || !text.contains('/')) {
        setTextIfChanged(line, "  " + text);
        line->setToolTip(QString());
        return;
    }
    // The room a framed label leaves its text: its contents less the indent it draws with, and a
    // pixel either side for glyphs that reach past their advance.
    const int indent = line->indent() >= 0 ? line->indent()
                                           : (line->frameWidth() > 0 ? line->fontMetrics().horizontalAdvance('x') / 2 : 0);
    const int room = line->contentsRect().width() - indent - 2 * line->margin() - 2;
    const QString shown =
        platform::ElideFolderFirst("  " + recording, text.mid(recording.size()), line->fontMetrics(), room);
    setTextIfChanged(line, shown);
    line->setToolTip(shown == "  " + text ? QString() : text);
}

// The timer wakes only for the ticks that change the screen; the ticks between only count.
void TSorvaneMain::tenthTimerFired() {
    tenthCount_ += plannedTicks_ - 1;
    TenthTimerTimer();
    sinceTick_.start();
    planTenthTimer();
}

// Whether the tick at `count` (5: the lit half, 10: the dark half) would change what the window
// shows: a blinking line, a line not yet lit, the warning's colour.
bool TSorvaneMain::blinkTickChangesScreen(int count) {
    auto* scheduler = systemControl_->Scheduler();
    if (!scheduler || !screenShown())
        return false;
    if (scheduler->AllocWarning())
        return true;
    for (const auto& [state, line] : {std::pair{&scheduler->Log(), plLogMsg_}, std::pair{&scheduler->HiFi(), plHiFiMsg_}}) {
        if (state->Recording)
            continue;
        if (count == 5 && line->text() != QString::fromStdString("  " + state->StatusText))
            return true;
        if (count == 10 && state->EnabledChecked && !line->text().isEmpty())
            return true;
    }
    return false;
}

// The ticks from the last one to the next that changes the screen; the clock's (above 10) always
// does, since the time changes every second.
int TSorvaneMain::ticksToNextScreenChange() {
    for (int step = 1;; ++step) {
        const int count = tenthCount_ + step;
        if (count > 10 || ((count == 5 || count == 10) && blinkTickChangesScreen(count)))
            return step;
    }
}

void TSorvaneMain::planTenthTimer() {
    if (!tenthTimer_.isActive())
        return;
    plannedTicks_ = ticksToNextScreenChange();
    qint64 due = plannedTicks_ * kTenthMs - sinceTick_.elapsed();
    // The clock's tick comes with the Settings window's one-second tick, so both are one wake of the
    // program: once moved to it (by less than a second, once), it stays with it, a second apart.
    if (tenthCount_ + plannedTicks_ > 10 && systemControl_->Timer1().isActive()) {
        const int second = systemControl_->Timer1().remainingTime();
        if (second >= 0)
            due = second;
    }
    tenthTimer_.start(static_cast<int>(std::max<qint64>(due, 0)));
}

bool TSorvaneMain::screenShown() const { return isVisible() && !isMinimized(); }

void TSorvaneMain::showBlinkPhase(bool lit) {
    auto* scheduler = systemControl_->Scheduler();
    if (!scheduler)
        return;
    if (lit) {
        if (!scheduler->Log().Recording)
            showStatus(plLogMsg_, TRecordingTask::Log, true);
        if (!scheduler->HiFi().Recording)
            showStatus(plHiFiMsg_, TRecordingTask::HiFi, true);
    } else {
        if (!scheduler->Log().Recording && scheduler->Log().EnabledChecked)
            setTextIfChanged(plLogMsg_, {});
        if (!scheduler->HiFi().Recording && scheduler->HiFi().EnabledChecked)
            setTextIfChanged(plHiFiMsg_, {});
    }
    if (scheduler->AllocWarning()) {
        QPalette colours = plTaskAllocWarn_->palette();
        const QColor colour = lit ? QColor(0xFF, 0, 0) : QColor(0xFF, 0xFF, 0xFF);
        if (colours.color(QPalette::Window) != colour) {
            colours.setColor(QPalette::Window, colour);
            plTaskAllocWarn_->setPalette(colours);
        }
    }
}

void TSorvaneMain::showClock() {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    // The date is written out only when it changes, not with every second.
    if (now.date() != clockDate_) {
        clockDate_ = now.date();
        setTextIfChanged(panel4_, locale.toString(clockDate_, QStringLiteral("ddd dd MMM yyyy")));
    }
    setTextIfChanged(panel5_, locale.toString(now.time(), QLocale::LongFormat));
}

// Nothing that only the screen needs is done while the window cannot be seen; shown again, it
// catches up at once: the texts of the cycle's present half, the date and time, the meters.
void TSorvaneMain::TenthTimerTimer() {
    ++tenthCount_;
    const bool shown = screenShown();
    if (tenthCount_ == 5 && shown)
        showBlinkPhase(true);
    if (tenthCount_ == 10 && shown)
        showBlinkPhase(false);
    if (tenthCount_ > 10) {
        clockStarted_ = true;
        if (shown)
            showClock();
        tenthCount_ = 1;
    }
}

void TSorvaneMain::catchUpScreen() {
    if (!screenShown())
        return;
    // The cycle's count now: the ticks the timer slept through since it last fired count too.
    const qint64 present = std::min<qint64>(tenthCount_ + (tenthTimer_.isActive() ? sinceTick_.elapsed() / kTenthMs : 0), 10);
    if (tenthTimer_.isActive() && (present >= 5 || clockStarted_))
        showBlinkPhase(present >= 5 && present < 10);
    if (clockStarted_)
        showClock();
    for (TKVRGauge* gauge : gauges_)
        gauge->update();
}

void TSorvaneMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    catchUpScreen();
}

void TSorvaneMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (!isMinimized())
        catchUpScreen();
    planTenthTimer(); // minimised, the cycle wakes only for the clock's count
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
    planTenthTimer();
}

void TSorvaneMain::RearmRecordPanelTimer() {
    if (!ended_ && !shutdown_->InProgress())
        recordPanelTimer_.start();
    planTenthTimer(); // a task started or stopped: its line may blink now, or no longer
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
    aboutBox_->AboutLeft = origin.x() + px_(17);
    aboutBox_->AboutTop = origin.y() + px_(167);
    aboutBox_->ShowAbout();
}

void TSorvaneMain::ShowTaskFormat(TRecordingTask task, const std::string& text) {
    (task == TRecordingTask::Log ? lbRaFlavour_ : lbPCMFormat_)->setText(QString::fromStdString(text));
}

void TSorvaneMain::ZeroLevelGauges(TRecordingTask task) {
    const int first = task == TRecordingTask::Log ? 1 : 5;
    if (task == TRecordingTask::HiFi)
        target_->TakeQueuedHiFiLevels(); // levels of the stopped recording, never to be shown
    Gauge(first).SetProgress(0);
    Gauge(first + 1).SetProgress(0);
}

void TSorvaneMain::ShowAllocationWarning(const std::string& text) {
    plTaskAllocWarn_->setText(QString::fromStdString(text));
    plTaskAllocWarn_->setVisible(!text.empty());
    planTenthTimer();
}

void TSorvaneMain::ApplyScreenMode() {
    const bool full = systemControl_->FullScreenChecked();
    if (full) {
        const QRect screen = this->screen() ? this->screen()->geometry() : QRect(0, 0, 1024, 768);
        plMain_->move(screen.width() / 2 - px_(320), screen.height() / 2 - px_(240));
        editMenu_->menuAction()->setVisible(false);
        helpMenu_->menuAction()->setVisible(false);
        btSystemControl_->show();
        playback_->SetAboutButtonVisible(true);
        // The desktop's full-screen state: no frame, over any panel or task bar. The client area
        // follows the window; the window's own size stays its normal size, the one it comes back to.
        centralWidget()->setMinimumSize(0, 0);
        centralWidget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        showFullScreen();
    } else {
        editMenu_->menuAction()->setVisible(true);
        helpMenu_->menuAction()->setVisible(true);
        btSystemControl_->hide();
        centralWidget()->setFixedSize(px_(QSize(641, 469)));
        plMain_->move(0, 0);
        playback_->SetAboutButtonVisible(false);
        // Leaving the full-screen state brings back the window's own size and place.
        showNormal();
    }
    systemControl_->move(px_(QPoint(24, 154)));
    playback_->MovePlayPanel(px_(QPoint(115, 220)));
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

// Both channels of one recorder (or of the player) move together. A meter that moved is painted
// with the window's next paint, while the window can be seen, so the meters one message moves share
// one paint. Each meter is asked itself: it is opaque, so a repaint of the panel behind it would
// not reach it.
void TSorvaneMain::moveGaugePair(int firstGauge, int leftLevel, int rightLevel) {
    const bool shown = screenShown();
    for (int side = 0; side < 2; ++side) {
        TKVRGauge& gauge = Gauge(firstGauge + side);
        if (gauge.Step(side == 0 ? leftLevel : rightLevel) && shown)
            gauge.update();
    }
}

// The HiFi levels that waited for the Log heartbeat, each through the meters' ballistics in turn.
void TSorvaneMain::showQueuedHiFiLevels() {
    for (const auto& [left, right] : target_->TakeQueuedHiFiLevels())
        moveGaugePair(5, static_cast<int>(left / 33), static_cast<int>(right / 33));
}

bool TSorvaneMain::HandleWindowMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case WM_LOG_LEVELS:
        target_->SetLatestLogLevels(wParam, lParam);
        return true;
    case WM_HIFI_LEVELS:
        showQueuedHiFiLevels();
        moveGaugePair(5, static_cast<int>(wParam / 33), static_cast<int>(lParam / 33));
        return true;
    case WM_PLAY_LEVELS:
        moveGaugePair(3, static_cast<int>(wParam / 33), static_cast<int>(lParam / 33));
        return true;
    case WM_LOG_ENCODED: {
        const auto [left, right] = target_->LatestLogLevels();
        showQueuedHiFiLevels();
        moveGaugePair(1, left / 33, right / 33);
        systemControl_->LogBlockEncoded();
        return true;
    }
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

void TSorvaneMain::EndWithoutDisplay() {
    if (ended_)
        return;
    ended_ = true;
    stopAllTimers();
    // Nothing is painted any more: a paint would flush to the lost display.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->setUpdatesEnabled(false);
    if (!systemControl_)
        return;
    systemControl_->StopPumpingMessages();
    // A task whose stop was under way when the display went (its stop handles messages) is not
    // stopped again here.
    for (TRecordingTask task : {TRecordingTask::HiFi, TRecordingTask::Log}) {
        const bool hifi = task == TRecordingTask::HiFi;
        try {
            hifi ? systemControl_->StopHiFiRecording() : systemControl_->StopLogRecording();
        } catch (const std::exception& error) {
            if (s_.Log)
                s_.Log(std::string("the ") + (hifi ? "HiFi" : "Log") + " task could not be stopped: " + error.what());
        }
    }
    // The exit that follows runs no destructors: a file a stop gave up on (its disk hangs) would go
    // unfinished with the writer still waiting on that disk. The end waits for it, as after a signal.
    systemControl_->FinishGivenUpFiles();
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
