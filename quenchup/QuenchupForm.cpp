/*
 * Builds the notice window wholly in its constructor, from fixed sizes and colours. One
 * closeWindows flag picks the notice text and goes to ticks_, so text and message agree. The timer
 * in ticks_ starts during construction, so its two ticks count from there and not from show().
 */
#include "QuenchupForm.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>

namespace quenchup {

TQuenchupr::TQuenchupr(std::string programFolder, bool closeWindows, CompanionLog& log, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ticks_(std::move(programFolder), closeWindows, log) {
    setObjectName("Quenchupr");
    setWindowTitle("Quenchupr");
    setFixedSize(447, 87);

    auto* plQuenchup = new QFrame(this);
    plQuenchup->setObjectName("plQuenchup");
    plQuenchup->setGeometry(0, 0, 447, 87);
    plQuenchup->setFrameStyle(QFrame::Panel | QFrame::Raised);
    plQuenchup->setLineWidth(3);
    plQuenchup->setAutoFillBackground(true);
    QPalette black = plQuenchup->palette();
    black.setColor(QPalette::Window, Qt::black);
    plQuenchup->setPalette(black);

    lbPurpose_ = new QLabel(plQuenchup);
    lbPurpose_->setObjectName("lbPurpose");
    lbPurpose_->setGeometry(20, 16, 421, 49);
    lbPurpose_->setWordWrap(true);
    lbPurpose_->setTextFormat(Qt::PlainText);
    lbPurpose_->setAutoFillBackground(true);
    QPalette yellowOnBlack = lbPurpose_->palette();
    yellowOnBlack.setColor(QPalette::Window, Qt::black);
    yellowOnBlack.setColor(QPalette::WindowText, Qt::yellow);
    lbPurpose_->setPalette(yellowOnBlack);
    QFont font("MS Sans Serif");
    font.setPixelSize(19);
    lbPurpose_->setFont(font);
    lbPurpose_->setText(noticeFor(closeWindows));

    // Without a primary screen the window keeps its default position. The window's own centre is
    // (223, 43), so an available area of 1920x1080 at the origin, centred on (959, 539), puts its
    // corner at (736, 496).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace quenchup
