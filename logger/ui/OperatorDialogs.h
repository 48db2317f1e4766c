#pragma once
#include <QPointer>
#include <QWidget>

#include <string>

#include "platform/messages/UserNotices.h"
#include "platform/ui/MessageBox.h"

namespace sorvane {

// The boxes the windows show the operator: plain messages (IUserNotices) and OK/Cancel questions.
// Texts keep "\r" line breaks and are shown as plain text. Tests supply a fake that answers.
class IOperatorDialogs : public platform::IUserNotices {
public:
    // True when the operator answered OK.
    virtual bool askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) = 0;
};

// The Qt boxes: modal, plain text, object name platform::kMessageBoxObjectName.
class QtOperatorDialogs final : public IOperatorDialogs {
public:
    explicit QtOperatorDialogs(QWidget* parent = nullptr) : notices_(parent), parent_(parent) {}

    // Every box is also written to the log (standard error), so an unattended machine's journal
    // keeps what the operator was told.
    void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;
    bool askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;

private:
    platform::QtUserNotices notices_;
    QPointer<QWidget> parent_;
};

} // namespace sorvane
