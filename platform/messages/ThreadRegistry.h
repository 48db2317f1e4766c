#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sorvane::platform {

// Owner of the threads that "free themselves": a thread started here runs its body once and is then
// released without anyone keeping a handle to it. The registry joins every finished thread (the
// next start or wait reaps them) and waitForAll / the destructor wait until all have ended, so no
// such thread outlives its registry. Whoever starts such threads owns a registry (the application
// one for the whole program) and passes it on; there is no global one.
//
// Thread contract: start, running and waitForAll may be called from any thread, also from a thread of
// this registry (a body may start another). waitForAll and the destructor must not be called from a
// thread of this registry (it would wait for itself). One mutex guards the thread list.
class ThreadRegistry {
public:
    ThreadRegistry() = default;
    ~ThreadRegistry();
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    // Runs `body` on a new thread. An exception that escapes the body ends that thread and is dropped
    // (the body is expected to report its own failures). Throws std::system_error when no thread can
    // be created (the body then does not run).
    void start(std::function<void()> body);

    // Threads started and not yet ended.
    std::size_t running() const;

    // Waits until every thread started here (including ones started meanwhile) has ended and joins them.
    void waitForAll();

private:
    struct Entry {
        std::thread thread;
        bool finished = false;  // guarded by mutex_
    };
    void reapLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> threads_;  // guarded by mutex_
};

} // namespace sorvane::platform
