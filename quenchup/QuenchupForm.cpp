#include "QuenchupForm.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

#include "QuenchupChannel.h"

namespace quenchup {

TQuenchupr::TQuenchupr(std::string programFolder, bool closeWindows, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), programFolder_(std::move(programFolder)), closeWindows_(closeWindows) {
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
    lbPurpose_->setText(closeWindows_ ? kNoticeSorvaneAndWindows : kNoticeSorvane);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    timer1_.setInterval(3000);
    QObject::connect(&timer1_, &QTimer::timeout, this, [this] { timer1Timer(); });
    timer1_.start();
}

void TQuenchupr::timer1Timer() {
    if (!ticked_) {
        // The browser is a top-level window only until it is first opened.
        std::string why;
        if (postToWindowClass(programFolder_, kBrowserWindowClass, kWmClose, 0, &why))
            std::fprintf(stderr, "Quenchup: asked the playback browser to close.\n");
        ticked_ = true;
        return;
    }
    timer1_.stop();
    const std::int64_t wParam = closeWindows_ ? 0 : 1;
    std::string why;
    if (postToWindowClass(programFolder_, kMainWindowClass, kWmUpsShutdown, wParam, &why)) {
        std::fprintf(stderr, "Quenchup: UPS shutdown message sent to Sorvane (%s).\n",
                     closeWindows_ ? "Sorvane stops and switches the machine off" : "Sorvane stops and closes");
        result_ = 0;
    } else {
        std::fprintf(stderr, "Quenchup: Sorvane is not running; no shutdown message was sent. (%s)\n", why.c_str());
        result_ = 1;
    }
    QApplication::exit(result_);
}

} // namespace quenchup
