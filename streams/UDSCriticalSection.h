#pragma once
#include <mutex>

namespace sorvane {

// A lock that the owning thread may enter again (it must leave as often as it entered), as the
// stream library's FIFO and the recorders use it. Also BasicLockable (lock/unlock), so
// std::lock_guard and std::scoped_lock work with it.
// Thread contract: Enter and Leave from any thread; Leave only by the thread that entered.
class TDSCriticalSection {
public:
    TDSCriticalSection() = default;
    TDSCriticalSection(const TDSCriticalSection&) = delete;
    TDSCriticalSection& operator=(const TDSCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace sorvane
