#pragma once
#include "platform/messages/UserNotices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QMessageBox;

namespace sorvane::platform {

// The object name of every message box shown here (tests find the box by it).
inline constexpr const char* kMessageBoxObjectName = "sorvaneMessageBox";

// The system's texts keep "\r" as their line break: "\r\n" and a lone "\r" each become one "\n".
QString messageBoxText(const std::string& text);

// The one log line of a box: "box: " + caption + ": " + the text with its line breaks as blanks.
std::string noticeLogLine(const std::string& caption, const std::string& text);

// A modal box with an OK button, the caption, the text as plain text (never rich text, so "<" and
// "&" in file names and device names show as they are) and the icon. Main thread only; returns when
// the box is closed. Only for boxes the operator asked for, or after which the program ends.
void showMessageBox(QWidget* parent, const std::string& caption, const std::string& text, NoticeIcon icon);

// The application's IUserNotices, which never waits for an operator: each notice is written to the
// log as one line and shown as a non-modal box (plain text, an OK button that closes it) that the
// operator may read and close at any time; the call returns at once, on any thread. On the main
// thread the box is open when the call returns; from any other thread it is posted to the main
// thread. A notice whose caption and text are already open in a box raises that box instead of
// opening another. Construct on the main thread; it must outlive the threads that call it (boxes
// still queued when it goes are dropped, boxes still open are closed).
class QtUserNotices final : public IUserNotices {
public:
    using LogSink = std::function<void(const std::string& line)>;

    // An empty log writes to standard error. The log is called on the notice's own thread.
    explicit QtUserNotices(QWidget* parent = nullptr, LogSink log = {});
    ~QtUserNotices() override;
    QtUserNotices(const QtUserNotices&) = delete;
    QtUserNotices& operator=(const QtUserNotices&) = delete;

    void showMessage(const std::string& caption, const std::string& text, NoticeIcon icon) override;

    // The boxes open now. Main thread only.
    std::size_t openBoxes();

private:
    void showNonModal(const std::string& caption, const std::string& text, NoticeIcon icon);

    QPointer<QWidget> parent_;
    LogSink log_;
    QObject context_; // lives on the main thread; queued boxes run in its name
    // The boxes shown and not yet closed (a box deletes itself when closed). Main thread only.
    std::vector<QPointer<QMessageBox>> open_;
};

} // namespace sorvane::platform
