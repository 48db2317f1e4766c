#pragma once
#include "recorders/AudioLoss.h"
#include "recorders/KVRHxEncodeThread.h"
#include "recorders/StopWait.h"
#include "streams/UDSStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

// How the end of a writer's file is waited for, and who hears of audio given up on a hung disk.
struct TWriterStop {
    TStopWait wait;
    // Called on the waiting thread when the disk took nothing for the hang limit and the buffers
    // still queued for the file were dropped: the channel, the file and the bytes dropped.
    std::function<void(int channel, const std::string& fileName, std::uint64_t droppedBytes)> onGaveUp;
};

// The writer of one HiFi channel: a thread that writes each captured buffer it is given, in order,
// into the channel's current write chain, and that owns that chain. A new file's chain is handed
// over in the same queue as the buffers, so every buffer posted before the hand-over goes into the
// old file and every later one into the new file; the writer then finishes the old chain itself
// (its thread buffer drains, the sizes are written) while later buffers wait in its queue. Neither
// the capture thread nor the recorder ever waits for a file.
//
// A write the chain does not take whole (a full disk, a failed drain thread) ends that file at
// once: the chain is finished, so the sizes of what is on disk are written, the failure handler is
// told, and later buffers are dropped until the next hand-over. A file whose name no longer leads
// to it (its folder was removed or renamed: Linux lets the writes go on into a file nobody can
// reach) is found within a check interval and ended the same way.
//
// Ending a file (EndFile) waits until every buffer queued for it is written and the file finished,
// for as long as the disk takes anything; a disk that takes nothing for the hang limit makes it drop
// what is still queued and say so. The destructor, too, writes what is queued before the thread
// ends: nothing captured for a file is thrown away for want of time.
//
// A buffer may carry the audio lost just before it; the first such loss of each file is given to
// the loss handler with the file's name (one message per file).
//
// Threads: Post and Threshold from the capture thread; SetActive, HandOver, EndFile and WaitIdle
// from the recorder's thread; the failure and loss handlers run on this writer's thread. The destructor
// finishes the chain and joins the thread; it never throws.
class TDSEncodingThreadDC {
public:
    static constexpr int kHoldBack = 10;
    static constexpr std::chrono::milliseconds kDefaultFileCheckInterval{5000};
    using TFailureHandler =
        std::function<void(int channel, const std::string& fileName, const std::string& reason)>;
    using TLossHandler = std::function<void(int channel, const std::string& fileName, const TAudioLoss& loss)>;

    TDSEncodingThreadDC(int channel, TPcmBufferPool& pool, TFailureHandler onFailure,
                        std::chrono::milliseconds fileCheckInterval = kDefaultFileCheckInterval,
                        TLossHandler onLoss = {});
    ~TDSEncodingThreadDC();
    TDSEncodingThreadDC(const TDSEncodingThreadDC&) = delete;
    TDSEncodingThreadDC& operator=(const TDSEncodingThreadDC&) = delete;

    int Channel() const { return channel_; }
    // Active while the channel has a file: the capture then holds nothing back.
    void SetActive(bool value);
    bool Active() const { return active_.load(); }
    int HoldBack() const { return kHoldBack; }
    // How many buffers may wait in the capture's queue before the oldest is posted.
    int Threshold() const { return threshold_.load(); }

    // Queues a buffer for the current file, with the loss just before it; never waits.
    void Post(TPcmBufferPool::Buffer buffer, const TAudioLoss& lossBefore = {});
    // Queues the next file's chain (nullptr: no file); the writer finishes the previous chain.
    void HandOver(std::unique_ptr<TDSStream> chain, std::string fileName);
    // Ends the current file: holds back from now on, and waits (as stop.wait says) until every
    // buffer queued so far is written and the file finished. On a hung disk, drops the buffers
    // still queued, tells stop.onGaveUp and returns their bytes; 0 when everything was written.
    std::uint64_t EndFile(const TWriterStop& stop);
    // Waits until everything queued so far has been written and finished; false at the timeout.
    bool WaitIdle(std::chrono::milliseconds timeout);

    // Audio bytes written into the current file, and bytes dropped for want of a file.
    std::uint64_t BytesInFile() const { return bytesInFile_.load(); }
    std::uint64_t BytesDropped() const { return bytesDropped_.load(); }

private:
    struct TItem {
        TPcmBufferPool::Buffer buffer; // a buffer, or (when null) a hand-over
        std::unique_ptr<TDSStream> chain;
        std::string fileName;
        TAudioLoss lossBefore;
    };
    void Execute();
    void Write(const std::vector<std::uint8_t>& bytes);
    void FinishCurrent(bool report);
    void EndCurrent(std::string why);
    bool FileStillThere();

    const int channel_;
    TPcmBufferPool& pool_;
    TFailureHandler onFailure_;
    TLossHandler onLoss_;
    std::atomic<bool> active_{false};
    std::atomic<int> threshold_{kHoldBack};
    std::atomic<std::uint64_t> bytesInFile_{0};
    std::atomic<std::uint64_t> bytesDropped_{0};
    std::atomic<std::uint64_t> progress_{0}; // items dealt with (this thread writes); EndFile watches it
    std::string handedName_; // recorder's thread: the file handed over last

    // Writer thread only.
    std::unique_ptr<TDSStream> current_;
    std::string currentName_;
    const std::chrono::milliseconds fileCheckInterval_;
    std::chrono::steady_clock::time_point nextFileCheck_{};
    bool fileKnown_ = false;          // the file's identity below was read at the hand-over
    bool lossTold_ = false;           // the current file's first loss went to the loss handler
    std::uint64_t fileDevice_ = 0, fileInode_ = 0;

    std::mutex mutex_; // guards inbox_, busy_, quit_
    std::condition_variable changed_;
    std::deque<TItem> inbox_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_; // last: starts after everything it uses exists
};

} // namespace sorvane
