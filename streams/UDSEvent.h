#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sorvane {

// An event: signalled or not. An auto-reset event releases one waiter and returns to not signalled;
// a manual-reset event stays signalled until ResetEvent. WaitForAny waits on several events at once.
// Thread contract: every operation may be called from any thread. Each event guards its state with its
// own mutex; a WaitForAny waiter registers with every event it waits on, and SetEvent wakes it while
// holding only that event's mutex (event mutex before waiter mutex, never the other way round).
class TDSEvent {
public:
    enum class Reset { Auto, Manual };

    // The most events WaitForAny accepts (the system limit of the original platform).
    static constexpr std::size_t MaxWaitObjects = 64;

    explicit TDSEvent(Reset reset);
    ~TDSEvent();
    TDSEvent(const TDSEvent&) = delete;
    TDSEvent& operator=(const TDSEvent&) = delete;

    // New events, not signalled.
    static std::unique_ptr<TDSEvent> CreateAutoReset();
    static std::unique_ptr<TDSEvent> CreateManualReset();

    void SetEvent();
    void ResetEvent();
    // Waits without time limit until signalled; consumes the signal of an auto-reset event.
    void WaitFor();
    // As WaitFor, but gives up after the timeout; true when the event was signalled (and consumed).
    bool WaitFor(std::chrono::milliseconds timeout);

    bool IsManualReset() const { return reset_ == Reset::Manual; }

    // Waits without time limit until one of the events is signalled and returns it. When several are
    // signalled, the one with the lowest index is returned and only that one is consumed. More than 64
    // events raise an exception with an empty message; an empty array or a null entry raises
    // "TDSEvent: wait for multiple failed".
    static TDSEvent* WaitForAny(std::span<TDSEvent* const> events);
    static TDSEvent* WaitForAny(std::initializer_list<TDSEvent*> events);

private:
    struct Waiter;
    bool tryConsumeLocked();
    bool tryConsume();
    void addWaiter(Waiter* waiter);
    void removeWaiter(Waiter* waiter);

    const Reset reset_;
    std::mutex mutex_;
    std::condition_variable signalled_cv_;
    bool signalled_ = false;          // guarded by mutex_
    std::vector<Waiter*> waiters_;    // WaitForAny callers waiting on this event; guarded by mutex_
};

// Class functions for events.
class HDSEvent {
public:
    // A new manual-reset event, not signalled (the same as TDSEvent::CreateManualReset).
    static std::unique_ptr<TDSEvent> NewManualResetEvent();
};

} // namespace sorvane
