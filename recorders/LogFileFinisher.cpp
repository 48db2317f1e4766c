/*
 * Runs one worker thread that takes ended files off a queue, stops each file's job, stamps the
 * file and appends the outcome to a bounded record. Add and the destructor change state under
 * mutex_ and wake the worker through changed_. The worker holds that mutex only to take a file and
 * to record its result, so slow disk work does not hold up Add. WaitIdle polls the queue and the
 * busy flag, and watches progress_ to tell slow work from stuck work.
 */
#include "recorders/LogFileFinisher.h"

namespace sorvane {

namespace {

// The record of finished files keeps this many (the newest).
constexpr std::size_t kFinishedKept = 64;

} // namespace

TLogFileFinisher::TLogFileFinisher(TStamp stamp) : stamp_(std::move(stamp)), thread_([this] { Execute(); }) {}

TLogFileFinisher::~TLogFileFinisher()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TLogFileFinisher::Add(THxEndedFile file)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(file));
    }
    changed_.notify_all();
}

bool TLogFileFinisher::WaitIdle(const TStopWait& wait)
{
    return WaitWhileProgressing(
        wait,
        [this] {
            std::lock_guard lock(mutex_);
            return queue_.empty() && !busy_;
        },
        [this] { return progress_.load(); });
}

std::vector<TLogFileFinisher::TFinished> TLogFileFinisher::Finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

std::vector<std::string> TLogFileFinisher::Pending() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (busy_)
        names.push_back(busyName_);
    for (const auto& file : queue_)
        names.push_back(file.fileName);
    return names;
}

void TLogFileFinisher::Execute()
{
    for (;;) {
        THxEndedFile file;
        {
            std::unique_lock lock(mutex_);
            // Quitting waits for the queue: every file handed over is finished.
            changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            file = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop; otherwise WaitIdle could see an empty queue and
            // no busy file while this one is still unfinished.
            busy_ = true;
            busyName_ = file.fileName;
        }
        // Starts out as a failure, so a StopEncoding that throws is recorded as HXR_FAIL.
        TFinished done{file.fileName, file.bytesDone, file.channel, helix::HXR_FAIL};
        try {
            done.stopResult = file.job ? file.job->StopEncoding() : helix::HXR_FAIL;
        } catch (...) {
        }
        file.job.reset();
        // The stop and the stamp each count as one step, so a slow stamp gets a fresh hang limit.
        progress_.fetch_add(1);
        // Only a closed file can be stamped.
        if (stamp_) {
            try {
                stamp_(file);
            } catch (...) {
            }
        }
        progress_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            if (finished_.size() >= kFinishedKept)
                finished_.erase(finished_.begin());
            finished_.push_back(std::move(done));
            busy_ = false;
            busyName_.clear();
        }
        changed_.notify_all();
    }
}

} // namespace sorvane
