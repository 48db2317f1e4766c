/*
 * Reads date and time from an RTC character device and, separately, works out from a text file
 * whether that clock runs on local time. open() must succeed before read() gives anything; the
 * descriptor it stores stays open until the destructor. keepsLocalTime() needs no opened clock,
 * since it reads its own file afresh at every call and hands the text to adjtimeSaysLocalTime().
 */
#include "platform/system/HardwareClock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {

bool adjtimeSaysLocalTime(const std::string& adjtimeText) {
    std::istringstream lines(adjtimeText);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (number != 3)
            continue;
        // Trailing blanks and a carriage return are cut, so "LOCAL \r" still matches; the
        // comparison itself is exact, and "local" counts as UTC.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        return line == "LOCAL";
    }
    return false;
}

LinuxHardwareClock::LinuxHardwareClock(std::string devicePath, std::string adjtimePath)
    : devicePath_(std::move(devicePath)), adjtimePath_(std::move(adjtimePath)) {}

LinuxHardwareClock::~LinuxHardwareClock() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LinuxHardwareClock::open(std::string* why) {
    if (fd_ >= 0)
        return true;
    const int fd = ::open(devicePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = "no hardware clock (" + devicePath_ + ": " + std::strerror(errno) + ")";
        return false;
    }
    struct stat info {};
    // Checked before fd_ is set, so a plain file at this path never becomes the clock.
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(fd);
        if (why)
            *why = devicePath_ + " is not a clock device";
        return false;
    }
    fd_ = fd;
    return true;
}

std::optional<HardwareClockTime> LinuxHardwareClock::read() {
    if (fd_ < 0)
        return std::nullopt;
    rtc_time time {};
    if (::ioctl(fd_, RTC_RD_TIME, &time) != 0)
        return std::nullopt;
    // The kernel counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 becomes 2026,
    // month 1.
    return HardwareClockTime{time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                             time.tm_hour,        time.tm_min,     time.tm_sec};
}

bool LinuxHardwareClock::keepsLocalTime() {
    const int fd = ::open(adjtimePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    struct stat info {};
    // O_NONBLOCK above lets the open of a FIFO return at once, and this test then rejects it. Text
    // left empty here means UTC.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return adjtimeSaysLocalTime(text);
}

} // namespace sorvane::platform
