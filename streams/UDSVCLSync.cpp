#include "streams/UDSVCLSync.h"

#include <stdexcept>

namespace sorvane {

TDSVCLSyncThread::TDSVCLSyncThread(IMainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {
    // The queue exists with the object, so a call posted before the thread runs is kept, not refused.
    accepting_ = true;
    thread_ = std::thread([this] { Execute(); });
}

TDSVCLSyncThread::~TDSVCLSyncThread() noexcept(false) {
    ready_.WaitFor();
    bool posted = false;
    {
        std::lock_guard lock(mutex_);
        if (accepting_) {
            queue_.push_back(Message{0, nullptr, true});
            accepting_ = false;
            posted = true;
        }
    }
    posted_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (!posted) {
        throw std::runtime_error("");
    }
}

bool TDSVCLSyncThread::PostThreadMessage(std::uint32_t message, std::unique_ptr<TDSVCLSyncCall> call) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) {
            return false;
        }
        queue_.push_back(Message{message, std::move(call), false});
    }
    posted_.notify_one();
    return true;
}

bool TDSVCLSyncThread::Post(std::function<void()> proc) {
    auto call = std::make_unique<TDSVCLSyncCall>();
    call->Proc = [proc = std::move(proc)](void*) { proc(); };
    return PostThreadMessage(WM_VCLSYNC_CALL, std::move(call));
}

void TDSVCLSyncThread::Execute() {
    ready_.SetEvent();
    for (;;) {
        Message message;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return !queue_.empty(); });
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        if (message.quit) {
            return;
        }
        if (message.message != WM_VCLSYNC_CALL || !message.call) {
            continue;
        }
        pending_ = message.call.get();
        try {
            dispatcher_.Synchronize([this] {
                // A call that raises ends that call only; nothing escapes into the main thread's loop.
                try {
                    if (pending_->Proc) {
                        pending_->Proc(pending_->Param);
                    }
                } catch (...) {
                }
            });
        } catch (...) {
            // The dispatcher could not run it; the call is dropped.
        }
        pending_ = nullptr;
    }
}

} // namespace sorvane
