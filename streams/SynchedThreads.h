#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/messages/ThreadRegistry.h"

namespace sorvane {

// A thread that runs one procedure once. Its owner joins it: destruction waits until the procedure
// has returned (a suspended thread that was never started runs nothing). An exception that escapes the
// procedure ends the thread and is kept as FatalException, never taken further. The object must not
// be destroyed by its own procedure (it joins the thread; use RunInThread for self-freeing work).
// Thread contract: Start, WaitFor, Finished, FatalException and SetPriorityHigher are for the owner's
// thread; Finished may be read from any thread.
class TSimpleThread {
public:
    TSimpleThread(bool createSuspended, std::function<void()> proc);
    ~TSimpleThread();
    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    // Starts a thread made suspended; does nothing when it already runs or ran.
    void Start();
    // Waits until the procedure has returned (at once when it never started).
    void WaitFor();
    bool Finished() const { return finished_.load(); }
    std::exception_ptr FatalException() const;

    // Asks for a priority above normal (what the capture and encode threads want). Linux grants it only
    // with the right to raise priorities; false when refused (the thread then runs at normal priority).
    bool SetPriorityHigher();

private:
    void run();

    std::function<void()> proc_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<int> tid_{0};   // the kernel thread id, set by the thread as it starts
    mutable std::mutex mutex_;
    std::exception_ptr fatal_;  // guarded by mutex_
};

// Runs proc once on a thread of its own that frees itself when proc returns: the caller keeps no
// handle. The thread belongs to `registry`, which waits for it at shutdown. An exception escaping
// proc ends the thread and is dropped. Throws std::system_error when no thread can be created.
void RunInThread(platform::ThreadRegistry& registry, std::function<void()> proc);

} // namespace sorvane
