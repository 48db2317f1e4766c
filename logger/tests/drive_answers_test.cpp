// The time-limited question whether a drive answers: a check that comes back answers yes, one that
// hangs answers no once the limit is out, and while it still hangs every later question for that
// folder is answered no at once without another check; once it has come back, the next question
// checks afresh. Other folders are asked on their own.
#include "logger/DriveAnswers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sorvane;
using namespace std::chrono_literals;

namespace {

// A check that waits while its folder is held, as a call on a hung drive waits in the kernel.
class HeldChecks {
public:
    void Hold(const std::string& folder) {
        std::lock_guard guard(lock_);
        held_.push_back(folder);
    }
    void Release() {
        {
            std::lock_guard guard(lock_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // Waits until no check stands in the hold.
    bool WaitNoneWaiting() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return waiting_ == 0; });
    }
    TDriveAnswers::TCheck Check() {
        return [this](const std::string& root, const std::string& folder) {
            std::unique_lock guard(lock_);
            calls.push_back(root + " " + folder);
            ++waiting_;
            changed_.wait(guard, [&] { return std::find(held_.begin(), held_.end(), folder) == held_.end(); });
            --waiting_;
            changed_.notify_all();
        };
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock_);
        return calls;
    }
    ~HeldChecks() { Release(); }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> held_;
    int waiting_ = 0;
    std::vector<std::string> calls;
};

// Asks every 10 ms until the folder answers; false after the limit.
bool AnswersWithin(TDriveAnswers& answers, const std::string& root, const std::string& folder,
                   std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!answers.Answers(root, folder)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Long enough for an unheld check on a loaded machine; a held one never comes back within it.
constexpr auto kLimit = 2s;

TEST(DriveAnswers, AHungFolderIsAnsweredNoUntilItsCheckComesBack) {
    HeldChecks checks;
    {
        TDriveAnswers answers(kLimit, checks.Check());
        EXPECT_TRUE(answers.Answers("/d", "/d/Logger/HiFiAudio/"));

        checks.Hold("/d/Logger/HiFiAudio/");
        EXPECT_FALSE(answers.Answers("/d", "/d/Logger/HiFiAudio/"));
        EXPECT_FALSE(answers.Answers("/d", "/d/Logger/HiFiAudio/"));
        EXPECT_EQ(checks.Calls().size(), 2u) << "a second thread was sent to wait on the hung drive";
        EXPECT_TRUE(answers.Answers("/c", "/c/Logger/Audio/")) << "another folder waits for the hung one";

        checks.Release(); // the drive answers again
        ASSERT_TRUE(checks.WaitNoneWaiting());
        // The check's thread marks it done a moment after the call came back (later still on a loaded
        // machine): a question meanwhile is still answered no, without another check.
        EXPECT_TRUE(AnswersWithin(answers, "/d", "/d/Logger/HiFiAudio/", 30s));
        EXPECT_EQ(checks.Calls(), (std::vector<std::string>{"/d /d/Logger/HiFiAudio/", "/d /d/Logger/HiFiAudio/",
                                                            "/c /c/Logger/Audio/", "/d /d/Logger/HiFiAudio/"}));
    }
}

} // namespace
