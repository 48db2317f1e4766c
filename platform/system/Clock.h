#pragma once
#include <memory>

namespace sorvane::platform {

// Local wall-clock time as a day serial: days since 30 December 1899 00:00 local time, the time of day
// as the fraction (0.5 is noon). Everything that reads "now" takes an IClock so tests can drive time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual double now() const = 0;
};

// The machine's clock (local time zone, millisecond resolution). Each reading takes the zone as it is
// then: a zone changed while the program runs counts from the next reading.
class SystemClock final : public IClock {
public:
    double now() const override;
};

} // namespace sorvane::platform
