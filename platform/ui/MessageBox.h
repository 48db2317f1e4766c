#pragma once
#include "platform/messages/UserNotices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

namespace sorvane::platform {

// The object name of every message box shown here (tests find the box by it).
inline constexpr const char* kMessageBoxObjectName = "sorvaneMessageBox";

// The system's texts keep "\r" as their line break: "\r\n" and a lone "\r" each become one "\n".
QString messageBoxText(const std::string& text);

// A modal box with an OK button, the caption, the text as plain text (never rich text, so "<" and
// "&" in file names and device names show as they are) and the icon. Main thread only; returns when
// the box is closed.
void showMessageBox(QWidget* parent, const std::string& caption, const std::string& text, NoticeIcon icon);

// The application's IUserNotices. On the main thread the box is shown at once (the call returns when
// it is closed); from any other thread the box is posted to the main thread and the call returns at
// once, so a worker never waits for an operator. Construct on the main thread; it must outlive the
// threads that call it (boxes still queued when it goes are dropped).
class QtUserNotices final : public IUserNotices {
public:
    explicit QtUserNotices(QWidget* parent = nullptr);

    void showMessage(const std::string& caption, const std::string& text, NoticeIcon icon) override;

private:
    QPointer<QWidget> parent_;
    QObject context_; // lives on the main thread; queued boxes run in its name
};

} // namespace sorvane::platform
