#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane::platform {

// One numbered message to a worker thread (what a thread message was): the number and two arguments.
struct ThreadMessage {
    std::uint32_t message = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The message queue of one worker thread: bounded, first in first out, with an explicit quit.
// Any number of threads post; the worker takes. A message posted before quit() is still taken; once
// the queue is empty after quit(), take() answers nullopt at once (the worker's signal to end).
// post() never blocks: it refuses when the queue is full or has quit, and then leaves the caller's
// message untouched (a moved-from buffer is not lost).
// Thread contract: every member may be called from any thread; one mutex guards the queue and the
// quit flag; take() waits on a condition variable that post() and quit() notify.
template <class T = ThreadMessage>
class ThreadMessageQueue {
public:
    // The queue limit of the original thread message queues.
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit ThreadMessageQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    bool post(const T& message)
    {
        {
            std::lock_guard lock(mutex_);
            if (quit_ || queue_.size() >= capacity_)
                return false;
            queue_.push_back(message);
        }
        ready_.notify_one();
        return true;
    }

    // Moves the message in only when the queue takes it.
    bool post(T&& message)
    {
        {
            std::lock_guard lock(mutex_);
            if (quit_ || queue_.size() >= capacity_)
                return false;
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for the next message; nullopt once the queue has quit and is empty.
    std::optional<T> take()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        return popLocked();
    }

    // As take(), but gives up after the timeout (nullopt; quitRequested() tells the two apart).
    template <class Rep, class Period>
    std::optional<T> take(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return quit_ || !queue_.empty(); });
        return popLocked();
    }

    // The next message if one is waiting, without blocking.
    std::optional<T> tryTake()
    {
        std::lock_guard lock(mutex_);
        return popLocked();
    }

    // Refuses further posts and wakes every waiting taker; messages already queued stay to be taken.
    void quit()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        ready_.notify_all();
    }

    bool quitRequested() const
    {
        std::lock_guard lock(mutex_);
        return quit_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    std::size_t capacity() const { return capacity_; }

private:
    std::optional<T> popLocked()
    {
        if (queue_.empty())
            return std::nullopt;
        std::optional<T> message(std::move(queue_.front()));
        queue_.pop_front();
        return message;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_; // guarded by mutex_
    bool quit_ = false;   // guarded by mutex_
};

} // namespace sorvane::platform
