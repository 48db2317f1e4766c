/*
 * Carries calls from the engine's threads to the main loop. Post appends under the mutex and asks
 * for a wake only if none is pending; Wake posts a Drain, which invokes the calls with the mutex
 * released. The state is shared, so a Drain already running keeps it alive even if a handler
 * destroys the queue.
 */
#include "playback/EngineCallQueue.h"

#include <utility>

namespace sorvane {

TEngineCallQueue::TEngineCallQueue(platform::IMainThreadLoop& loop)
    : loop_(loop), state_(std::make_shared<State>())
{
}

TEngineCallQueue::~TEngineCallQueue() { DiscardAll(); }

void TEngineCallQueue::Post(void* context, rma::IRMAPostedCall* call)
{
    if (!call)
        return;
    auto* self = static_cast<TEngineCallQueue*>(context);
    bool wake = false;
    {
        std::lock_guard lock(self->state_->mutex);
        self->state_->calls.push_back(call);
        // The old flag value decides: three posts before a drain give one wake.
        wake = !std::exchange(self->state_->wakeQueued, true);
    }
    if (wake)
        Wake(self->state_, self->loop_);
}

void TEngineCallQueue::Wake(const std::shared_ptr<State>& state, platform::IMainThreadLoop& loop)
{
    // The loop may run this task after the queue is gone; the weak pointer then fails to lock and
    // nothing is drained.
    std::weak_ptr<State> weak = state;
    loop.post([weak, &loop] {
        if (auto s = weak.lock())
            Drain(s, loop);
    });
}

void TEngineCallQueue::Drain(const std::shared_ptr<State>& state, platform::IMainThreadLoop& loop)
{
    std::size_t budget = 0;
    {
        std::lock_guard lock(state->mutex);
        // Cleared before any call runs, so that a Post made meanwhile queues a fresh wake.
        state->wakeQueued = false;
        budget = state->calls.size();
    }
    // One call at a time, so that a handler that processes messages (and drains again) keeps the
    // order; at most the calls waiting now, so that a busy engine cannot hold the loop here.
    for (; budget > 0; --budget) {
        rma::IRMAPostedCall* call = nullptr;
        {
            std::lock_guard lock(state->mutex);
            // A nested drain or DiscardAll may have taken calls that the budget counted.
            if (state->calls.empty())
                break;
            call = state->calls.front();
            state->calls.pop_front();
        }
        call->Invoke();
    }
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        wake = !state->calls.empty() && !std::exchange(state->wakeQueued, true);
    }
    if (wake)
        Wake(state, loop);
}

void TEngineCallQueue::DiscardAll()
{
    std::deque<rma::IRMAPostedCall*> left;
    {
        std::lock_guard lock(state_->mutex);
        // Swapped out under the lock, so Discard runs without holding it.
        left.swap(state_->calls);
    }
    for (auto* call : left)
        call->Discard();
}

std::size_t TEngineCallQueue::Queued() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls.size();
}

} // namespace sorvane
