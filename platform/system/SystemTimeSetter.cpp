/*
 * Reads and sets the Linux realtime clock through direct system calls and asks the kernel whether
 * that clock is synchronised; the class holds no state, so its calls need no order.
 */
#include "platform/system/SystemTimeSetter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/timex.h>

namespace sorvane::platform {

std::int64_t LinuxSystemTimeSetter::nowUtcSeconds() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

bool LinuxSystemTimeSetter::synchronisedByNtp() {
    timex state {};
    state.modes = 0; // read only
    const int clockState = ::adjtimex(&state);
    return clockState != -1 && clockState != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
}

ClockSetResult LinuxSystemTimeSetter::setUtcSeconds(std::int64_t secondsSince1970, std::string* error) {
    timespec time {};
    time.tv_sec = static_cast<time_t>(secondsSince1970);
    if (::clock_settime(CLOCK_REALTIME, &time) == 0)
        return ClockSetResult::Set;
    // Saved before a later library call can overwrite errno; the EPERM case returns without
    // touching the error text.
    const int why = errno;
    if (why == EPERM)
        return ClockSetResult::NotPermitted;
    if (error)
        *error = std::strerror(why);
    return ClockSetResult::Failed;
}

} // namespace sorvane::platform
