#include "streams/UDSThreadStream.h"

#include <exception>

namespace sorvane {

namespace {

// Repeats a FIFO put or get over the rest of the area until all of it has moved or the FIFO moves
// nothing more (closed); the number of bytes moved.
std::int64_t MoveWholeArea(TDSFIFO& fifo, std::uint64_t (TDSFIFO::*move)(const TDSArea&), const TDSArea& area)
{
    TDSArea rest = area;
    std::uint64_t total = 0;
    while (rest.Size > 0) {
        const std::uint64_t n = (fifo.*move)(rest);
        if (n == 0)
            break;
        AreaSkip(rest, static_cast<std::int64_t>(n));
        total += n;
    }
    return static_cast<std::int64_t>(total);
}

} // namespace

std::unique_ptr<TDSStreamCopyThread> TDSStreamCopyThread::CreateWriter(TDSStream& stream, TDSFIFO& fifo,
                                                                       TFailureHandler onFailure)
{
    return std::make_unique<TDSStreamCopyThread>(true, stream, fifo, std::move(onFailure));
}

std::unique_ptr<TDSStreamCopyThread> TDSStreamCopyThread::CreateReader(TDSStream& stream, TDSFIFO& fifo,
                                                                       TFailureHandler onFailure)
{
    return std::make_unique<TDSStreamCopyThread>(false, stream, fifo, std::move(onFailure));
}

TDSStreamCopyThread::TDSStreamCopyThread(bool writes, TDSStream& stream, TDSFIFO& fifo, TFailureHandler onFailure)
    : Writes(writes), Stream(stream), FIFO(fifo), onFailure_(std::move(onFailure))
{
    thread_ = std::thread([this] { Execute(); });
}

TDSStreamCopyThread::~TDSStreamCopyThread()
{
    Stop();
}

TDSStatus TDSStreamCopyThread::Stop()
{
    if (!stopped_) {
        FIFO.Close();
        if (thread_.joinable())
            thread_.join();
        stopped_ = true;
    }
    if (HasFailed())
        return TDSStatus::Failed(FailureMessage());
    return TDSStatus::Ok();
}

std::string TDSStreamCopyThread::FailureMessage() const
{
    std::lock_guard guard(failureMutex_);
    return failure_;
}

void TDSStreamCopyThread::Execute()
{
    // A quarter of the buffer per pass: a backlog still goes out in large blocks, and each pass hands
    // its room back at once, so a producer woken once three quarters are free (see the writer's set-up)
    // refills while the drain still writes the last quarter; the drain never runs dry and waits.
    const std::uint64_t allowance = FIFO.Buffer().Size / 4;
    try {
        if (Writes) {
            while (FIFO.GetToStream(Stream, allowance) != 0) {
            }
        } else {
            while (FIFO.PutFromStream(Stream, allowance) != 0) {
            }
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        if (what.size() > 12 && what.ends_with(".Consumed(0)"))
            Fail("the stream below took none of the queued audio");
        else
            Fail(what.empty() ? std::string("the stream below failed") : what);
    } catch (...) {
        Fail("the stream below failed");
    }
}

void TDSStreamCopyThread::Fail(const std::string& message)
{
    {
        std::lock_guard guard(failureMutex_);
        failure_ = std::string(Writes ? "TDSThreadStream - the writer thread stopped: "
                                      : "TDSThreadStream - the reader thread stopped: ") +
                   message;
    }
    failed_.store(true, std::memory_order_release);
    // No producer may wait for a thread that is gone: the FIFO takes nothing more from now on.
    FIFO.Close();
    if (onFailure_) {
        try {
            onFailure_(FailureMessage());
        } catch (...) {
            // A failing handler must not take the drain thread down with an unhandled exception.
        }
    }
}

std::unique_ptr<TDSThreadStream> TDSThreadStream::CreateWriter(TDSStream& inner, std::uint64_t size,
                                                               TFailureHandler onFailure)
{
    return std::make_unique<TDSThreadStream>(true, inner, size, std::move(onFailure));
}

std::unique_ptr<TDSThreadStream> TDSThreadStream::CreateReader(TDSStream& inner, std::uint64_t size,
                                                               TFailureHandler onFailure)
{
    return std::make_unique<TDSThreadStream>(false, inner, size, std::move(onFailure));
}

TDSThreadStream::TDSThreadStream(bool writer, TDSStream& inner, std::uint64_t size, TFailureHandler onFailure)
    : Inner(inner), FIFO(std::make_unique<TDSFIFO>(size))
{
    // The drain wakes for a quarter of the FIFO at a time (or the close), not for every small
    // buffer its producer hands over; a producer faster than the drain (a copy at full speed) wakes
    // once three quarters are free, not for every pass: on a virtual machine a sleep and a wake cost
    // more CPU than a pass's bookkeeping.
    if (writer) {
        FIFO->SetDrainBatch(FIFO->Buffer().Size / 4);
        FIFO->SetProducerWakeRoom(FIFO->Buffer().Size - FIFO->Buffer().Size / 4);
    }
    CopyThread = writer ? TDSStreamCopyThread::CreateWriter(Inner, *FIFO, std::move(onFailure))
                        : TDSStreamCopyThread::CreateReader(Inner, *FIFO, std::move(onFailure));
}

TDSThreadStream::~TDSThreadStream()
{
    FinishInDestructor();
}

std::int64_t TDSThreadStream::Write(const TDSArea& area)
{
    if (!FIFO)
        return -1;
    return MoveWholeArea(*FIFO, &TDSFIFO::Put, area);
}

std::int64_t TDSThreadStream::Read(const TDSArea& area)
{
    if (!FIFO)
        return -1;
    return MoveWholeArea(*FIFO, &TDSFIFO::Get, area);
}

bool TDSThreadStream::HasFailed() const
{
    return CopyThread->HasFailed();
}

std::string TDSThreadStream::FailureMessage() const
{
    return CopyThread->FailureMessage();
}

TDSStatus TDSThreadStream::DoFinish()
{
    const TDSStatus status = CopyThread->Stop();
    FIFO.reset();
    return status;
}

} // namespace sorvane
