/*
 * Stores posted messages in arrival order under one mutex and wakes waiters after each, so a test
 * can block until a message number has come a set number of times. Readers get copies, which stay
 * valid while other threads keep posting.
 */
#pragma once
#include "platform/messages/MessageTarget.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sorvane::testing {

// A window for tests: keeps every message posted to it, from any thread.
class CollectingMessageTarget final : public platform::IMessageTarget {
public:
    struct Message {
        std::uint32_t message;
        std::intptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };

    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override
    {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({message, wParam, lParam});
        }
        // Signalled after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    std::vector<Message> Messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> Of(std::uint32_t message) const
    {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : messages_)
            if (m.message == message)
                out.push_back(m);
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // Counts messages since the last Clear, including those posted before the call; more than
    // count also satisfies it. A second round on the same window therefore needs a Clear first or
    // a running total.
    bool WaitFor(std::uint32_t message, std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& m : messages_)
                n += m.message == message;
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
};

} // namespace sorvane::testing
