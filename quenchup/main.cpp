// Quenchup: started by the UPS monitoring software when mains power fails. Shows a notice, asks the
// recorder's playback browser to close, then tells the running recorder to stop (and, if the
// recorder's settings say so, to switch the machine off), and ends. Reads no command line.

#include <QApplication>

#include <cstdio>

#include "QuenchupForm.h"
#include "QuenchupSettings.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The program folder as the kernel names the running program, whoever started it and how.
    const std::string programFolder = QApplication::applicationDirPath().toStdString();
    const bool closeWindows = quenchup::readCloseWindows(programFolder + "/" + quenchup::kSettingsFileName);
    quenchup::TQuenchupr form(programFolder, closeWindows);
    std::printf("%s\n", form.noticeText().toStdString().c_str());
    std::fflush(stdout);
    form.show();
    return application.exec();
}
