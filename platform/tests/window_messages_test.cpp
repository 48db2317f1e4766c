// ctest-labels: threads
#include "platform/messages/WindowMessages.h"
#include "platform/tests/support/ProcessUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace sorvane::platform;
using sorvane::platform::testing::processUntil;

// Qt's event queue hands events between threads under its own futex-based locks, which
// ThreadSanitizer cannot see in the uninstrumented Qt library; races reported with Qt Core on the
// stack are therefore not judged here. Races in this system's own code (the target's guard, the
// blocking send's rendezvous) stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n";
}

namespace {

struct Received {
    std::uint32_t message;
    std::intptr_t wParam;
    std::intptr_t lParam;
    QThread* thread;
};

// A window stand-in: records every message it gets; answers a send with wParam + lParam.
class RecordingReceiver : public QObject {
public:
    std::vector<Received> received; // written and read on the main thread only

protected:
    bool event(QEvent* e) override
    {
        if (auto* m = WindowMessageEvent::from(e)) {
            received.push_back({m->message(), m->wParam(), m->lParam(), QThread::currentThread()});
            m->setResult(m->wParam() + m->lParam());
            return true;
        }
        return QObject::event(e);
    }
};

class WindowMessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "platform_window_messages";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc, argv);
    }

    static QCoreApplication* app_;
};

QCoreApplication* WindowMessagesTest::app_ = nullptr;

} // namespace

TEST_F(WindowMessagesTest, EventTypeIsTheMessageNumber)
{
    for (std::uint32_t number : {0x61Fu, 0x7E3u, 0x2FADu, 0x2FFDu, 0x3016u}) {
        WindowMessageEvent event(number, -1, 2);
        EXPECT_EQ(static_cast<std::uint32_t>(event.type()), number);
        EXPECT_EQ(event.message(), number);
        EXPECT_EQ(WindowMessageEvent::from(&event), &event);
    }
    QEvent timer(QEvent::Timer);
    EXPECT_EQ(WindowMessageEvent::from(&timer), nullptr);
    QEvent otherUser(static_cast<QEvent::Type>(0x2FFD)); // a user-range event that is not a message
    EXPECT_EQ(WindowMessageEvent::from(&otherUser), nullptr);
    EXPECT_FALSE(WindowMessageEvent::isMessageNumber(999));
    EXPECT_FALSE(WindowMessageEvent::isMessageNumber(65536));
}

TEST_F(WindowMessagesTest, TheCloseRequestPassesAsItsOwnNumberAndOtherLowNumbersDoNot)
{
    RecordingReceiver window;
    QtMessageTarget target(&window);
    target.postMessage(kWindowMessageClose, 0, 0);
    target.postMessage(17, 0, 0);   // a system number the design does not use
    target.postMessage(999, 0, 0);
    target.postMessage(0x7E3, 1, 0);
    ASSERT_TRUE(processUntil([&] { return window.received.size() == 2; }));
    processUntil([] { return true; });
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].message, kWindowMessageClose);
    EXPECT_EQ(window.received[1].message, 0x7E3u);
    EXPECT_EQ(target.sendMessage(kWindowMessageClose, 4, 5), 9);

    // Its event is not Qt's own event of that number (16 is QEvent::Destroy).
    WindowMessageEvent close(kWindowMessageClose, 0, 0);
    EXPECT_NE(close.type(), QEvent::Destroy);
    EXPECT_EQ(WindowMessageEvent::from(&close), &close);
    EXPECT_EQ(close.message(), kWindowMessageClose);
    QEvent destroy(QEvent::Destroy);
    EXPECT_EQ(WindowMessageEvent::from(&destroy), nullptr);
}

TEST_F(WindowMessagesTest, PostsFromWorkersArriveInOrderOnTheReceiversThread)
{
    RecordingReceiver window;
    QtMessageTarget target(&window);
    constexpr int kWorkers = 3;
    constexpr int kEach = 500;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&target, w] {
            for (int i = 0; i < kEach; ++i)
                target.postMessage(0x2FFD + static_cast<std::uint32_t>(w), i, -i);
        });
    }
    for (auto& t : workers)
        t.join();
    ASSERT_TRUE(processUntil([&] { return window.received.size() == kWorkers * kEach; }));
    std::vector<std::intptr_t> next(kWorkers, 0);
    for (const auto& r : window.received) {
        EXPECT_EQ(r.thread, QThread::currentThread());
        const auto w = static_cast<std::size_t>(r.message - 0x2FFD);
        ASSERT_LT(w, next.size());
        EXPECT_EQ(r.wParam, next[w]);
        EXPECT_EQ(r.lParam, -next[w]);
        ++next[w];
    }
}

