#include "platform/messages/ThreadRegistry.h"

#include <vector>

namespace sorvane::platform {

ThreadRegistry::~ThreadRegistry() {
    waitForAll();
}

void ThreadRegistry::start(std::function<void()> body) {
    std::unique_lock lock(mutex_);
    reapLocked(lock);
    auto entry = threads_.emplace(threads_.end());
    try {
        // The list node stays where it is until it is reaped, so the thread may keep the iterator.
        entry->thread = std::thread([this, entry, body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
                // Dropped with the thread, as a self-freeing thread's fatal exception is.
            }
            body = nullptr;  // release what the body holds before we report the end
            {
                std::lock_guard done(mutex_);
                entry->finished = true;
            }
            changed_.notify_all();
        });
    } catch (...) {
        threads_.erase(entry);
        throw;
    }
}

std::size_t ThreadRegistry::running() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Entry& entry : threads_) {
        count += entry.finished ? 0 : 1;
    }
    return count;
}

void ThreadRegistry::reapLocked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> finished;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished) {
            finished.push_back(std::move(it->thread));
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    if (finished.empty()) {
        return;
    }
    // A finished thread only has to leave its last unlock; join without holding the list.
    lock.unlock();
    for (std::thread& thread : finished) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    lock.lock();
}

void ThreadRegistry::waitForAll() {
    std::unique_lock lock(mutex_);
    for (;;) {
        reapLocked(lock);
        if (threads_.empty()) {
            return;
        }
        changed_.wait(lock, [this] {
            for (const Entry& entry : threads_) {
                if (entry.finished) {
                    return true;
                }
            }
            return false;
        });
    }
}

} // namespace sorvane::platform
