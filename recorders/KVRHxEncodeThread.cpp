#include "recorders/KVRHxEncodeThread.h"

namespace sorvane {

TPcmBufferPool::Buffer TPcmBufferPool::Acquire(std::size_t capacity)
{
    Buffer b;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_ >= maxInFlight_)
            return nullptr;
        ++inFlight_;
        if (!free_.empty()) {
            b = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!b)
        b = std::make_unique<std::vector<std::uint8_t>>();
    if (b->capacity() < capacity)
        b->reserve(capacity);
    b->clear();
    return b;
}

void TPcmBufferPool::Release(Buffer buffer)
{
    if (!buffer)
        return;
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0)
        --inFlight_;
    free_.push_back(std::move(buffer));
}

std::size_t TPcmBufferPool::InFlight() const
{
    std::lock_guard lock(mutex_);
    return inFlight_;
}

TKVRHxEncodeThread::TKVRHxEncodeThread(int channel, TPcmBufferPool& pool,
                                       const std::atomic<std::uint64_t>& currentGeneration)
    : channel_(channel), pool_(pool), currentGeneration_(currentGeneration), thread_([this] { Execute(); })
{
}

TKVRHxEncodeThread::~TKVRHxEncodeThread()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (auto& queued : inbox_)
        pool_.Release(std::move(queued.item.buffer));
}

void TKVRHxEncodeThread::SetOnBuffer(BufferHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    onBuffer_ = std::move(handler);
}

void TKVRHxEncodeThread::SetOnLoss(LossHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    onLoss_ = std::move(handler);
}

void TKVRHxEncodeThread::SetEncoderActive(bool active)
{
    encoderActive_.store(active);
    threshold_.store(active ? 0 : kHoldBack);
}

void TKVRHxEncodeThread::Post(TEncodeItem item)
{
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(TQueued{std::move(item), {}});
    }
    changed_.notify_all();
}

void TKVRHxEncodeThread::PostInOrder(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(TQueued{TEncodeItem{}, std::move(task)});
    }
    changed_.notify_all();
}

std::uint64_t TKVRHxEncodeThread::QueuedBytes() const
{
    std::lock_guard lock(mutex_);
    std::uint64_t bytes = 0;
    for (const auto& queued : inbox_)
        if (queued.item.buffer)
            bytes += queued.item.byteCount;
    return bytes;
}

bool TKVRHxEncodeThread::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return inbox_.empty() && !busy_; });
}

void TKVRHxEncodeThread::Execute()
{
    for (;;) {
        TQueued queued;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return quit_ || !inbox_.empty(); });
            if (quit_)
                return;
            queued = std::move(inbox_.front());
            inbox_.pop_front();
            busy_ = true;
        }
        TEncodeItem& item = queued.item;
        if (queued.task) {
            // The encoder's own step; it reports its failures itself.
            try {
                queued.task();
            } catch (...) {
            }
        } else if (item.generation == currentGeneration_.load()) {
            // Buffers of an earlier capture start (queued before a Stop) are never encoded.
            std::lock_guard handlerLock(handlerMutex_);
            if (onLoss_ && item.lossBefore.Any()) {
                try {
                    onLoss_(item.lossBefore);
                } catch (...) {
                }
            }
            if (onBuffer_) {
                try {
                    onBuffer_(item.buffer->data(), item.byteCount, channel_);
                } catch (...) {
                    // The encoder reports its own failures; nothing may end this thread.
                }
            }
        }
        pool_.Release(std::move(item.buffer));
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace sorvane
