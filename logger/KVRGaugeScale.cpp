/*
 * Turns sound levels into meter positions: Compute derives the scale constants for a range,
 * Position applies them, and NextGaugeProgress moves the meter from its last position towards the
 * one Position gives.
 */
#include "logger/KVRGaugeScale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane {

namespace {
int roundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }
} // namespace

TGaugeScale TGaugeScale::Compute(TdBRange range) {
    TGaugeScale s;
    switch (range) {
    case TdBRange::dB20: s.RangeDb = -20; s.FloorLevel = 100; break;
    case TdBRange::dB30: s.RangeDb = -30; s.FloorLevel = 30; break;
    case TdBRange::dB40: s.RangeDb = -40; s.FloorLevel = 10; break;
    case TdBRange::dB50: s.RangeDb = -50; s.FloorLevel = 3; break;
    default: throw std::invalid_argument("dBRange must be db20, dB30, dB40, dB50.");
    }
    // The logarithmic part spans 90 percent, from 10 at the floor to 100 at level 1000. For dB20
    // the factor is 90 and the offset 170, so level 100 gives 2 * 90 - 170 = 10.
    s.ScaleFactor = 90.0 / (std::log10(1000.0) - std::log10(static_cast<double>(s.FloorLevel)));
    s.ScaleOffset = std::log10(1000.0) * s.ScaleFactor - 100.0;
    s.Mark6 = roundHalfEven(std::log10(500.0) * s.ScaleFactor - s.ScaleOffset);
    s.Mark3 = roundHalfEven(std::log10(707.0) * s.ScaleFactor - s.ScaleOffset);
    return s;
}

int TGaugeScale::Position(int level) const {
    const int v = std::clamp(level, 0, 1000);
    if (v < FloorLevel)
        return v * 10 / FloorLevel;
    return roundHalfEven(std::log10(static_cast<double>(v)) * ScaleFactor - ScaleOffset);
}

int TGaugeScale::StoredThreshold(int dBThreshold) const {
    if (dBThreshold < RangeDb)
        return RangeDb;
    if (dBThreshold >= 0)
        return -1;
    return dBThreshold;
}

int TGaugeScale::PercentThreshold(int dBThreshold) const {
    return static_cast<int>(std::trunc(dBThreshold * ScaleFactor / 20.0)) + 100;
}

int NextGaugeProgress(const TGaugeScale& scale, int progress, int level, int attack, int release) {
    const int target = scale.Position(level);
    const int d = target - progress;
    // Single steps are handled apart because integer division could stall them: a rise of 1 with
    // attack 0 would give 5 / 10 = 0. The extra -1 keeps a slow fall moving too.
    int next = progress;
    if (d == 1)
        next += 1;
    else if (d >= 2 && d <= 101)
        next += d * (attack + 5) / 10;
    else if (d == -1)
        next -= 1;
    else if (d >= -310 && d <= -2)
        next += d * release / 10 - 1;
    return std::max(next, 0);
}

} // namespace sorvane
