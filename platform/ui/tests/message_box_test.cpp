// ctest-labels: threads
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/ui/MessageBox.h"
#include "platform/tests/support/ProcessUntil.h"
#include "platform/ui/tests/support/OpenMessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace sorvane::platform;
using sorvane::platform::testing::OpenMessageBoxes;
using sorvane::platform::testing::processUntil;

namespace {

// What one box showed, copied out because the box itself is gone once showMessageBox returns.
struct SeenBox {
    QString caption;
    QString text;
    Qt::TextFormat format;
    QMessageBox::Icon icon;
};

// Closes every message box that appears, keeping what it showed.
class BoxCloser {
public:
    // The timer is what ends a modal call: the event loop inside exec() fires it every 10 ms and
    // accept() closes the box found. A BoxCloser must therefore exist before showMessageBox is
    // called, or the test would hang.
    BoxCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Only visible boxes with the shared object name are touched, so other top-level
                // widgets stay as they are.
                if (!box || box->objectName() != kMessageBoxObjectName || !box->isVisible())
                    continue;
                seen.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
                box->accept();
            }
        });
        timer_.start();
    }
    std::vector<SeenBox> seen;

private:
    QTimer timer_;
};

// Widgets and timers need a QApplication, so every test that shows a box uses this fixture.
class MessageBoxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, because QApplication refers to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "ui_message_box";
        static char* argv[] = {name, nullptr};
        // Made only when there is none yet, as a process can hold just one; it is left alive after
        // the suite.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};

} // namespace

// Needs no QApplication, since only strings are converted. The cases tell a pair from two single
// breaks: "\r\n" gives one "\n", but "\n\r" and "\r\r" give two.
TEST(MessageBoxText, CarriageReturnsBecomeLineBreaks)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"one\rtwo", "one\ntwo"},
        {"one\r\ntwo", "one\ntwo"},
        {"a\r\rb", "a\n\nb"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {"trailing\r", "trailing\n"},
        {"no breaks", "no breaks"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageBoxText(c.in).toStdString(), c.out) << c.in;
}

TEST_F(MessageBoxTest, ShowsThePlainTextWithLineBreaks)
{
    BoxCloser closer;
    // Returns only after the closer has accepted the box, so seen is complete below without any
    // further event handling.
    showMessageBox(nullptr, "Sorvane",
                   "Sorvane cannot record!!\rNo audio recording devices are available on this computer.",
                   NoticeIcon::Error);
    // Markup in a text (a file or device name) shows as it is.
    showMessageBox(nullptr, "Sorvane", "File <b>x</b> & co\r\nnext", NoticeIcon::Warning);
    ASSERT_EQ(closer.seen.size(), 2u);
    EXPECT_EQ(closer.seen[0].caption, "Sorvane");
    EXPECT_EQ(closer.seen[0].text,
              "Sorvane cannot record!!\nNo audio recording devices are available on this computer.");
    EXPECT_EQ(closer.seen[0].format, Qt::PlainText);
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(closer.seen[1].text, "File <b>x</b> & co\nnext");
    EXPECT_EQ(closer.seen[1].format, Qt::PlainText);
    EXPECT_EQ(closer.seen[1].icon, QMessageBox::Warning);
}

TEST_F(MessageBoxTest, IconsMapToTheBoxIcons)
{
    BoxCloser closer;
    // The calls block one after another, so seen[0] to seen[3] follow the order of this list.
    for (NoticeIcon icon : {NoticeIcon::None, NoticeIcon::Information, NoticeIcon::Warning, NoticeIcon::Error})
        showMessageBox(nullptr, "c", "t", icon);
    ASSERT_EQ(closer.seen.size(), 4u);
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(closer.seen[1].icon, QMessageBox::Information);
    EXPECT_EQ(closer.seen[2].icon, QMessageBox::Warning);
    EXPECT_EQ(closer.seen[3].icon, QMessageBox::Critical);
}

// An operator who comes only after 10 s and closes every notice box: should a notice block, this
// ends the wait, and the test sees that the operator had to come.
class LateOperator {
public:
    // Its timer needs a running event loop: it can fire only if a notice call, or the pumping
    // around it, goes on for 10 s.
    LateOperator()
    {
        timer_.setInterval(10000);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QMessageBox* box : OpenMessageBoxes()) {
                ++closed;
                box->accept();
            }
        });
        timer_.start();
    }
    int closed = 0;

private:
    QTimer timer_;
};

