#pragma once
#include <cstdint>
#include <string>

namespace sorvane::platform {

enum class ClockSetResult { Set, NotPermitted, Failed };

// The system clock as the hardware clock sync sees it.
class ISystemTimeSetter {
public:
    virtual ~ISystemTimeSetter() = default;
    // The system clock now, in whole seconds since 1970 (UTC).
    virtual std::int64_t nowUtcSeconds() = 0;
    // Whether the kernel reports the clock as synchronised (by NTP or the like).
    virtual bool synchronisedByNtp() = 0;
    // Sets the clock to that second exactly (no fraction). NotPermitted without the right to
    // (CAP_SYS_TIME); Failed with `error` set for anything else.
    virtual ClockSetResult setUtcSeconds(std::int64_t secondsSince1970, std::string* error) = 0;
};

// clock_settime(CLOCK_REALTIME) and the kernel's synchronisation state (adjtimex, read only).
class LinuxSystemTimeSetter final : public ISystemTimeSetter {
public:
    std::int64_t nowUtcSeconds() override;
    bool synchronisedByNtp() override;
    ClockSetResult setUtcSeconds(std::int64_t secondsSince1970, std::string* error) override;
};

} // namespace sorvane::platform
