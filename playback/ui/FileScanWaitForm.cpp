/*
 * Shows scan progress by turning the worker's window messages into label texts and bar positions.
 * The constructor builds the panel hidden; showEvent places it and resets it for a new scan;
 * event() picks the progress messages out of the Qt event stream and passes other events to
 * QWidget. The bar stays hidden until WM_SCAN_MAX arrives, so that message has to precede the
 * position messages for them to be seen.
 */
#include "playback/ui/FileScanWaitForm.h"

#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

#include "playback/PlayArrayThd.h"

namespace sorvane {

TFileScanWait::TFileScanWait(QWidget* parent, QWidget* mainPanel)
    : QWidget(parent), mainPanel_(mainPanel), target_(std::make_unique<platform::QtMessageTarget>(this))
{
    setObjectName("FileScanWait");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(540, 174);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(255, 128, 128));
    setPalette(colours);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setGeometry(0, 0, 540, 174);

    lbWait = new QLabel(this);
    lbWait->setObjectName("lbWait");
    lbWait->setTextFormat(Qt::PlainText);
    QFont bold = lbWait->font();
    bold.setBold(true);
    bold.setPixelSize(13);
    lbWait->setFont(bold);
    lbWait->move(78, 50);
    lbWait->resize(400, 20);

    lbDrivePath = new QLabel(this);
    lbDrivePath->setObjectName("lbDrivePath");
    lbDrivePath->setTextFormat(Qt::PlainText);
    QFont driveFont = lbDrivePath->font();
    driveFont.setBold(true);
    lbDrivePath->setFont(driveFont);
    QPalette blue = lbDrivePath->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lbDrivePath->setPalette(blue);
    lbDrivePath->setGeometry(77, 112, 180, std::max(17, QFontMetrics(driveFont).height()));  // a larger font's line

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(79, 117, 150, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    hide();
}

TFileScanWait::~TFileScanWait() = default;

void TFileScanWait::showEvent(QShowEvent* event)
{
    // mainPanel_ is a QPointer, so it reads as null once the panel is destroyed and the parent's
    // origin is used. With the panel at (10, 40) this widget goes to (60, 210).
    const QPoint origin = mainPanel_ ? mainPanel_->pos() : QPoint(0, 0);
    move(origin.x() + 50, origin.y() + 170);
    Bevel1->hide();
    lbWait->setText("Scanning audio files ...");
    ProgressBar1->hide();
    raise();
    QWidget::showEvent(event);
}

bool TFileScanWait::event(QEvent* event)
{
    auto* message = platform::WindowMessageEvent::from(event);
    if (!message)
        return QWidget::event(event);
    const auto w = message->wParam();
    switch (message->message()) {
    case WM_SCAN_DRIVE:
        // A lower-case letter is raised first: 'c' gives "Drive C".
        lbDrivePath->setText(QString("Drive ") + QChar(static_cast<char>(std::toupper(static_cast<int>(w)))));
        break;
    case WM_SCAN_MAX:
        // The bar takes over the drive label's rectangle and, being created later, is stacked
        // above it.
        ProgressBar1->setGeometry(lbDrivePath->geometry());
        ProgressBar1->show();
        ProgressBar1->setMaximum(static_cast<int>(w));
        break;
    case WM_SCAN_FILE_POS:
        lbWait->setText("Processing file names ...");
        ProgressBar1->setValue(static_cast<int>(w));
        break;
    case WM_SCAN_DAY_POS:
        lbWait->setText("Processing days/dates ...");
        ProgressBar1->setValue(static_cast<int>(w));
        break;
    default:
        return QWidget::event(event);
    }
    // repaint() draws before it returns, so a step shows even when the next message arrives before
    // the event loop could handle a queued update.
    repaint();
    return true;
}

} // namespace sorvane
