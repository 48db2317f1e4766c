#pragma once
#include <optional>
#include <string>

namespace sorvane::platform {

// One reading of the battery-backed hardware clock, as the clock keeps it (UTC or local time).
struct HardwareClockTime {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59
    bool operator==(const HardwareClockTime&) const = default;
};

// The machine's hardware clock. read() may be called from several threads at once.
class IHardwareClock {
public:
    virtual ~IHardwareClock() = default;
    // Opens the clock; false with `why` set when the machine has none or it cannot be opened.
    virtual bool open(std::string* why) = 0;
    // One reading; nullopt when it failed (or the clock was not opened).
    virtual std::optional<HardwareClockTime> read() = 0;
    // Whether the clock keeps local time rather than UTC.
    virtual bool keepsLocalTime() = 0;
};

// The RTC device (/dev/rtc0, read with RTC_RD_TIME; the kernel waits out the clock's own update),
// in UTC or in local time as the third line of /etc/adjtime says ("LOCAL"); UTC when that file or
// line is absent.
class LinuxHardwareClock final : public IHardwareClock {
public:
    explicit LinuxHardwareClock(std::string devicePath = "/dev/rtc0", std::string adjtimePath = "/etc/adjtime");
    ~LinuxHardwareClock() override;
    LinuxHardwareClock(const LinuxHardwareClock&) = delete;
    LinuxHardwareClock& operator=(const LinuxHardwareClock&) = delete;

    bool open(std::string* why) override;
    std::optional<HardwareClockTime> read() override;
    bool keepsLocalTime() override;

private:
    std::string devicePath_;
    std::string adjtimePath_;
    int fd_ = -1;
};

// What /etc/adjtime's text says: true when its third line is "LOCAL".
bool adjtimeSaysLocalTime(const std::string& adjtimeText);

} // namespace sorvane::platform
