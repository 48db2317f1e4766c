/*
 * Offers the two playback tasks and the about box, and hands over to the browser. A click on
 * either play button runs through btPlayLogClick, which checks the audio device, sets the browser
 * up for the task, hides the panel and opens the browser. The services passed to the constructor
 * supply the browser and the callbacks; Browser is dereferenced unchecked, while the others are
 * tested before use.
 */
#include "playback/ui/PlayButForm.h"

#include <QCloseEvent>
#include <QPalette>

#include "platform/messages/UserNotices.h"
#include "playback/PlayArrayThd.h"
#include "playback/ui/DaySelectForm.h"

namespace sorvane {

namespace {
QPushButton* makePlayButton(QWidget* parent, const char* name, const char* caption, const char* hint, QRect geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setGeometry(geometry);
    QFont f("Arial");
    f.setPixelSize(24);
    button->setFont(f);
    return button;
}
} // namespace

TPlayButtonForm::TPlayButtonForm(QWidget* mainWindow, TPlayButtonServices services)
    : QWidget(mainWindow), s_(std::move(services))
{
    setObjectName("PlayButtonForm");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(456, 120);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 128, 128));
    setPalette(colours);

    btPlayLog = makePlayButton(this, "btPlayLog", "Play Log", "Listen to RealAudio files.", QRect(2, 2, 151, 78));
    btPlayHiFi = makePlayButton(this, "btPlayHiFi", "Play HiFi", "Listen to Wave (PCM) files.", QRect(162, 2, 151, 78));
    btAbout = new QPushButton("About", this);
    btAbout->setObjectName("btAbout");
    btAbout->setGeometry(367, 46, 75, 25);
    connect(btPlayLog, &QPushButton::clicked, this, [this] { btPlayLogClick(btPlayLog); });
    connect(btPlayHiFi, &QPushButton::clicked, this, [this] { btPlayLogClick(btPlayHiFi); });
    connect(btAbout, &QPushButton::clicked, this, [this] { btAboutClick(); });
    hide();
}

void TPlayButtonForm::showEvent(QShowEvent* event)
{
    const QPoint origin = s_.MainPanel ? s_.MainPanel->pos() : QPoint(0, 0);
    move(origin.x() + 115, origin.y() + 220);
    raise();
    btPlayLog->setFocus();
    QWidget::showEvent(event);
}

void TPlayButtonForm::closeEvent(QCloseEvent* event)
{
    // Runs on a close, not on hide(), so the hide() in btPlayLogClick does not enable the main
    // window.
    if (s_.EnableMainWindow)
        s_.EnableMainWindow();
    event->accept();
}

void TPlayButtonForm::btPlayLogClick(QPushButton* sender)
{
    TSelectDaysForm& browser = *s_.Browser;
    try {
        // Checked before the browser is touched: when this throws, the panel stays open and the
        // browser keeps its previous task.
        browser.RaPlayer().CheckAudioDevice();
    } catch (const std::exception& e) {
        if (s_.Notices)
            s_.Notices->showMessage(s_.ApplicationTitle, e.what(), platform::NoticeIcon::Error);
        return;
    }
    browser.PlayGrid->setEnabled(false);  // new-file reports wait until the browser has its list
    // A sender other than btPlayLog counts as HiFi.
    const bool log = sender == btPlayLog;
    browser.SetPlayTask(log ? kLogPlayFolder : kHiFiPlayFolder, log ? kLogPlayMask : kHiFiPlayMask);
    browser.SetUserPlayDir("");
    const auto& recording = log ? s_.LogRecording : s_.HiFiRecording;
    // The menu item is only switched on here; with no callback, or no recording running, its state
    // is left as it was.
    if (recording && recording())
        browser.miOptionsItem1->setEnabled(true);
    hide();
    browser.OpenBrowser();
}

void TPlayButtonForm::btAboutClick()
{
    if (s_.ShowAbout) {
        // ShowAbout takes a screen position, hence mapToGlobal rather than pos(). A panel corner
        // at (100, 50) on the screen puts the box at (116, 209).
        const QPoint corner = s_.MainPanel ? s_.MainPanel->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
        s_.ShowAbout(QPoint(corner.x() + 16, corner.y() + 159));
    }
    if (isVisible())
        btPlayLog->setFocus();
}

} // namespace sorvane
