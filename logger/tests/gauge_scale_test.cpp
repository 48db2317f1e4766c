// The level meter's scale and ballistics: the range table, level positions, rise and fall
// sequences, and the threshold rule.
#include "logger/KVRGaugeScale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace sorvane {
namespace {

// The scale puts full level 1000 at 100 percent and the floor level at 10, with a logarithm
// between them. For 20 dB that is 90 * log10(1000) - 170 = 100 and 90 * log10(100) - 170 = 10.
TEST(GaugeScale, EachRangeGivesItsFloorFactorOffsetAndMarks) {
    struct Case {
        TdBRange range;
        int rangeDb, floor;
        double factor, offset;
        int mark6, mark3;
    };
    for (const Case& c : {Case{TdBRange::dB20, -20, 100, 90, 170, 73, 86},
                          Case{TdBRange::dB30, -30, 30, 59.0986, 77.2958, 82, 91},
                          Case{TdBRange::dB40, -40, 10, 45, 35, 86, 93},
                          Case{TdBRange::dB50, -50, 3, 35.6735, 7.0206, 89, 95}}) {
        const TGaugeScale s = TGaugeScale::Compute(c.range);
        SCOPED_TRACE(c.rangeDb);
        EXPECT_EQ(s.RangeDb, c.rangeDb);
        EXPECT_EQ(s.FloorLevel, c.floor);
        EXPECT_NEAR(s.ScaleFactor, c.factor, 1e-4);
        EXPECT_NEAR(s.ScaleOffset, c.offset, 1e-4);
        EXPECT_EQ(s.Mark6, c.mark6);
        EXPECT_EQ(s.Mark3, c.mark3);
    }
    try {
        TGaugeScale::Compute(static_cast<TdBRange>(7));
        FAIL() << "an unknown range must raise";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "dBRange must be db20, dB30, dB40, dB50.");
    }
}

// Below the floor the position is linear, so level 99 gives 9. Above it the logarithm is rounded:
// 500 gives 72.9, hence 73. Results stay within 0 to 100 for negative and excessive levels.
TEST(GaugeScale, LevelPositionsOnTheTwentyDecibelScale) {
    const TGaugeScale s = TGaugeScale::Compute(TdBRange::dB20);
    struct Case {
        int level, position;
    };
    for (const Case& c : {Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{99, 9}, Case{100, 10}, Case{500, 73},
                          Case{707, 86}, Case{992, 100}, Case{1000, 100}, Case{5000, 100}, Case{-40, 0},
                          // The receivers pass the raw peak div 33: 32768 and 32767 give 992, 32 gives 0.
                          Case{32768 / 33, 100}, Case{32 / 33, 0}})
        EXPECT_EQ(s.Position(c.level), c.position) << "level " << c.level;
}

// Feeds levels one after another and collects the positions the meter takes.
std::vector<int> FeedLevels(int start, int level, int steps, int attack, int release) {
    const TGaugeScale s = TGaugeScale::Compute(TdBRange::dB20);
    std::vector<int> positions;
    int p = start;
    for (int i = 0; i < steps; ++i) {
        p = NextGaugeProgress(s, p, level, attack, release);
        positions.push_back(p);
    }
    return positions;
}

// A rise covers (attack + 5) tenths of the distance, so attack 2 goes from 0 to 70 and then 21
// further to 91. A fall covers release tenths, cut to a whole number, plus 1: from 100 with
// release 3 that is 31, giving 69. The extra 1 lets the meter reach zero.
TEST(GaugeBallistics, RiseAndFallSequences) {
    struct Case {
        const char* what;
        int start, level, steps, attack, release;
        std::vector<int> positions;
    };
    const std::vector<Case> cases = {
        {"fall from full scale, release 3", 100, 0, 12, 5, 3, {69, 48, 33, 23, 16, 11, 7, 4, 2, 1, 0, 0}},
        {"attack 5 reaches the target at once", 0, 992, 2, 5, 3, {100, 100}},
        {"attack 2 covers seven tenths", 0, 1000, 4, 2, 3, {70, 91, 97, 99}},
        {"attack 8 overshoots, then falls back", 0, 1000, 3, 8, 5, {130, 114, 106}},
        {"rise of exactly one with any attack", 9, 100, 1, 0, 3, {10}},
        {"fall of exactly one with any release", 10, 99, 1, 5, 0, {9}},
        {"steady level stays", 73, 500, 2, 2, 3, {73, 73}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedLevels(c.start, c.level, c.steps, c.attack, c.release), c.positions) << c.what;
}

// A threshold is held between the bottom of the range and -1, so 0 and 3 become -1 and -60 becomes
// -20. As a percentage, -6 matches the 73 of the 6 dB mark.
TEST(GaugeBallistics, ThresholdIsStoredWithinTheRange) {
    const TGaugeScale s = TGaugeScale::Compute(TdBRange::dB20);
    EXPECT_EQ(s.StoredThreshold(3), -1);
    EXPECT_EQ(s.StoredThreshold(0), -1);
    EXPECT_EQ(s.StoredThreshold(-60), -20);
    EXPECT_EQ(s.StoredThreshold(-6), -6);
    EXPECT_EQ(s.PercentThreshold(-6), 73);
    EXPECT_EQ(s.PercentThreshold(-20), 10);
}

} // namespace
} // namespace sorvane
