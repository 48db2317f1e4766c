#pragma once
#include "platform/messages/UserNotices.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::platform {

// An IUserNotices for tests: keeps every message box asked for, from any thread, instead of showing it.
// Thread contract: all members may be called from any thread; one mutex guards the list.
class RecordingUserNotices final : public IUserNotices {
public:
    struct Notice {
        std::string caption;
        std::string text;
        NoticeIcon icon = NoticeIcon::None;
        bool operator==(const Notice&) const = default;
    };

    void showMessage(const std::string& caption, const std::string& text, NoticeIcon icon) override
    {
        {
            std::lock_guard lock(mutex_);
            notices_.push_back({caption, text, icon});
        }
        added_.notify_all();
    }

    std::vector<Notice> notices() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return notices_.size();
    }
    // The latest notice; an empty one when there is none.
    Notice last() const
    {
        std::lock_guard lock(mutex_);
        return notices_.empty() ? Notice{} : notices_.back();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }
    // Waits until at least count notices are there (for notices shown by worker threads); false on timeout.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<Notice> notices_; // guarded by mutex_
};

} // namespace sorvane::platform