TEST_F(WindowMessagesTest, MessageNumbersOutsideTheUserRangeAreNotPosted)
{
    RecordingReceiver window;
    QtMessageTarget target(&window);
    target.postMessage(QEvent::Close, 1, 1); // would otherwise reach Qt as a close event
    target.postMessage(0x12345, 1, 1);
    target.postMessage(0x2FF3, 5, 6);
    ASSERT_TRUE(processUntil([&] { return !window.received.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].message, 0x2FF3u);
    EXPECT_EQ(sendMessageBlocking(&window, 10, 1, 1), 0);
}

TEST_F(WindowMessagesTest, PostingToADestroyedReceiverIsDropped)
{
    auto* window = new RecordingReceiver;
    QtMessageTarget target(window);
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread worker([&] {
        while (!stop) {
            target.postMessage(0x2FFE, posted++, 0);
            target.sendMessage(0x2FFE, -1, 0); // sends too: released once the window is gone
        }
    });
    ASSERT_TRUE(processUntil([&] { return window->received.size() > 200; }));
    delete window; // while the worker keeps posting and sending
    const int atDelete = posted.load();
    ASSERT_TRUE(processUntil([&] { return posted.load() > atDelete + 1000; }));
    stop = true;
    worker.join();
    EXPECT_FALSE(target.hasReceiver());
    QCoreApplication::processEvents();
}

TEST_F(WindowMessagesTest, TargetMayGoBeforeItsReceiver)
{
    RecordingReceiver window;
    {
        QtMessageTarget target(&window);
        target.postMessage(0x2FCB, 1, 0);
    }
    ASSERT_TRUE(processUntil([&] { return window.received.size() == 1; }));
    QtMessageTarget none(nullptr);
    none.postMessage(0x2FCB, 1, 0);
    EXPECT_EQ(none.sendMessage(0x2FCB, 1, 0), 0);
    EXPECT_FALSE(none.hasReceiver());
}

TEST_F(WindowMessagesTest, BlockingSendReturnsTheReceiversResult)
{
    RecordingReceiver window;
    QtMessageTarget target(&window);

    // On the receiver's own thread: delivered at once, no event loop needed.
    EXPECT_EQ(sendMessageBlocking(&window, 0x2FDF, 40, 2), 42);
    EXPECT_EQ(target.sendMessage(0x2FDF, 1, 2), 3);
    ASSERT_EQ(window.received.size(), 2u);

    // From a worker: it waits until the main thread has handled each message, in order.
    std::atomic<bool> done{false};
    std::vector<std::intptr_t> results;
    std::thread scan([&] {
        for (int i = 0; i < 50; ++i) {
            results.push_back(sendMessageBlocking(&window, 0x2FE9, i, 100));
            // Handled before the send returned.
            results.push_back(target.sendMessage(0x2FD5, i, 0));
        }
        done = true;
    });
    ASSERT_TRUE(processUntil([&] { return done.load(); }));
    scan.join();
    ASSERT_EQ(results.size(), 100u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(results[2 * i], i + 100);
        EXPECT_EQ(results[2 * i + 1], i);
    }
    ASSERT_EQ(window.received.size(), 102u);
    for (std::size_t k = 2; k < window.received.size(); ++k)
        EXPECT_EQ(window.received[k].thread, QThread::currentThread());
}

TEST_F(WindowMessagesTest, BlockingSendIsReleasedWhenTheReceiverDiesFirst)
{
    auto* window = new RecordingReceiver;
    QtMessageTarget target(window);
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::intptr_t result = -1;
    std::thread worker([&] {
        started = true;
        result = target.sendMessage(0x2FE9, 5, 5);
        returned = true;
    });
    while (!started)
        std::this_thread::yield();
    // The main thread never runs its loop before the window goes, so the send cannot be delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delete window;
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(result, 0);
}
