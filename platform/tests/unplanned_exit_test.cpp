/*
 * Checks which ways of ending a process make the guard run its handler. std::exit ends the whole
 * process, so runChild forks a child for each case and watches from the parent. The handler writes
 * into a pipe; the parent reads it to the end, then collects the exit status. The second test
 * needs no child.
 */
#include "platform/system/UnplannedExit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using sorvane::platform::UnplannedExit;

namespace {

// How a child process ends: exit() on the guard's thread, on another thread, or after the guard
// has gone; what its handler wrote to the pipe, and its exit status.
enum class Ending { OnTheOwnersThread, OnAnotherThread, AfterTheGuardWent };

struct Outcome {
    std::string written;
    int status = -1;
};

Outcome runChild(Ending ending) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        // std::exit does not destroy local objects, so the guard is still alive in the first two
        // cases. The optional lets the third case destroy it beforehand.
        std::optional<UnplannedExit> guard;
        guard.emplace([out] { (void)!::write(out, "stopped", 7); });
        switch (ending) {
        case Ending::OnTheOwnersThread:
            std::exit(1);
        case Ending::OnAnotherThread:
            std::thread([] { std::exit(2); }).join();
            break;
        case Ending::AfterTheGuardWent:
            guard.reset();
            std::exit(3);
        }
        ::_exit(99);
    }
    ::close(fds[1]);
    Outcome outcome;
    char buffer[32];
    ssize_t n = 0;
    // The parent has closed its own write end, so read returns 0 once the child is gone, even if
    // nothing was written.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        outcome.written.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which no case expects.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace

TEST(UnplannedExitTest, RunsOnceForAnExitOnItsOwnThreadWhileItLives) {
    struct Case {
        const char* name;
        Ending ending;
        const char* written;
        int status;
    };
    for (const Case& c : {Case{"the owner's thread", Ending::OnTheOwnersThread, "stopped", 1},
                          Case{"another thread", Ending::OnAnotherThread, "", 2},
                          Case{"after the guard", Ending::AfterTheGuardWent, "", 3}}) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runChild(c.ending);
        EXPECT_EQ(outcome.written, c.written);
        EXPECT_EQ(outcome.status, c.status) << "the exit status stays the caller's";
    }
}

TEST(UnplannedExitTest, OnlyOneCanExistAtATime) {
    UnplannedExit first([] {});
    EXPECT_THROW(UnplannedExit([] {}), std::runtime_error);
}
