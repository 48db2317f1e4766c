// ctest-labels: threads
// SIGTERM, SIGINT and SIGHUP reach the owner's event loop as calls on its thread, one per signal and
// in order, whichever thread the kernel delivers them to; nothing runs inside the signal handler;
// the previous dispositions come back when the object goes.
#include "platform/system/TerminationSignals.h"
#include "platform/tests/support/ProcessUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using sorvane::platform::TerminationSignals;
using sorvane::platform::testing::processUntil;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_termination_signals";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class TerminationSignalsTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    std::vector<int> received;
    std::vector<std::thread::id> threads;
    TerminationSignals::Handler recordInto() {
        return [this](int number) {
            received.push_back(number);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST_F(TerminationSignalsTest, EachSignalIsOneCallOnTheOwnersLoopInOrder) {
    TerminationSignals watcher(recordInto());
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGTERM})
        ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(received.empty()) << "nothing runs before the loop does";
    ASSERT_TRUE(processUntil([&] { return received.size() == 4; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));
    for (const auto& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(TerminationSignalsTest, ASignalTakenByAnotherThreadStillReachesTheOwner) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a handler only when the thread it interrupted next leaves one of its
    // intercepted calls; a signal aimed at one parked thread then comes late or not at all (seen in a
    // quarter of the runs), which says nothing of the kernel's delivery that this case is about.
    GTEST_SKIP() << "ThreadSanitizer defers a thread-directed signal's handler to its own interception points";
#endif
    TerminationSignals watcher(recordInto());
    std::atomic<bool> release{false};
    std::thread worker([&] {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a worker busy in a system call
    });
    ASSERT_EQ(::pthread_kill(worker.native_handle(), SIGTERM), 0); // handled on the worker's thread
    ASSERT_TRUE(processUntil([&] { return !received.empty(); }));
    release = true;
    worker.join();
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
    EXPECT_EQ(threads.at(0), std::this_thread::get_id());
}

TEST_F(TerminationSignalsTest, ASignalDuringTheHandlerComesAfterItAndTheOldDispositionsReturn) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    {
        TerminationSignals watcher([&](int number) {
            received.push_back(number);
            if (received.size() == 1)
                ::raise(SIGINT); // a second signal while the first is handled
            received.push_back(-number); // the first call finishes before the second begins
        });
        EXPECT_THROW(TerminationSignals second({}), std::runtime_error) << "one process-wide handler";
        ::raise(SIGTERM);
        ASSERT_TRUE(processUntil([&] { return received.size() == 4; }));
        EXPECT_EQ(received, (std::vector<int>{SIGTERM, -SIGTERM, SIGINT, -SIGINT}));
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    TerminationSignals again(recordInto()); // the slot is free again
    ::raise(SIGHUP);
    ASSERT_TRUE(processUntil([&] { return !received.empty() && received.back() == SIGHUP; }));
}

} // namespace
