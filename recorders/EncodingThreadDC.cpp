/*
 * Moves captured audio to disk on one writer thread: Post and HandOver append to a single inbox,
 * and Execute takes items out in order, so a hand-over's place in the queue decides which file a
 * buffer lands in. The mutex covers the inbox and its two flags, while writing and finishing run
 * outside it, so a slow disk does not hold up Post. EndFile and WaitIdle read an empty inbox with
 * busy_ false as "all done". A short write or a vanished file name goes through EndCurrent, which
 * leaves no chain until the next hand-over.
 */
#include "recorders/EncodingThreadDC.h"

#include "streams/UDSStatus.h"

#include <sys/stat.h>

#include <cerrno>

namespace sorvane {

TDSEncodingThreadDC::TDSEncodingThreadDC(int channel, TPcmBufferPool& pool, TFailureHandler onFailure,
                                         std::chrono::milliseconds fileCheckInterval, TLossHandler onLoss)
    : channel_(channel), pool_(pool), onFailure_(std::move(onFailure)), onLoss_(std::move(onLoss)),
      fileCheckInterval_(fileCheckInterval), thread_([this] { Execute(); })
{
}

TDSEncodingThreadDC::~TDSEncodingThreadDC()
{
    {
        // Set under the mutex so that the writer cannot test its wait condition, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join(); // the thread writes what is queued before it ends
    // Nothing is left but after a failure of the thread itself: buffers go back, chains are
    // finished (their files complete).
    for (auto& item : inbox_) {
        pool_.Release(std::move(item.buffer));
        if (item.chain) {
            const TDSStatus status = item.chain->Finish();
            if (!status.ok())
                LogStreamFailure("TDSEncodingThreadDC", status.message());
        }
    }
    inbox_.clear();
    try {
        // A file that was not ended beforehand is finished here. The join above makes it possible
        // to touch the writer's own fields from this thread, and a failure goes to the log instead
        // of the handler.
        FinishCurrent(false);
    } catch (...) {
    }
}

void TDSEncodingThreadDC::SetActive(bool value)
{
    active_.store(value);
    threshold_.store(value ? 0 : kHoldBack);
}

void TDSEncodingThreadDC::Post(TPcmBufferPool::Buffer buffer, const TAudioLoss& lossBefore)
{
    // A null buffer in the inbox would be taken for a hand-over and would end the current file.
    if (!buffer)
        return;
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(TItem{std::move(buffer), nullptr, {}, lossBefore});
    }
    changed_.notify_all();
}

void TDSEncodingThreadDC::HandOver(std::unique_ptr<TDSStream> chain, std::string fileName)
{
    // A null hand-over keeps the old name, because EndFile queues one and may still have to name
    // that file to onGaveUp.
    if (chain)
        handedName_ = fileName;
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(TItem{nullptr, std::move(chain), std::move(fileName), {}});
    }
    changed_.notify_all();
}

std::uint64_t TDSEncodingThreadDC::EndFile(const TWriterStop& stop)
{
    SetActive(false);
    HandOver(nullptr, {});
    const bool written = WaitWhileProgressing(
        stop.wait,
        [this] {
            std::lock_guard lock(mutex_);
            // busy_ is needed as well: the item being written has already left the inbox.
            return inbox_.empty() && !busy_;
        },
        [this] { return progress_.load(); });
    if (written)
        return 0;
    // The disk hangs: what still waits for it is given up. The hand-overs stay, so the file is
    // finished with what reached it once the disk answers again.
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        std::deque<TItem> handOvers;
        // With two buffers of 4000 bytes and the closing hand-over queued, 8000 is returned and
        // the hand-over stays. The item the writer is already working on is not in the inbox and
        // is not counted.
        for (auto& item : inbox_) {
            if (item.buffer) {
                dropped += item.buffer->size();
                pool_.Release(std::move(item.buffer));
            } else {
                handOvers.push_back(std::move(item));
            }
        }
        inbox_ = std::move(handOvers);
    }
    bytesDropped_.fetch_add(dropped);
    if (stop.onGaveUp)
        stop.onGaveUp(channel_, handedName_, dropped);
    return dropped;
}

bool TDSEncodingThreadDC::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return inbox_.empty() && !busy_; });
}

void TDSEncodingThreadDC::FinishCurrent(bool report)
{
    if (!current_)
        return;
    // Moved out first, so current_ is already empty if Finish throws and the chain cannot be
    // finished twice.
    std::unique_ptr<TDSStream> chain = std::move(current_);
    const std::string name = std::move(currentName_);
    currentName_.clear();
    TDSStatus status = TDSStatus::Ok();
    try {
        status = chain->Finish();
    } catch (const std::exception& e) {
        status = TDSStatus::Failed(e.what());
    } catch (...) {
        status = TDSStatus::Failed("unknown failure");
    }
    chain.reset();
    if (!status.ok()) {
        if (report && onFailure_)
            onFailure_(channel_, name, status.message());
        else
            LogStreamFailure("TDSEncodingThreadDC", status.message());
    }
}

