/*
 * Gathers log lines under one mutex and lets a test block until enough of them hold a given text.
 * The sink appends a line and then signals the condition variable, on which WaitFor counts the
 * lines afresh. Readers get copies, so they can walk them while recorders go on logging.
 */
#pragma once
#include "recorders/RecorderLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::testing {

// A recorder log for tests: keeps every line written to it, from any thread.
class CollectingLog {
public:
    // The returned function captures this, so the object must outlive whatever still logs through
    // it.
    TRecorderLog Sink()
    {
        return [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            changed_.notify_all();
        };
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that hold text.
    std::vector<std::string> With(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Lines that came before the call count too, back to the last Clear. Returns false on timeout.
    bool WaitFor(const std::string& text, std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& line : lines_)
                n += line.find(text) != std::string::npos;
            return n >= count;
        });
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace sorvane::testing
