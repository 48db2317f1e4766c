#pragma once
#include <string>

namespace sorvane {

// The span of the level meter's logarithmic part.
enum class TdBRange { dB20 = 0, dB30 = 1, dB40 = 2, dB50 = 3 };

// The scale of a level meter for one range: where each level sits, in percent of the meter.
struct TGaugeScale {
    int RangeDb = -20;     // lowest decibel value of the range
    int FloorLevel = 100;  // per-mille level at the bottom of the logarithmic part
    double ScaleFactor = 0; // percent per decade of level
    double ScaleOffset = 0;
    int Mark6 = 0;          // position of -6 dB (start of yellow)
    int Mark3 = 0;          // position of -3 dB (start of red)

    // Throws std::invalid_argument "dBRange must be db20, dB30, dB40, dB50." for any other value.
    static TGaugeScale Compute(TdBRange range);

    // Position of a level in per mille (clamped to 0..1000): linear 0..9 below FloorLevel, then
    // logarithmic from 10 at the floor to 100 at full scale.
    int Position(int level) const;
    // The threshold position of a dB value as stored by the threshold rule.
    int PercentThreshold(int dBThreshold) const;
    // A threshold as stored: below RangeDb it becomes RangeDb, at 0 or above it becomes -1.
    int StoredThreshold(int dBThreshold) const;
};

// The meter's ballistics: from its last position towards the position of a new level, rising by
// the attack and falling by the release. Main thread only (pure).
int NextGaugeProgress(const TGaugeScale& scale, int progress, int level, int attack, int release);

} // namespace sorvane
