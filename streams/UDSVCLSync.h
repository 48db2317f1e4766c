#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "streams/UDSEvent.h"

namespace sorvane {

// Runs a call on the main (user-interface) thread and returns once it has run there, as the class
// library's Synchronize did. The application supplies it on its event loop; tests supply a loop of
// their own.
class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    virtual void Synchronize(const std::function<void()>& call) = 0;
};

// One posted call: the procedure and its parameter.
struct TDSVCLSyncCall {
    std::function<void(void*)> Proc;
    void* Param = nullptr;
};

// A thread that runs posted calls on the main thread, one after another in posting order; the poster
// goes on at once. The application makes one and keeps it for the program's life (there is no unit
// global); nothing in the system posts to it today.
// Thread contract: PostThreadMessage from any thread; construction and destruction by the owner, not
// on the main thread while calls are still queued (each queued call needs the main thread to run
// before the destruction can end).
class TDSVCLSyncThread {
public:
    static constexpr std::uint32_t WM_VCLSYNC_CALL = 0x61F;

    explicit TDSVCLSyncThread(IMainThreadDispatcher& dispatcher);
    // Waits until the thread's queue exists, asks it to quit after the calls already posted and waits
    // for it to end. Raises (empty message) when the quit cannot be posted.
    ~TDSVCLSyncThread() noexcept(false);
    TDSVCLSyncThread(const TDSVCLSyncThread&) = delete;
    TDSVCLSyncThread& operator=(const TDSVCLSyncThread&) = delete;

    // Posts a message to the thread. WM_VCLSYNC_CALL runs `call` on the main thread and frees it;
    // any other message is dropped by the thread. False when the thread no longer takes messages (the
    // call is then freed here).
    bool PostThreadMessage(std::uint32_t message, std::unique_ptr<TDSVCLSyncCall> call);
    // Shortcut: posts WM_VCLSYNC_CALL with a call of proc.
    bool Post(std::function<void()> proc);

    // Set once the thread's queue exists (manual reset).
    TDSEvent& Ready() { return ready_; }

private:
    struct Message {
        std::uint32_t message;
        std::unique_ptr<TDSVCLSyncCall> call;
        bool quit;
    };
    void Execute();

    IMainThreadDispatcher& dispatcher_;
    TDSEvent ready_{TDSEvent::Reset::Manual};
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Message> queue_;   // guarded by mutex_
    bool accepting_ = false;      // guarded by mutex_: true from the queue's creation until quit
    TDSVCLSyncCall* pending_ = nullptr;  // the call being run; sync thread only
    std::thread thread_;
};

} // namespace sorvane
