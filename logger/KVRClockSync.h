#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "logger/NewRecordingFile.h"
#include "platform/system/HardwareClock.h"
#include "platform/system/SystemTimeSetter.h"

namespace sorvane {

// How one clock sync ended, and what (if anything) the operator should be told of it.
struct TClockSyncResult {
    enum class Outcome {
        Set,              // the clock was set to the hardware clock's second
        LeftToNtp,        // the kernel keeps the clock synchronised: left alone
        NotPermitted,     // the program may not set the clock (CAP_SYS_TIME)
        SetFailed,        // setting the clock failed otherwise
        ReadFailed,       // the hardware clock could not be read
        SecondsUnchanged, // the hardware clock's seconds did not move within the wait
        TooFarApart,      // the hardware clock is more than a day from the system clock: left alone
        CannotRun,        // no hardware clock on this machine
        NotStarted,       // no thread (or no memory) could be had for the sync: nothing set
        Abandoned,        // the owner went before the sync ended: nothing set, nothing reported
    };
    Outcome outcome = Outcome::CannotRun;
    std::int64_t setToUtcSeconds = 0; // the second the clock was set to (Set)
    // Text for the operator; empty when there is nothing new to tell. A notice is given the first
    // time an outcome other than Set occurs, and again only after the clock was set once more (the
    // NTP notice: after a sync that found the clock no longer kept by NTP).
    std::string notice;
};

// Sets the system clock from the battery-backed hardware clock: each sync waits on a thread of its
// own for the hardware clock's seconds to change and then sets the system clock to that second, with
// the whole date and time taken from the hardware clock (a clock that kept its date while taking the
// time of day would move by a day when the two clocks sit on either side of midnight). A clock kept
// by NTP is left alone: stepping a disciplined clock back to a battery clock every hour makes
// recordings worse. Never fatal: every ending is handed to the result callback.
//
// Use: construct, InitializeSync once (false when the machine has no hardware clock: the sync then
// says it cannot run), setEnabled from the "Sync To Hardware Clock" box, StartSync at each drive
// choice. The result callback runs on the sync's thread: a window posts it to its own thread. The
// owner's destruction ends the syncs still waiting and joins every sync thread. No Qt.
class TKVRClockSync {
public:
    using ResultSink = std::function<void(const TClockSyncResult&)>;
    // Pauses the calling sync for that long; tests move a fake clock on instead of waiting.
    using Pause = std::function<void(int milliseconds)>;

    struct Services {
        platform::IHardwareClock& HardwareClock;
        platform::ISystemTimeSetter& SystemClock;
        IRecordingBeeps* Beeps = nullptr; // the 256 Hz tone after a set, when BeepOnTimeSet
        ResultSink OnResult;
        Pause PauseFor; // empty: really wait (cut short when the owner goes)
    };

    static constexpr int kPollMilliseconds = 25;
    static constexpr int kMaxPolls = 101;
    static constexpr int kRetryMilliseconds = 10;
    static constexpr int kReadTries = 7;
    static constexpr std::int64_t kMaxStepSeconds = 24 * 60 * 60;

    explicit TKVRClockSync(Services services);
    ~TKVRClockSync();
    TKVRClockSync(const TKVRClockSync&) = delete;
    TKVRClockSync& operator=(const TKVRClockSync&) = delete;

    // Opens the hardware clock; false with `why` set when there is none (the syncs then report that
    // they cannot run).
    bool InitializeSync(std::string* why = nullptr);
    bool Initialised() const { return initialised_; }

    // The "Sync To Hardware Clock" box: StartSync does nothing while it is off.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }
    void setBeepOnTimeSet(bool beep) { beepOnTimeSet_ = beep; }
    bool BeepOnTimeSet() const { return beepOnTimeSet_; }

    // Starts one sync on a thread of its own and returns at once; false when disabled, or when no
    // thread can be had for it (then reported as NotStarted, and nothing is thrown).
    bool StartSync();
    // Waits until every sync started so far has ended.
    void WaitForSyncs();

    // The sync itself, on the calling thread (what each sync thread runs). Also hands the result to
    // the callback.
    TClockSyncResult SyncThreadProc();

    // One reading with up to six more tries 10 ms apart; false when all failed.
    bool ReadRtcRetry(platform::HardwareClockTime& time);

private:
    std::optional<TClockSyncResult> sync();
    bool stopping();
    TClockSyncResult finish(TClockSyncResult::Outcome outcome, const std::string& text, std::int64_t setTo = 0);
    bool pause(int milliseconds); // false when the owner is going
    void reapFinishedThreads();

    Services services_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> beepOnTimeSet_{false};

    std::mutex syncLock_; // the final step of concurrent syncs, and the notice bookkeeping
    std::set<TClockSyncResult::Outcome> noticed_;

    struct SyncThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex threadsMutex_;
    std::list<std::unique_ptr<SyncThread>> threads_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false; // guarded by stopMutex_
};

} // namespace sorvane