TEST_F(MessageBoxTest, ANoticeIsLoggedAndLeftOpenInANonModalBoxWithoutWaiting)
{
    std::vector<std::string> log;
    // Started before the notices, so that a call that blocks would be ended and counted in closed
    // instead of hanging the test.
    LateOperator lateOperator;
    {
        // The inner block ends the life of notices while a box is still open, which the check
        // after it relies on.
        QtUserNotices notices(nullptr, [&](const std::string& line) { log.push_back(line); });
        // On the main thread, with no event handled: the call returns with the box open.
        notices.showMessage("Sorvane", "Sorvane HiFi cannot record!\rNo drives", NoticeIcon::Warning);
        EXPECT_EQ(lateOperator.closed, 0) << "the call waited for the box";
        std::vector<QMessageBox*> open = OpenMessageBoxes();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]->windowModality(), Qt::NonModal);
        EXPECT_EQ(open[0]->windowTitle(), "Sorvane");
        EXPECT_EQ(open[0]->text(), "Sorvane HiFi cannot record!\nNo drives");
        EXPECT_EQ(open[0]->textFormat(), Qt::PlainText);
        EXPECT_EQ(open[0]->icon(), QMessageBox::Warning);
        // The log is written within the call, so it can be read at once; the "\r" has become a
        // blank, unlike in the box, where it is a line break.
        EXPECT_EQ(log, std::vector<std::string>{"box: Sorvane: Sorvane HiFi cannot record! No drives"});

        // The same notice again raises the open box; another one opens a second box.
        notices.showMessage("Sorvane", "Sorvane HiFi cannot record!\rNo drives", NoticeIcon::Warning);
        EXPECT_EQ(notices.openBoxes(), 1u);
        notices.showMessage("Sorvane", "another", NoticeIcon::Information);
        EXPECT_EQ(notices.openBoxes(), 2u);
        // Three calls gave two boxes: a repeated notice saves a box but not its log line.
        EXPECT_EQ(log.size(), 3u) << "every notice is logged";

        // OK closes a box whenever the operator comes.
        open[0]->button(QMessageBox::Ok)->click();
        // A closed box is deleted by the event loop, not within click(), so events have to run
        // before the count falls from 2 to 1.
        ASSERT_TRUE(processUntil([&] { return notices.openBoxes() == 1u; }));
    }
    QApplication::processEvents();
    // The box with "another" was never closed by hand; the destructor of notices deleted it.
    EXPECT_TRUE(OpenMessageBoxes().empty()) << "the boxes go with their owner";
}

TEST_F(MessageBoxTest, ANoticeFromAWorkerDuringTheMainThreadsPumpingHoldsNeitherUp)
{
    // A stop that pumps its messages while a worker reports: the worker returns at once, the box
    // comes up on the main thread and the pumping goes on with the box open.
    LateOperator lateOperator;
    // An empty function object would write to standard error; this sink does nothing and keeps the
    // test output quiet.
    QtUserNotices notices(nullptr, [](const std::string&) {});
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        notices.showMessage("KVR", "from\ra worker", NoticeIcon::Error);
        returned = true;
    });
    worker.join(); // the main thread has run no events: the worker did not wait for the box
    // The flag is set after showMessage, so it proves that the call came back with no event
    // handled on the main thread.
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(OpenMessageBoxes().empty()) << "shown on the main thread, later";
    // The passes run the queued call that opens the box. If showing it waited for an answer, one
    // pass would last until the late operator came, and closed would no longer be 0.
    for (int pass = 0; pass < 11; ++pass)
        QApplication::processEvents();
    EXPECT_EQ(lateOperator.closed, 0) << "the pumping waited for the box";
    std::vector<QMessageBox*> open = OpenMessageBoxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->text(), "from\na worker");
    EXPECT_EQ(open[0]->windowModality(), Qt::NonModal);
}

TEST_F(MessageBoxTest, NoticesQueuedWhenTheirOwnerGoesAreDropped)
{
    {
        // No events run between the worker's call and the end of this block, so the box is still
        // queued when context_ is destroyed, and Qt discards the call with its receiver.
        QtUserNotices notices(nullptr, [](const std::string&) {});
        std::thread worker([&] { notices.showMessage("late", "never shown", NoticeIcon::None); });
        worker.join();
    }
    // Gives a call that had survived its owner the chance to show a box.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

TEST(RecordingUserNotices, KeepsNoticesFromAnyThread)
{
    RecordingUserNotices notices;
    std::vector<std::thread> threads;
    // i is captured by value, because the loop changes it while the threads already run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&notices, i] {
            for (int k = 0; k < 100; ++k)
                notices.showMessage("c" + std::to_string(i), "t", NoticeIcon::Warning);
        });
    // 4 threads with 100 notices each make 400. The wait comes before the joins, so it has to see
    // counts that other threads are still raising; 20 s bounds it.
    EXPECT_TRUE(notices.waitForCount(400, std::chrono::seconds(20)));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(notices.count(), 400u);
    // Which thread came last is open, so only the icon, the same in every notice, can be checked.
    EXPECT_EQ(notices.last().icon, NoticeIcon::Warning);
    notices.clear();
    EXPECT_EQ(notices.count(), 0u);
    notices.showMessage("Sorvane", "a\rb", NoticeIcon::Error);
    // The recorder keeps the text as it was passed: the "\r" is not turned into a line break.
    EXPECT_EQ(notices.last(), (RecordingUserNotices::Notice{"Sorvane", "a\rb", NoticeIcon::Error}));
}
