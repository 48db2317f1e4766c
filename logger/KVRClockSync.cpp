/*
 * Sets the system clock from the hardware clock, on a background thread for each sync. A sync
 * first makes sure that it may run and that NTP is not in charge, then polls until the hardware
 * clock's second changes, converts that reading to UTC and sets the system clock if the step is
 * small enough. Outcomes go through finish, which limits repeated notices and calls OnResult.
 * Stopping is a flag under its own mutex that the pauses watch, and the destructor raises it
 * before joining the threads.
 */
#include "logger/KVRClockSync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace sorvane {

namespace {

using Outcome = TClockSyncResult::Outcome;
using platform::HardwareClockTime;

constexpr int kToneFrequency = 256;
constexpr int kToneMilliseconds = 30;

// Ranges only, with the day held to 31 whatever the month. A second of 60 is refused.
bool plausible(const HardwareClockTime& t) {
    return t.year >= 1970 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 &&
           t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// The hardware clock's reading as seconds since 1970 UTC; a clock keeping local time is read in the
// machine's time zone. A local time that comes twice (the hour repeated when summer time ends) is
// read as the one nearer `systemUtc`, the system clock now: the C library alone would settle it by
// whatever its previous conversion was, an hour away half the time.
std::optional<std::int64_t> utcSecondsOf(const HardwareClockTime& t, bool localTime, std::int64_t systemUtc) {
    if (!plausible(t))
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    parts.tm_hour = t.hour;
    parts.tm_min = t.minute;
    parts.tm_sec = t.second;
    if (!localTime) {
        // Years before 1970 were refused above, so -1 can only mean failure here.
        const std::time_t seconds = ::timegm(&parts);
        if (seconds == static_cast<std::time_t>(-1))
            return std::nullopt;
        return static_cast<std::int64_t>(seconds);
    }
    std::optional<std::int64_t> nearest;
    // Tries the reading as standard time and then as summer time. Take 02:30 in the repeated hour
    // of a zone one hour ahead of UTC: standard time gives 01:30 UTC, summer time 00:30 UTC. With
    // the system clock at 00:31 UTC the distances are 3540 and 60 seconds, so the summer reading
    // replaces the first. On a tie the standard one stays.
    for (const int dst : {0, 1}) {
        std::tm reading = parts;
        reading.tm_isdst = dst;
        const std::time_t seconds = std::mktime(&reading);
        std::tm back{};
        // Only a reading that is that local time in this season: mktime moves one of the other season on.
        if (seconds == static_cast<std::time_t>(-1) || !::localtime_r(&seconds, &back) || back.tm_isdst != dst ||
            back.tm_mday != t.day || back.tm_hour != t.hour || back.tm_min != t.minute || back.tm_sec != t.second)
            continue;
        const auto candidate = static_cast<std::int64_t>(seconds);
        if (!nearest || std::llabs(candidate - systemUtc) < std::llabs(*nearest - systemUtc))
            nearest = candidate;
    }
    if (nearest)
        return nearest;
    parts.tm_isdst = -1; // a time the zone skips (the hour lost when summer time begins): as the library takes it
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

std::string formatted(const HardwareClockTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

} // namespace

TKVRClockSync::TKVRClockSync(Services services) : services_(std::move(services)) {}

TKVRClockSync::~TKVRClockSync() {
    {
        // Set under the mutex that pause waits with, so a thread about to sleep cannot miss the
        // signal.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    WaitForSyncs();
}

bool TKVRClockSync::InitializeSync(std::string* why) {
    // While this is false, a sync ends as CannotRun without touching the clocks.
    initialised_ = services_.HardwareClock.open(why);
    return initialised_;
}

// True means only that a thread was started; how the sync went arrives through OnResult. When
// syncing is disabled it returns false and reports nothing.
bool TKVRClockSync::StartSync() {
    if (!enabled_)
        return false;
    reapFinishedThreads();
    std::string why;
    try {
        std::lock_guard lock(threadsMutex_);
        auto entry = std::make_unique<SyncThread>();
        SyncThread* sync = entry.get();
        sync->thread = std::thread([this, sync] {
            SyncThreadProc();
            // Set last, so a thread marked done has next to nothing left to run and joining it
            // does not hold up StartSync.
            sync->done = true;
        });
        threads_.push_back(std::move(entry));
        return true;
    } catch (const std::exception& error) {
        // The sync is called from the hourly drive choice: a machine out of threads must not
        // stop a recording for it.
        why = error.what();
    }
    finish(Outcome::NotStarted, "The clock sync could not start (" + why +
                                    "); the system clock was not set from the hardware clock.");
    return false;
}

void TKVRClockSync::reapFinishedThreads() {
    std::list<std::unique_ptr<SyncThread>> finished;
    {
        std::lock_guard lock(threadsMutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            // The next position is taken first, because splice moves this node into the other list
            // and its iterator goes along.
            auto next = std::next(it);
            if ((*it)->done)
                finished.splice(finished.end(), threads_, it);
            it = next;
        }
    }
    // Joined after the lock is released, as the list no longer holds these threads.
    for (auto& sync : finished)
        sync->thread.join();
}

void TKVRClockSync::WaitForSyncs() {
    std::list<std::unique_ptr<SyncThread>> all;
    {
        std::lock_guard lock(threadsMutex_);
        // Takes the whole list at once; a sync started after this swap is not waited for.
        all.swap(threads_);
    }
    for (auto& sync : all)
        sync->thread.join();
}

bool TKVRClockSync::stopping() {
    std::lock_guard lock(stopMutex_);
    return stopping_;
}

// Returns false when the object is being destroyed, which callers take as the order to give up.
// The wait on the condition ends early on a stop; a supplied PauseFor runs to its end before the
// flag is looked at.
bool TKVRClockSync::pause(int milliseconds) {
    if (services_.PauseFor) {
        services_.PauseFor(milliseconds);
        return !stopping();
    }
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    return !stopping_;
}

// False has two causes, a stop or a clock that gave no reading, so callers ask stopping() to tell
// them apart.
bool TKVRClockSync::ReadRtcRetry(HardwareClockTime& time) {
    if (const auto reading = services_.HardwareClock.read()) {
        time = *reading;
        return true;
    }
    for (int tries = 1; tries < kReadTries; ++tries) {
        const auto reading = services_.HardwareClock.read();
        if (!pause(kRetryMilliseconds))
            return false;
        if (reading) {
            time = *reading;
            return true;
        }
    }
    return false;
}

TClockSyncResult TKVRClockSync::SyncThreadProc() {
    if (auto result = sync())
        return *result;
    // An empty result means a stop cut the sync short. It bypasses finish, so OnResult is not
    // called for it.
    return TClockSyncResult{Outcome::Abandoned, 0, {}};
}

TClockSyncResult TKVRClockSync::finish(Outcome outcome, const std::string& text, std::int64_t setTo) {
    TClockSyncResult result{outcome, setTo, {}};
    {
        std::lock_guard lock(syncLock_);
        if (outcome == Outcome::Set)
            noticed_.clear();
        else if (noticed_.insert(outcome).second)
            result.notice = text;
    }
    // Called with syncLock_ released, so a slow handler does not hold up another sync. It runs on
    // the sync's thread, or on StartSync's caller when no thread could be started.
    if (services_.OnResult)
        services_.OnResult(result);
    return result;
}

std::optional<TClockSyncResult> TKVRClockSync::sync() {
    if (!initialised_)
        return finish(Outcome::CannotRun,
                      "This machine has no hardware clock (/dev/rtc0), so Sorvane cannot sync the clock to it.");
    if (services_.SystemClock.synchronisedByNtp())
        return finish(Outcome::LeftToNtp, "The system clock is kept synchronised by NTP, so Sorvane leaves it alone "
                                          "and does not set it from the hardware clock.");
    {
        std::lock_guard lock(syncLock_);
        noticed_.erase(Outcome::LeftToNtp); // said again when NTP takes the clock once more
    }
    const std::string unreadable = "The hardware clock could not be read; the system clock was not set from it.";

    // Wait for the hardware clock's seconds to change, so the second begins now.
    HardwareClockTime time;
    if (!ReadRtcRetry(time))
        return stopping() ? std::nullopt : std::optional(finish(Outcome::ReadFailed, unreadable));
    // A reading carries whole seconds only. If the first shows 41, the loop waits for 42, and the
    // time set is then late by little more than a poll instead of by up to a second.
    const int firstSecond = time.second;
    int polls = 0;
    do {
        if (!pause(kPollMilliseconds))
            return std::nullopt;
        if (!ReadRtcRetry(time))
            return stopping() ? std::nullopt : std::optional(finish(Outcome::ReadFailed, unreadable));
        ++polls;
    } while (time.second == firstSecond && polls < kMaxPolls);
    if (polls >= kMaxPolls)
        return finish(Outcome::SecondsUnchanged, "The hardware clock's seconds did not change (is it stopped?); "
                                                 "the system clock was not set from it.");

    Outcome outcome = Outcome::SetFailed;
    std::string error;
    std::optional<std::int64_t> utc;
    {
        // Held from reading the system clock to setting it, so that two syncs cannot interleave
        // and measure a step against a time the other has just changed. The outcome is carried out
        // of the block because finish takes this lock itself.
        std::lock_guard lock(syncLock_);
        const std::int64_t systemUtc = services_.SystemClock.nowUtcSeconds();
        utc = utcSecondsOf(time, services_.HardwareClock.keepsLocalTime(), systemUtc);
        // Positive when the hardware clock is ahead: 1003 against a system time of 1000 gives 3.
        // The limit applies in both directions, and a step exactly at it is still made.
        const std::int64_t step = utc ? *utc - systemUtc : 0;
        if (!utc) {
            outcome = Outcome::ReadFailed;
        } else if (step > kMaxStepSeconds || step < -kMaxStepSeconds) {
            outcome = Outcome::TooFarApart;
        } else {
            switch (services_.SystemClock.setUtcSeconds(*utc, &error)) {
            case platform::ClockSetResult::Set:
                outcome = Outcome::Set;
                if (beepOnTimeSet_ && services_.Beeps)
                    services_.Beeps->AsyncBeepTone(kToneFrequency, kToneMilliseconds);
                break;
            case platform::ClockSetResult::NotPermitted:
                outcome = Outcome::NotPermitted;
                break;
            case platform::ClockSetResult::Failed:
                outcome = Outcome::SetFailed;
                break;
            }
        }
    }
    switch (outcome) {
    case Outcome::Set:
        // utc has a value here, since Set is reached only past the test for an empty one.
        return finish(outcome, {}, *utc);
    case Outcome::ReadFailed:
        return finish(outcome, "The hardware clock reads an impossible time (" + formatted(time) +
                                   "); the system clock was not set from it.");
    case Outcome::TooFarApart:
        return finish(outcome, "The hardware clock reads " + formatted(time) +
                                   ", more than a day away from the system clock; the system clock was left alone. "
                                   "Check the hardware clock (and its battery).");
    case Outcome::NotPermitted:
        return finish(outcome, "Sorvane may not set the system clock (it needs the CAP_SYS_TIME capability), so "
                               "the clock was not synced to the hardware clock.");
    default:
        return finish(Outcome::SetFailed, "The system clock could not be set from the hardware clock: " + error);
    }
}

} // namespace sorvane
