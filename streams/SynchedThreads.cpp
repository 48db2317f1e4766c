/*
 * Runs a procedure on a thread that its owner joins, or hands it to a registry that owns the
 * thread. Start waits until run has published the thread id, which SetPriorityHigher needs.
 */
#include "streams/SynchedThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvane {

TSimpleThread::TSimpleThread(bool createSuspended, std::function<void()> proc) : proc_(std::move(proc)) {
    if (!createSuspended) {
        Start();
    }
}

TSimpleThread::~TSimpleThread() {
    WaitFor();
}

void TSimpleThread::Start() {
    // After a join the thread is no longer joinable, so finished_ is what prevents a second run.
    if (thread_.joinable() || finished_.load()) {
        return;
    }
    thread_ = std::thread([this] { run(); });
    // Known before Start returns, so the owner can set the priority at once.
    tid_.wait(0);
}

void TSimpleThread::run() {
    tid_.store(static_cast<int>(::syscall(SYS_gettid)));
    tid_.notify_all();
    try {
        if (proc_) {
            proc_();
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        fatal_ = std::current_exception();
    }
    // Set after the exception is stored, so whoever sees Finished() return true also finds the
    // exception.
    finished_.store(true);
}

void TSimpleThread::WaitFor() {
    // A thread joining itself would deadlock, so a call from the procedure returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

std::exception_ptr TSimpleThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

bool TSimpleThread::SetPriorityHigher() {
    const int tid = tid_.load();
    if (!thread_.joinable() || tid == 0 || finished_.load()) {
        return false;
    }
    // Per-thread nice value: -5 is "above normal"; refused without CAP_SYS_NICE.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5) == 0;
}

void RunInThread(platform::ThreadRegistry& registry, std::function<void()> proc) {
    registry.start(std::move(proc));
}

} // namespace sorvane
