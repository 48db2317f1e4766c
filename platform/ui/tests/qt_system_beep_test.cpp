// ctest-labels: threads
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/QtSystemBeep.h"

namespace sorvane::platform {
namespace {

// The sound is replaced by one that notes its thread, so the tests can tell where it ran without a
// real beep.
class QtSystemBeepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, as QApplication refers to them while it lives.
        static int argc = 1;
        static char name[] = "qt_system_beep_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            app_ = new QApplication(argc, argv);
        }
    }
    static inline QApplication* app_ = nullptr;

    std::vector<QThread*> soundThreads_;
    QtSystemBeep beep_{[this] { soundThreads_.push_back(QThread::currentThread()); }};
};

TEST_F(QtSystemBeepTest, SoundsAtOnceOnTheMainThread) {
    beep_.beep();
    ASSERT_EQ(soundThreads_.size(), 1u);
    EXPECT_EQ(soundThreads_[0], QCoreApplication::instance()->thread());
}

TEST_F(QtSystemBeepTest, ABeepFromAWorkerIsPostedToTheMainThread) {
    std::thread worker([this] { beep_.beep(); });
    // After the join the worker can no longer touch soundThreads_, so reading it here is no data
    // race.
    worker.join();
    EXPECT_TRUE(soundThreads_.empty()) << "the worker must not sound it itself";
    QElapsedTimer timer;
    timer.start();
    // Handling events runs the posted sound. The 10 s limit turns a sound that never comes into a
    // failed assertion instead of an endless loop.
    while (soundThreads_.empty() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(soundThreads_.size(), 1u);
    EXPECT_EQ(soundThreads_[0], QCoreApplication::instance()->thread());
}

} // namespace
} // namespace sorvane::platform
