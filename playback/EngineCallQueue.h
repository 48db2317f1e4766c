#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "outside/engine/RealPlayerEngine.h"
#include "platform/messages/MainThreadDispatcher.h"

namespace sorvane {

// The host end of the engine's post function: every report the engine posts from its threads waits
// here and runs on the main thread from its message loop, one call at a time in posting order (also
// when a handler processes messages itself, as the settle wait does). Calls still waiting when the
// queue is emptied or destroyed are discarded, never run.
//
// Thread contract: Post from any thread (the engine's); everything else on the main thread. The
// queue must outlive the engine that posts to it (close the engine first).
class TEngineCallQueue {
public:
    explicit TEngineCallQueue(platform::IMainThreadLoop& loop);
    ~TEngineCallQueue();
    TEngineCallQueue(const TEngineCallQueue&) = delete;
    TEngineCallQueue& operator=(const TEngineCallQueue&) = delete;

    // The RMAPostFunction; context is the queue.
    static void Post(void* context, rma::IRMAPostedCall* call);

    // Discards every call still waiting.
    void DiscardAll();
    std::size_t Queued() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<rma::IRMAPostedCall*> calls;  // guarded by mutex
        bool wakeQueued = false;                 // guarded by mutex: a drain is posted to the loop
    };
    static void Drain(const std::shared_ptr<State>& state, platform::IMainThreadLoop& loop);
    static void Wake(const std::shared_ptr<State>& state, platform::IMainThreadLoop& loop);

    platform::IMainThreadLoop& loop_;
    std::shared_ptr<State> state_;
};

} // namespace sorvane