void TDSEncodingThreadDC::Write(const std::vector<std::uint8_t>& bytes)
{
    if (!current_) {
        bytesDropped_.fetch_add(bytes.size());
        return;
    }
    const TDSArea area{bytes.size(), reinterpret_cast<std::uintptr_t>(bytes.data())};
    // Stays -1 when the chain throws, which counts the whole buffer as dropped below.
    std::int64_t written = -1;
    std::string why;
    try {
        written = current_->Write(area);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    if (written == static_cast<std::int64_t>(bytes.size())) {
        bytesInFile_.fetch_add(bytes.size());
        // Looked up at most once per interval, and only after a whole write, to spare a stat call
        // for each buffer.
        if (const auto now = std::chrono::steady_clock::now(); now >= nextFileCheck_) {
            nextFileCheck_ = now + fileCheckInterval_;
            if (!FileStillThere())
                EndCurrent("the file or its folder was removed or renamed while it was written");
        }
        return;
    }
    if (written > 0)
        bytesInFile_.fetch_add(static_cast<std::uint64_t>(written));
    // If 1000 of 4096 bytes were taken, 1000 count as in the file and 3096 as dropped; at -1 or 0
    // all 4096 are dropped.
    bytesDropped_.fetch_add(bytes.size() - static_cast<std::size_t>(written > 0 ? written : 0));
    EndCurrent(why);
}

// Ends the current file after a failure: its sizes are written (its own failure, when it has one,
// is the reason given) and the failure handler is told.
void TDSEncodingThreadDC::EndCurrent(std::string why)
{
    const std::string name = currentName_;
    std::unique_ptr<TDSStream> chain = std::move(current_);
    currentName_.clear();
    TDSStatus status = TDSStatus::Ok();
    try {
        status = chain->Finish();
    } catch (const std::exception& e) {
        status = TDSStatus::Failed(e.what());
    }
    chain.reset();
    // A reason already known, such as an exception's text, wins over the one from Finish.
    if (!status.ok() && why.empty())
        why = status.message();
    if (why.empty())
        why = "the file took only part of the audio";
    if (onFailure_)
        onFailure_(channel_, name, why);
}

// Whether the file's name still leads to the file the chain writes.
bool TDSEncodingThreadDC::FileStillThere()
{
    // Without an identity from the hand-over there is nothing to compare, so the file counts as
    // present.
    if (!fileKnown_)
        return true;
    struct stat st {};
    // Only a missing name or path component proves the file gone; another error, such as denied
    // access, must not end a recording.
    if (::stat(currentName_.c_str(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    // A different file now standing under the same name has another inode or device, and so counts
    // as gone.
    return static_cast<std::uint64_t>(st.st_dev) == fileDevice_ && static_cast<std::uint64_t>(st.st_ino) == fileInode_;
}

void TDSEncodingThreadDC::Execute()
{
    for (;;) {
        TItem item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return quit_ || !inbox_.empty(); });
            if (inbox_.empty())
                return; // quit, and everything queued is written
            item = std::move(inbox_.front());
            inbox_.pop_front();
            // Set under the same lock as the pop, so no waiter can see an empty inbox while this
            // item is still unwritten.
            busy_ = true;
        }
        if (item.buffer) {
            // A loss that arrives while there is no file does not use up the one message of the
            // next file.
            if (item.lossBefore.Any() && current_ && !lossTold_ && onLoss_) {
                lossTold_ = true;
                onLoss_(channel_, currentName_, item.lossBefore);
            }
            Write(*item.buffer);
            pool_.Release(std::move(item.buffer));
        } else {
            FinishCurrent(true);
            current_ = std::move(item.chain);
            currentName_ = std::move(item.fileName);
            bytesInFile_.store(0);
            lossTold_ = false;
            // Zeroed, so the identity fields below get defined values even when stat is skipped or
            // fails.
            struct stat st {};
            fileKnown_ = current_ && !currentName_.empty() && ::stat(currentName_.c_str(), &st) == 0;
            fileDevice_ = static_cast<std::uint64_t>(st.st_dev);
            fileInode_ = static_cast<std::uint64_t>(st.st_ino);
            nextFileCheck_ = std::chrono::steady_clock::now() + fileCheckInterval_;
        }
        progress_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace sorvane
