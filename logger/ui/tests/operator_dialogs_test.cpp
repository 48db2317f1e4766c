// The operator's boxes once the display is gone: a message is then a line of the log and no box.
// (A box made in the exit hook that stops the recordings after the display went away crashed the
// program inside Qt, before the Log task's last file was stamped.)
#include "logger/ui/OperatorDialogs.h"
#include "platform/ui/tests/support/OpenMessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <string>
#include <vector>

namespace sorvane {
namespace {

using platform::testing::OpenMessageBoxes;

class OperatorDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ui_operator_dialogs";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void TearDown() override {
        for (QMessageBox* box : OpenMessageBoxes())
            delete box;
    }
};

TEST_F(OperatorDialogsTest, OnceLogOnlyAMessageIsALogLineAndNoBox) {
    std::vector<std::string> lines;
    QtOperatorDialogs dialogs(nullptr, [&](const std::string& line) { lines.push_back(line); });
    dialogs.showMessage("Sorvane", "Before", platform::NoticeIcon::Warning);
    ASSERT_EQ(OpenMessageBoxes().size(), 1u) << "the box before the display went";

    dialogs.LogOnly();
    dialogs.showMessage("Sorvane", "The HiFi recording file\rx.wav\rcould not be finished.", platform::NoticeIcon::Error);
    dialogs.showMessageAndWait("Sorvane", "Waits for nobody.", platform::NoticeIcon::Information);
    EXPECT_EQ(OpenMessageBoxes().size(), 1u) << "a box was made once the display was gone";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         platform::noticeLogLine("Sorvane", "Before"),
                         platform::noticeLogLine("Sorvane", "The HiFi recording file\rx.wav\rcould not be finished."),
                         platform::noticeLogLine("Sorvane", "Waits for nobody.")}));
}

} // namespace
} // namespace sorvane
