/*
 * Shows texts to the operator in Qt message boxes, either modal (showMessageBox waits in exec) or
 * non-modal (QtUserNotices). Both ways build the box through boxIcon and fillBox, so icon, plain
 * text and line breaks come out alike. A notice is logged on the calling thread first, then shown
 * directly or queued to the thread of context_. open_ holds guarded pointers that turn null when a
 * box is deleted, and openBoxes drops those.
 */
#include "platform/ui/MessageBox.h"

#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <iostream>

namespace sorvane::platform {

namespace {

QMessageBox::Icon boxIcon(NoticeIcon icon) {
    switch (icon) {
    case NoticeIcon::None: return QMessageBox::NoIcon;
    case NoticeIcon::Information: return QMessageBox::Information;
    case NoticeIcon::Warning: return QMessageBox::Warning;
    case NoticeIcon::Error: return QMessageBox::Critical;
    }
    // Reached for a value that no case names; the box then has no icon.
    return QMessageBox::NoIcon;
}

void fillBox(QMessageBox& box, const std::string& text) {
    box.setObjectName(kMessageBoxObjectName);
    box.setTextFormat(Qt::PlainText);
    box.setText(messageBoxText(text));
}

} // namespace

QString messageBoxText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The "\n" of a pair is skipped here, so "a\r\nb" gets one break while "a\n\rb" gets
            // two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return QString::fromStdString(out);
}

std::string noticeLogLine(const std::string& caption, const std::string& text)
{
    std::string line = "box: " + caption + ": " + text;
    // Each break character becomes a blank of its own, so "\r\n" leaves two.
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

void showMessageBox(QWidget* parent, const std::string& caption, const std::string& text, NoticeIcon icon)
{
    // The text stays empty here; fillBox sets it once the format is plain.
    QMessageBox box(boxIcon(icon), QString::fromStdString(caption), QString(), QMessageBox::Ok, parent);
    fillBox(box, text);
    box.exec();
}

QtUserNotices::QtUserNotices(QWidget* parent, LogSink log) : parent_(parent), log_(std::move(log))
{
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line + '\n' << std::flush; };
}

QtUserNotices::~QtUserNotices()
{
    // A box already deleted, by closing or with its parent widget, is null here, and deleting null
    // does nothing.
    for (const QPointer<QMessageBox>& box : open_)
        delete box.data();
}

void QtUserNotices::showMessage(const std::string& caption, const std::string& text, NoticeIcon icon)
{
    log_(noticeLogLine(caption, text));
    if (QThread::currentThread() == context_.thread()) {
        showNonModal(caption, text, icon);
        return;
    }
    // Runs on the main thread only while this object (owner of context_) exists, so parent_ and
    // open_ are touched there, never on the calling thread.
    QMetaObject::invokeMethod(
        &context_, [this, caption, text, icon] { showNonModal(caption, text, icon); }, Qt::QueuedConnection);
}

std::size_t QtUserNotices::openBoxes()
{
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    return open_.size();
}

void QtUserNotices::showNonModal(const std::string& caption, const std::string& text, NoticeIcon icon)
{
    const QString title = QString::fromStdString(caption);
    const QString body = messageBoxText(text);
    // Drops the null pointers first, because the loop below uses each box unchecked.
    openBoxes();
    for (const QPointer<QMessageBox>& box : open_) {
        // Both sides are converted texts, so a notice with "\r" matches an open one with "\r\n".
        if (box->windowTitle() == title && box->text() == body) {
            box->raise();
            return;
        }
    }
    auto* box = new QMessageBox(boxIcon(icon), title, QString(), QMessageBox::Ok, parent_.data());
    fillBox(*box, text);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_.emplace_back(box);
    box->show();
}

} // namespace sorvane::platform
