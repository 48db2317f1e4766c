#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace sorvane::platform {

// The main thread's message loop as the logic sees it: calls handed to it from any thread, one-shot
// timers, and the "process pending messages" step that waiting loops on the main thread run.
class IMainThreadLoop {
public:
    virtual ~IMainThreadLoop() = default;

    // Queues `call` to run on the main thread from its message loop, after the calls queued before
    // it. May be called from any thread; never blocks and never runs the call itself. When the loop
    // is destroyed before the call ran, `discard` (when set) runs instead, on the destroying thread,
    // so whatever the call holds is freed exactly once.
    virtual void post(std::function<void()> call, std::function<void()> discard = {}) = 0;

    // Runs `call` once on the main thread after `delay` (a one-shot timer). Main thread only. A call
    // still waiting when the loop is destroyed is dropped.
    virtual void postDelayed(std::chrono::milliseconds delay, std::function<void()> call) = 0;

    // Processes the main thread's pending messages (posted calls, window messages, due timers) and
    // returns. Main thread only.
    virtual void processMessages() = 0;
};

// The loop of the QCoreApplication (or QApplication) running on the thread that creates this object;
// that thread is the main thread for it. Construction and destruction on that thread.
class QtMainThreadLoop final : public IMainThreadLoop {
public:
    QtMainThreadLoop();
    ~QtMainThreadLoop() override;
    QtMainThreadLoop(const QtMainThreadLoop&) = delete;
    QtMainThreadLoop& operator=(const QtMainThreadLoop&) = delete;

    void post(std::function<void()> call, std::function<void()> discard = {}) override;
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> call) override;
    void processMessages() override;

private:
    struct Guard;
    std::shared_ptr<Guard> guard_;
};

} // namespace sorvane::platform
