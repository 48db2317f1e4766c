/*
 * Shows the operator's messages and questions as Qt boxes and writes them to a log sink, which
 * falls back to standard error. After LogOnly the two message calls write their line and return
 * without a box.
 */
#include "logger/ui/OperatorDialogs.h"

#include <QMessageBox>

#include <iostream>

namespace sorvane {

// log_ is declared before notices_, so it is already set when notices_ is given it; the parameter
// may have been moved from by then.
QtOperatorDialogs::QtOperatorDialogs(QWidget* parent, LogSink log)
    : log_(log ? std::move(log) : LogSink([](const std::string& line) { std::cerr << line + '\n' << std::flush; })),
      notices_(parent, log_), parent_(parent) {}

void QtOperatorDialogs::showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) {
    if (logOnly_) {
        log_(platform::noticeLogLine(caption, text));
        return;
    }
    notices_.showMessage(caption, text, icon);
}

void QtOperatorDialogs::showMessageAndWait(const std::string& caption, const std::string& text,
                                           platform::NoticeIcon icon) {
    // Logged before the box opens, so the line exists even while the box waits unanswered.
    log_(platform::noticeLogLine(caption, text));
    if (!logOnly_)
        platform::showMessageBox(parent_.data(), caption, text, icon);
}

bool QtOperatorDialogs::askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) {
    log_(platform::noticeLogLine(caption, text));
    QMessageBox box(parent_);
    box.setObjectName(platform::kMessageBoxObjectName);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(platform::messageBoxText(text));
    switch (icon) {
    case platform::NoticeIcon::Information: box.setIcon(QMessageBox::Information); break;
    case platform::NoticeIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case platform::NoticeIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case platform::NoticeIcon::None: box.setIcon(QMessageBox::Question); break;
    }
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    // Closing the box with Escape counts as Cancel and gives false.
    return box.exec() == QMessageBox::Ok;
}

} // namespace sorvane
