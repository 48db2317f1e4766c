/*
 * Drives the peak meter with hand-built sample buffers and compares its left and right peaks and
 * its tracked DC offsets with expected values. A meter carries its DC from call to call, so the
 * steps of a case run in order on one meter and later results depend on earlier ones. For each
 * 16-bit channel the DC moves by a fortieth of its distance to the buffer's mean, truncated, and
 * its magnitude is then taken off the raw peak. Long buffers are checked against a simple model
 * that repeats this arithmetic and keeps its own DC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "streams/WaveUtilsKVR.h"

namespace sorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores each sample low byte first. The cast to unsigned keeps the shift free of sign bits: -200
// becomes 0xFF38 and is stored as 38 FF.
Bytes pcm16(const std::vector<int>& samples) {
    Bytes bytes;
    for (int s : samples) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

// Interleaves left before right. The length comes from the left list, so the right one must be at
// least as long.
Bytes stereo16(const std::vector<int>& left, const std::vector<int>& right) {
    std::vector<int> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    return pcm16(interleaved);
}

Bytes mono16(int value, int frames) { return pcm16(std::vector<int>(static_cast<std::size_t>(frames), value)); }
Bytes same8(std::uint8_t value, int count) { return Bytes(static_cast<std::size_t>(count), value); }

// One call (repeated `repeat` times on the same meter) and what the last call must give.
struct Step {
    Bytes buffer;
    int bits;
    int channels;
    // The initializers in the table are positional, so the order of these fields must not change.
    // The defaults let short rows stop early.
    int repeat = 1;
    int peakLeft = 0;
    // For mono buffers the meter reports the same peak on both sides, while only the left DC
    // moves.
    int peakRight = 0;
    int dcLeft = 0;
    int dcRight = 0;
    bool raises = false;
    // Set to pass a count that ends inside a frame, as the 7 of 8 bytes in PartialFrameIsIgnored.
    int byteCount = -1;  // -1: the buffer's size
};

struct PeakCase {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

// A settled +1000 offset on a 16-bit mono meter: DC 961, reading 39.
const Step kOffsetSettled{mono16(1000, 64), 16, 1, 150, 39, 39, 961, 0};

class PeakMeterTest : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakMeterTest, MeasuresPeaksAndTracksTheDcOffset) {
    TDSWaveUtilsKVR meter;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        ++stepNumber;
        const int count = step.byteCount >= 0 ? step.byteCount : static_cast<int>(step.buffer.size());
        // Values that no case expects, so an output left unwritten is noticed, and a raising call
        // can be shown to leave both alone.
        int left = -12345;
        int right = -12345;
        // Every repeat uses the same meter, so the DC keeps moving. For a constant 1000 it goes 0,
        // 25, 49 and onwards, and stops at 961, where (1000 - 961) / 40 truncates to 0. The peaks
        // are compared after the last repeat only.
        for (int i = 0; i < step.repeat; ++i) {
            if (step.raises) {
                try {
                    meter.CalculatePeakStereo(left, right, count, step.buffer.data(), 0, step.bits, step.channels);
                    ADD_FAILURE() << "step " << stepNumber << " did not raise";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "CalculatePeakStereo: Invalid Bit setting!");
                }
                EXPECT_EQ(left, -12345) << "step " << stepNumber << ": peaks untouched";
                EXPECT_EQ(right, -12345);
            } else {
                meter.CalculatePeakStereo(left, right, count, step.buffer.data(), 0, step.bits, step.channels);
            }
        }
        if (!step.raises) {
            EXPECT_EQ(left, step.peakLeft) << "step " << stepNumber;
            EXPECT_EQ(right, step.peakRight) << "step " << stepNumber;
        }
        // Compared for raising steps too: a rejected format must leave the tracked DC as it was.
        EXPECT_EQ(meter.DCLeft(), step.dcLeft) << "step " << stepNumber;
        EXPECT_EQ(meter.DCRight(), step.dcRight) << "step " << stepNumber;
    }
}

// 8-bit samples are centred on 128 and scaled by 256, so 0 reads 32768 and 255 reads 32512. After
// a settled 961 their zero sum moves the DC by -961 / 40 = -24 to 937, and 32512 - 937 gives
// 31575. Full scale is judged per channel: a peak of 32767 or more is reported raw and freezes
// that channel's DC, while the other channel carries on.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeakMeterTest,
    ::testing::Values(
        // Raw peaks 400 and 0; mean -50 moves DCLeft to -1 (truncated); the right side stays at 0.
        PeakCase{"StereoWorkedExample", {{stereo16({100, -200, 300, -400}, {0, 0, 0, 0}), 16, 2, 1, 399, 0, -1, 0}}},
        PeakCase{"MonoOffsetSettlesAt961",
                 {{mono16(1000, 64), 16, 1, 1, 975, 975, 25, 0},
                  {mono16(1000, 64), 16, 1, 148, 40, 40, 960, 0},  // buffer 149
                  {mono16(1000, 64), 16, 1, 1, 39, 39, 961, 0},    // buffer 150
                  {mono16(1000, 64), 16, 1, 20, 39, 39, 961, 0}}},
        PeakCase{"SilenceAfterAnOffsetReadsBelowZero",
                 {kOffsetSettled, {mono16(0, 64), 16, 1, 1, -937, -937, 937, 0}}},
        PeakCase{"NegativeFullScaleKeepsItsRawPeakAndDc",
                 {{stereo16({1000, 1000}, {1000, 1000}), 16, 2, 1, 975, 975, 25, 25},
                  {stereo16({-32768, 0}, {100, 100}), 16, 2, 1, 32768, 74, 25, 26}}},
        PeakCase{"PositiveFullScaleKeepsItsRawPeakAndDc",
                 {{stereo16({1000, 1000}, {1000, 1000}), 16, 2, 1, 975, 975, 25, 25},
                  {stereo16({100, 100}, {32767, 0}), 16, 2, 1, 74, 32767, 26, 25}}},
        PeakCase{"EightBitMonoSilence", {{same8(128, 100), 8, 1, 1, 0, 0, 0, 0}}},
        PeakCase{"EightBitMonoExtremes",
                 {{Bytes{128, 0, 128}, 8, 1, 1, 32768, 32768, 0, 0}, {Bytes{128, 255, 128}, 8, 1, 1, 32512, 32512, 0, 0}}},
        // 8-bit samples add nothing to the sums: a loud 8-bit buffer only lets the DC decay.
        PeakCase{"EightBitOnlyDecaysTheDc", {kOffsetSettled, {same8(255, 64), 8, 1, 1, 31575, 31575, 937, 0}}},
        PeakCase{"EightBitStereo", {{Bytes{0, 128, 255, 129}, 8, 2, 1, 32768, 256, 0, 0}}},
        PeakCase{"TwentyFourBitMonoRaises", {kOffsetSettled, {Bytes(9, 0), 24, 1, 1, 0, 0, 961, 0, true}}},
        PeakCase{"SixteenBitThreeChannelsRaises", {kOffsetSettled, {Bytes(12, 0), 16, 3, 1, 0, 0, 961, 0, true}}},
        PeakCase{"EmptyBufferGivesZeroAndKeepsTheDc",
                 {kOffsetSettled, {Bytes{}, 16, 1, 1, 0, 0, 961, 0}, {Bytes{}, 16, 2, 1, 0, 0, 961, 0}}},
        // A count that is not whole frames measures the whole frames only.
        PeakCase{"PartialFrameIsIgnored",
                 {{stereo16({500, 0}, {-700, 32767}), 16, 2, 1, 488, 683, 12, -17, false, 7}}},
        // 32-bit mono has a 4-byte frame but is not read: it measures as silence.
        PeakCase{"ThirtyTwoBitMonoMeasuresSilence", {{Bytes(16, 0x7F), 32, 1, 1, 0, 0, 0, 0}}}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// Buffers long enough to be read in blocks, with the loudest sample in a block or in the tail
// after the last block, in either channel: the same peaks and DC values as a sample-by-sample reading.
TEST(PeakMeterLongBuffersTest, AgreesWithASampleBySampleReading) {
    // Models one meter. peak() also updates the DC, so it must be called exactly once per buffer
    // and channel, in the same order as the meter sees the buffers.
    struct Reference {
        std::int64_t dc[2] = {0, 0};
        int peak(const std::vector<int>& samples, int channels, int c) {
            int p = 0;
            std::int64_t sum = 0, frames = static_cast<std::int64_t>(samples.size()) / channels;
            for (std::int64_t i = 0; i < frames; ++i) {
                const int v = samples[static_cast<std::size_t>(i * channels + c)];
                p = std::max(p, std::abs(v));
                sum += v;
            }
            // An empty buffer or a full-scale peak leaves the DC unchanged and the peak
            // uncorrected.
            if (frames > 0 && p < 0x7FFF) {
                // Both divisions truncate toward zero, and the peak is corrected with the new DC,
                // not the old one. From 0, a mean of -50 gives -1, so a raw peak of 400 reads 399.
                dc[c] = static_cast<std::int16_t>(dc[c] + (sum / frames - dc[c]) / 40);
                p -= std::abs(static_cast<int>(dc[c]));
            }
            return p;
        }
    };
    for (int channels : {1, 2}) {
        // Meter and model are created together for each channel count and see the same buffers
        // throughout, including the loud ones further down, which therefore start from a DC
        // already in motion.
        TDSWaveUtilsKVR meter;
        Reference reference;
        unsigned seed = 7;
        for (int frames : {64, 65, 127, 640, 1000, 3201}) {
            for (int loudAt : {0, frames / 2, frames - 1}) {
                std::vector<int> samples(static_cast<std::size_t>(frames * channels));
                for (int& v : samples) {
                    // A fixed seed and unsigned wraparound, which the language defines, give the
                    // same samples on every run.
                    seed = seed * 1103515245u + 12345u;
                    v = static_cast<int>((seed >> 16) % 2001) - 900; // a DC offset of about 100
                }
                // Puts the loudest sample in the last channel. Adding the frame count keeps it
                // below full scale, for example -32704 for 64 frames, so the DC update is
                // exercised too. It also gives each length its own peak.
                samples[static_cast<std::size_t>(loudAt * channels + channels - 1)] = -32768 + frames;
                const Bytes bytes = pcm16(samples);
                int left = 0, right = 0;
                meter.CalculatePeakStereo(left, right, static_cast<int>(bytes.size()), bytes.data(), 0, 16, channels);
                SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames, loud at " +
                             std::to_string(loudAt));
                EXPECT_EQ(left, reference.peak(samples, channels, 0));
                // In mono the model has no second channel to ask, so the right side is compared
                // for stereo only.
                if (channels == 2) {
                    EXPECT_EQ(right, reference.peak(samples, channels, 1));
                }
            }
        }
        // Loud buffers longer than a second at 44.1 kHz: the channel sums, and so the DC values, stay
        // exact however many samples are added up, with the two channels apart.
        for (int frames : {140001, 300000}) {
            std::vector<int> samples(static_cast<std::size_t>(frames * channels));
            // At 140001 frames a channel's sum is about 4.48 billion, beyond 32 bits, so an
            // accumulator that overflowed would give a wrong mean and DC. The channels have
            // opposite signs, which makes samples added to the wrong side visible. Both levels
            // stay below full scale, so the DC is updated.
            for (std::size_t k = 0; k < samples.size(); ++k)
                samples[k] = k % static_cast<std::size_t>(channels) == 0 ? 32000 - static_cast<int>(k % 3) : -31000;
            const Bytes bytes = pcm16(samples);
            int left = 0, right = 0;
            meter.CalculatePeakStereo(left, right, static_cast<int>(bytes.size()), bytes.data(), 0, 16, channels);
            SCOPED_TRACE(std::to_string(channels) + " channels, loud, " + std::to_string(frames) + " frames");
            EXPECT_EQ(left, reference.peak(samples, channels, 0));
            // The DC is compared directly as well, because the peak only reveals its magnitude and
            // not its sign.
            EXPECT_EQ(meter.DCLeft(), reference.dc[0]);
            if (channels == 2) {
                EXPECT_EQ(right, reference.peak(samples, channels, 1));
                EXPECT_EQ(meter.DCRight(), reference.dc[1]);
            }
        }
    }
}

TEST(PeakMeterInstancesTest, EachInstanceTracksItsOwnDc) {
    TDSWaveUtilsKVR capture;
    TDSWaveUtilsKVR player;
    const Bytes offset = mono16(1000, 32);
    int left = 0;
    int right = 0;
    capture.CalculatePeakStereo(left, right, static_cast<int>(offset.size()), offset.data(), 0, 16, 1);
    EXPECT_EQ(capture.DCLeft(), 25);
    EXPECT_EQ(player.DCLeft(), 0);
    player.CalculatePeakStereo(left, right, static_cast<int>(offset.size()), offset.data(), 0, 16, 1);
    // If the meters shared their DC, the second call would move it from 25 to 49 and read 951
    // instead of 975.
    EXPECT_EQ(left, 975) << "a fresh meter starts from DC 0";
}

} // namespace
} // namespace sorvane
