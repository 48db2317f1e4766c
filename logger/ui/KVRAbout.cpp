/*
 * Shows the about box in one of two ways, chosen by whether initMsg_ is empty. With a text, the
 * box is a splash that stays up after ShowAbout returns, until CloseAbout deletes it. Without one,
 * ShowAbout blocks in exec() and deletes the box afterwards. The QPointers turn null on deletion
 * and so tell whether a window exists.
 */
#include "logger/ui/KVRAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace sorvane {

TKVRAbout::TKVRAbout(std::string programFile, std::string applicationTitle, QWidget* owner)
    : QObject(owner), programFile_(std::move(programFile)), title_(std::move(applicationTitle)), owner_(owner) {}

TKVRAbout::~TKVRAbout() {
    delete credits_.data();
    delete box_.data();
}

void TKVRAbout::SetInitMsg(const std::string& text) {
    initMsg_ = text;
    if (box_ && !initMsg_.empty())
        box_->memoInf()->setPlainText(QString::fromStdString(initMsg_));
}

void TKVRAbout::ShowAbout() {
    if (box_)
        return;
    box_ = new TAboutSplash(programFile_, title_, owner_);
    if (AboutPositionDesigned)
        box_->move(AboutLeft, AboutTop);
    box_->OnCredits = [this](TAboutSplash&) { ShowCredits(); };
    // The box is new, so the stored text has to be put into it.
    SetInitMsg(initMsg_);
    if (licenseLines_.join(QString()).isEmpty())
        box_->btLicense()->hide();
    if (!initMsg_.empty()) {
        splash_ = true;
        box_->btAboutOK()->hide();
        box_->btLicense()->hide();
        box_->lbInf()->setText("Status");
        box_->memoInf()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box_->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        box_->setFixedSize(600, 183 - 16);
        if (AboutPositionDesigned)
            box_->move(AboutLeft, AboutTop);
        box_->show();
        // Paints the splash now, without waiting for the caller to return to the event loop.
        box_->repaint();
        QApplication::processEvents();
        return;
    }
    splash_ = false;
    box_->exec();
    delete box_.data();
}

void TKVRAbout::ShowCredits() {
    if (credits_)
        return;
    credits_ = new TLicenseInfo(box_);
    credits_->setWindowFlag(Qt::Window);
    credits_->setWindowTitle(QString::fromStdString(title_ + " - License/Credits"));
    credits_->Memo1()->setPlainText(licenseLines_.join('\n'));
    credits_->exec();
    delete credits_.data();
    // The box may have gone while the credits were open.
    if (box_)
        box_->btAboutOK()->setFocus();
}

void TKVRAbout::CloseAbout() {
    if (credits_)
        credits_->btLicenseOK()->click();
    if (!box_)
        return;
    if (splash_) {
        delete box_.data();
        splash_ = false;
    } else {
        // ShowAbout is still inside exec() on this box, so a click ends that call and the box is
        // deleted there.
        box_->btAboutOK()->click();
    }
}

} // namespace sorvane
