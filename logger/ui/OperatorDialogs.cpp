#include "logger/ui/OperatorDialogs.h"

#include <QMessageBox>

#include <iostream>

namespace sorvane {

namespace {
void logBox(const std::string& caption, const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::cerr << caption << ": " << line << std::endl;
}
} // namespace

void QtOperatorDialogs::showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) {
    logBox(caption, text);
    notices_.showMessage(caption, text, icon);
}

bool QtOperatorDialogs::askOkCancel(const std::string& caption, const std::string& text, platform::NoticeIcon icon) {
    logBox(caption, text);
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
    return box.exec() == QMessageBox::Ok;
}

} // namespace sorvane
