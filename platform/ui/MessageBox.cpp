#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace sorvane::platform {

QString messageBoxText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return QString::fromStdString(out);
}

void showMessageBox(QWidget* parent, const std::string& caption, const std::string& text, NoticeIcon icon)
{
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case NoticeIcon::None: boxIcon = QMessageBox::NoIcon; break;
    case NoticeIcon::Information: boxIcon = QMessageBox::Information; break;
    case NoticeIcon::Warning: boxIcon = QMessageBox::Warning; break;
    case NoticeIcon::Error: boxIcon = QMessageBox::Critical; break;
    }
    QMessageBox box(boxIcon, QString::fromStdString(caption), QString(), QMessageBox::Ok, parent);
    box.setObjectName(kMessageBoxObjectName);
    box.setTextFormat(Qt::PlainText);
    box.setText(messageBoxText(text));
    box.exec();
}

QtUserNotices::QtUserNotices(QWidget* parent) : parent_(parent) {}

void QtUserNotices::showMessage(const std::string& caption, const std::string& text, NoticeIcon icon)
{
    if (QThread::currentThread() == context_.thread()) {
        showMessageBox(parent_.data(), caption, text, icon);
        return;
    }
    // Runs on the main thread only while this object (owner of context_) exists, so parent_ is read
    // there, never on the calling thread.
    QMetaObject::invokeMethod(
        &context_, [this, caption, text, icon] { showMessageBox(parent_.data(), caption, text, icon); },
        Qt::QueuedConnection);
}

} // namespace sorvane::platform
