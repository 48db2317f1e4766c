/*
 * Writes text to a standard stream first, flushed at once, then, if the constructor was told to,
 * to the system log.
 */
#include "CompanionLog.h"

#include <cstdio>
#include <syslog.h>

namespace quenchup {

CompanionLog::CompanionLog(bool toSystemLog) : toSystemLog_(toSystemLog) {
    // openlog keeps this pointer, not a copy, so the name must stay valid; a literal does.
    if (toSystemLog_)
        ::openlog("Quenchup", LOG_PID, LOG_DAEMON);
}

CompanionLog::~CompanionLog() {
    if (toSystemLog_)
        ::closelog();
}

void CompanionLog::notice(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (toSystemLog_)
        ::syslog(LOG_NOTICE, "%s", text.c_str());
}

void CompanionLog::note(const std::string& text) {
    std::fprintf(stderr, "Quenchup: %s\n", text.c_str());
    std::fflush(stderr);
    if (toSystemLog_)
        ::syslog(LOG_NOTICE, "%s", text.c_str());
}

} // namespace quenchup
