#pragma once
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <string>

#include "platform/messages/UserNotices.h"
#include "platform/ui/MessageBox.h"

namespace sorvane {

// The boxes the windows show the operator. showMessage (IUserNotices) never waits: recording, the
// scheduler and the stop go on while its box is open. The two that wait are for the few places where
// the operator asked for something and the next step follows the answer (a question; a note before
// the dialog or tool the operator's click opens next) or where the program ends right after the box;
// none of them is ever shown on the stop path. Texts keep "\r" line breaks and are shown as plain
// text. Tests supply a fake that answers.
class IOperatorDialogs : public platform::IUserNotices {
public:
    // True when the operator answered OK. Waits for the answer.
    virtual bool askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) = 0;
    // A box that is closed before the call returns.
    virtual void showMessageAndWait(const std::string& caption, const std::string& text, platform::NoticeIcon icon) = 0;
};

// The Qt boxes, plain text, object name platform::kMessageBoxObjectName. Every box and question is
// also written to the log as one line, so an unattended machine's journal keeps what the operator
// was told.
class QtOperatorDialogs final : public IOperatorDialogs {
public:
    using LogSink = platform::QtUserNotices::LogSink;

    explicit QtOperatorDialogs(QWidget* parent = nullptr, LogSink log = {});

    void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;
    bool askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;
    void showMessageAndWait(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;
    // From now on a message is a line of the log only, shown in no box: the display is gone, and a
    // window made in the exit that follows would use what Qt's exit has already taken down. Any
    // thread may call the messages meanwhile.
    void LogOnly() { logOnly_ = true; }

private:
    LogSink log_;
    std::atomic<bool> logOnly_{false};
    platform::QtUserNotices notices_;
    QPointer<QWidget> parent_;
};

} // namespace sorvane
