#pragma once
#include "recorders/KVRHxEncoder.h"
#include "recorders/StopWait.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane {

// The Log recorder's finishing thread: takes the files the encoders have ended, stops each one's
// job (the last packets, the index, the header's counts and the syncs, as slow as the disk is) and
// then stamps it, one after the other in the order they ended. Neither the encode threads nor the
// main thread ever wait for a disk here, except a stop that wants its files finished.
//
// Threads: Add from the encode threads (or the owner's thread); WaitIdle, Finished and the
// destructor from the owner's thread; the stamp function runs on this thread. The destructor
// finishes and stamps everything added, then joins.
class TLogFileFinisher {
public:
    // Stamps a finished file; it reports its own failures (it must not throw).
    using TStamp = std::function<void(const THxEndedFile& file)>;

    // What became of one ended file.
    struct TFinished {
        std::string fileName;
        std::uint64_t bytesDone = 0;
        int channel = 1;
        helix::HX_RESULT stopResult = 0;
    };

    explicit TLogFileFinisher(TStamp stamp);
    ~TLogFileFinisher();
    TLogFileFinisher(const TLogFileFinisher&) = delete;
    TLogFileFinisher& operator=(const TLogFileFinisher&) = delete;

    // Queues a file to finish and stamp; never waits.
    void Add(THxEndedFile file);
    // Waits (as wait says) until every file added so far is finished and stamped, for as long as
    // the finishing gets on; false when it stood still for the hang limit.
    bool WaitIdle(const TStopWait& wait);
    // The files finished so far (the newest few dozen), in order.
    std::vector<TFinished> Finished() const;
    // The file being finished or waiting, oldest first (for a report).
    std::vector<std::string> Pending() const;

private:
    void Execute();

    TStamp stamp_;
    std::atomic<std::uint64_t> progress_{0};

    mutable std::mutex mutex_; // guards queue_, busy_, busyName_, finished_, quit_
    std::condition_variable changed_;
    std::deque<THxEndedFile> queue_;
    bool busy_ = false;
    std::string busyName_;
    std::vector<TFinished> finished_;
    bool quit_ = false;
    std::thread thread_; // last: starts after everything it uses exists
};

} // namespace sorvane
