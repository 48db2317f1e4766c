// ctest-labels: threads
// The main window's message target: the Log levels and, while the Log heartbeat comes, the HiFi
// levels wait in it instead of waking the window; without a heartbeat they travel as events; and
// with the captures posting from their own threads, no HiFi level is lost or shown twice.
#include "logger/ui/MainWindowTarget.h"
#include "logger/ui/tests/support/WindowTestKit.h"

#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

// Qt's event queue hands events between threads under its own locks, which ThreadSanitizer cannot
// see in the uninstrumented Qt libraries; races reported with Qt on the stack are therefore not
// judged here. The target's own state (its queue, its atomics) stays checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Widgets.so\n"; }

namespace sorvane::testing {
namespace {

using Levels = std::vector<std::pair<std::intptr_t, std::intptr_t>>;

// Keeps the messages that reach it as events.
class MessageCounter final : public QObject {
public:
    bool event(QEvent* event) override {
        if (auto* message = platform::WindowMessageEvent::from(event)) {
            received.push_back(message->message());
            hifi.emplace_back(message->wParam(), message->lParam());
            if (message->message() != WM_HIFI_LEVELS)
                hifi.pop_back();
            return true;
        }
        return QObject::event(event);
    }
    std::vector<std::uint32_t> received;
    Levels hifi; // the HiFi levels that came as events
};

class MainWindowTargetTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
};

TEST_F(MainWindowTargetTest, LevelsWaitOnlyWhileAHeartbeatWillShowThem) {
    std::int64_t now = 1'000'000'000;
    MessageCounter window;
    TMainWindowTarget target(&window, [&] { return now; });

    target.postMessage(WM_LOG_LEVELS, 30000, 20000);
    target.postMessage(WM_HIFI_LEVELS, 1, 2); // no heartbeat yet: an event
    target.postMessage(WM_LOG_ENCODED, 1, 1);
    now += 100'000'000;
    target.postMessage(WM_HIFI_LEVELS, 3, 4); // the next heartbeat shows these two
    target.postMessage(WM_HIFI_LEVELS, 5, 6);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.received, (std::vector<std::uint32_t>{WM_HIFI_LEVELS, WM_LOG_ENCODED}));
    EXPECT_EQ(target.LatestLogLevels(), (std::pair<int, int>{30000, 20000})) << "kept, never an event";
    EXPECT_EQ(target.TakeQueuedHiFiLevels(), (Levels{{3, 4}, {5, 6}}));
    EXPECT_TRUE(target.TakeQueuedHiFiLevels().empty());

    now += std::chrono::nanoseconds(TMainWindowTarget::kHeartbeatGap).count(); // the heartbeat stopped
    window.received.clear();
    target.postMessage(WM_HIFI_LEVELS, 7, 8);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.received, (std::vector<std::uint32_t>{WM_HIFI_LEVELS}));
    EXPECT_TRUE(target.TakeQueuedHiFiLevels().empty());

    // However steady the heartbeat, a queue that nobody takes stops growing: the rest are events.
    window.received.clear();
    target.postMessage(WM_LOG_ENCODED, 1, 1);
    for (std::intptr_t n = 0; n < 20; ++n)
        target.postMessage(WM_HIFI_LEVELS, n, n);
    QCoreApplication::processEvents();
    EXPECT_EQ(target.TakeQueuedHiFiLevels().size(), TMainWindowTarget::kMostQueued);
    EXPECT_EQ(window.received.size(), 1 + 20 - TMainWindowTarget::kMostQueued);
}

TEST_F(MainWindowTargetTest, EveryHiFiLevelPostedFromTheCaptureThreadsArrivesOnce) {
    MessageCounter window;
    TMainWindowTarget target(&window);
    constexpr int kLevels = 2000;
    std::atomic<bool> done{false};
    std::thread heartbeat([&] {
        do {
            target.postMessage(WM_LOG_LEVELS, 100, 200);
            target.postMessage(WM_LOG_ENCODED, 1, 1);
            std::this_thread::yield();
        } while (!done.load());
    });
    std::thread hifi([&] {
        for (std::intptr_t n = 0; n < kLevels; ++n)
            target.postMessage(WM_HIFI_LEVELS, n, -n);
        done.store(true);
    });
    Levels shown; // in the order the window would show them
    auto take = [&] {
        for (const auto& levels : target.TakeQueuedHiFiLevels())
            shown.push_back(levels);
    };
    while (!done.load()) {
        take();
        QCoreApplication::processEvents();
        // As the window does: the waiting levels before each event's own.
        for (const auto& levels : window.hifi)
            shown.push_back(levels);
        window.hifi.clear();
    }
    hifi.join();
    heartbeat.join();
    take();
    QCoreApplication::processEvents();
    for (const auto& levels : window.hifi)
        shown.push_back(levels);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kLevels));
    std::vector<bool> seen(kLevels, false);
    for (const auto& [left, right] : shown) {
        ASSERT_TRUE(left >= 0 && left < kLevels && right == -left);
        EXPECT_FALSE(seen[static_cast<std::size_t>(left)]) << left << " shown twice";
        seen[static_cast<std::size_t>(left)] = true;
    }
    EXPECT_EQ(target.LatestLogLevels(), (std::pair<int, int>{100, 200}));
}

} // namespace
} // namespace sorvane::testing
