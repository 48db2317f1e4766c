#pragma once
#include "streams/UDSFIFO.h"
#include "streams/UDSStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

// The thread that talks to the stream behind a thread stream: in writer mode it drains the FIFO
// into the stream, in reader mode it reads the stream ahead into the FIFO. It ends when a pass moves
// nothing (writer: the FIFO is closed and empty; reader: the FIFO is closed or the stream gave
// nothing). When the stream fails (raises, or takes no bytes), the thread records the failure,
// closes the FIFO so that no producer waits for it, calls the failure handler once, and ends.
// Stop closes the FIFO and joins the thread; the owner calls it (or the destructor does).
class TDSStreamCopyThread {
public:
    using TFailureHandler = std::function<void(const std::string& message)>;

    static std::unique_ptr<TDSStreamCopyThread> CreateWriter(TDSStream& stream, TDSFIFO& fifo,
                                                             TFailureHandler onFailure = {});
    static std::unique_ptr<TDSStreamCopyThread> CreateReader(TDSStream& stream, TDSFIFO& fifo,
                                                             TFailureHandler onFailure = {});
    TDSStreamCopyThread(bool writes, TDSStream& stream, TDSFIFO& fifo, TFailureHandler onFailure);
    ~TDSStreamCopyThread();
    TDSStreamCopyThread(const TDSStreamCopyThread&) = delete;
    TDSStreamCopyThread& operator=(const TDSStreamCopyThread&) = delete;

    // Closes the FIFO, waits for the thread (in writer mode: until the queue is drained) and gives
    // the failure that ended it, if any. Idempotent: after the first call the FIFO is no longer
    // touched, so the owner may free it. Owner's thread only.
    TDSStatus Stop();

    // Any thread.
    bool HasFailed() const { return failed_.load(std::memory_order_acquire); }
    std::string FailureMessage() const;

private:
    void Execute();
    void Fail(const std::string& message);

    const bool Writes;
    TDSStream& Stream; // not owned; used by the copy thread only while it runs
    TDSFIFO& FIFO;     // not owned
    TFailureHandler onFailure_;
    std::atomic<bool> failed_{false};
    mutable std::mutex failureMutex_;
    std::string failure_; // guarded by failureMutex_
    std::thread thread_;  // started by the constructor, joined by Stop
    bool stopped_ = false; // owner's thread only
};

// A stream that decouples its caller from the stream below through a FIFO and a thread of its own.
// Writer mode (the one the system uses): Write queues the bytes and returns while there is room,
// blocking while the FIFO is full; the drain thread writes them into the inner stream. Finishing
// closes the FIFO, waits until everything queued has been written below and reports a failure of
// the drain thread. When the drain thread fails, the FIFO is closed at once: Write returns a short
// count (the bytes after the failure are lost), HasFailed turns true and the failure handler runs
// on the drain thread. Reader mode: the thread reads the inner stream ahead; Read takes from the
// FIFO. GetPosition and Seek keep the defaults (-1, false).
//
// Thread contract: Write (writer mode) or Read (reader mode) from one caller thread at a time;
// Finish and destruction from the owner's thread, not while another thread is inside Write or Read;
// HasFailed and FailureMessage from any thread. The inner stream (not owned) is touched only by the
// copy thread until Finish returns.
class TDSThreadStream : public TDSStream {
public:
    using TFailureHandler = TDSStreamCopyThread::TFailureHandler;

    static std::unique_ptr<TDSThreadStream> CreateWriter(TDSStream& inner, std::uint64_t size,
                                                         TFailureHandler onFailure = {});
    static std::unique_ptr<TDSThreadStream> CreateReader(TDSStream& inner, std::uint64_t size,
                                                         TFailureHandler onFailure = {});
    TDSThreadStream(bool writer, TDSStream& inner, std::uint64_t size, TFailureHandler onFailure);
    ~TDSThreadStream() override;

    std::string ClassName() const override { return "TDSThreadStream"; }
    TDSFormat* GetFormat() override { return Inner.GetFormat(); }
    // The bytes queued; fewer than asked once the FIFO was closed (a failed drain thread); -1 after
    // Finish.
    std::int64_t Write(const TDSArea& area) override;
    // The bytes read; fewer than asked at the end of the source; -1 after Finish.
    std::int64_t Read(const TDSArea& area) override;

    bool HasFailed() const;
    std::string FailureMessage() const;

protected:
    TDSStatus DoFinish() override;

private:
    TDSStream& Inner;
    std::unique_ptr<TDSFIFO> FIFO; // null after Finish
    // Lives as long as the stream (stopped by Finish), so that HasFailed and FailureMessage stay
    // answerable from any thread.
    std::unique_ptr<TDSStreamCopyThread> CopyThread;
};

} // namespace sorvane
