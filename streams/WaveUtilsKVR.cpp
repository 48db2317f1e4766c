#include "streams/WaveUtilsKVR.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvane {

namespace {

constexpr int kFullScale = 0x7FFF;

inline int sample16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline int sample8(std::uint8_t byte) {
    return (static_cast<int>(byte) - 128) * 256;
}

// Moves the DC value a fortieth of the way to the buffer's mean and takes it off the peak; a channel at
// full scale keeps its raw peak and its DC value.
void correct(int& peak, std::int16_t& dc, std::int64_t sum, std::int64_t frames) {
    if (peak >= kFullScale) {
        return;
    }
    const std::int64_t mean = sum / frames;  // truncates toward zero
    dc = static_cast<std::int16_t>(dc + (mean - dc) / 40);
    peak -= std::abs(static_cast<int>(dc));
}

// The smallest and largest sample and the sum of `channels`-interleaved 16-bit samples, for each
// channel of `frames` frames. On x86-64 the bulk goes eight samples at a time through SSE2 (the
// stereo lanes alternate left and right; the sums take one channel's lanes each); the rest, and
// every sample elsewhere, one by one.
struct TChannelScan {
    int low = 0, high = 0;
    std::int64_t sum = 0;
};

template <int Channels>
void scan16(const std::uint8_t* bytes, std::int64_t frames, TChannelScan (&scans)[Channels]) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::int64_t kVectorFrames = 8 / Channels;
        // A 32-bit lane gains at most 65536 a vector: 16384 vectors fit, then the lanes go into the sums.
        constexpr std::int64_t kRunFrames = 16384 * kVectorFrames;
        __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
        __m128i weights[Channels];
        for (int c = 0; c < Channels; ++c)
            weights[c] = Channels == 1 ? _mm_set1_epi16(1) : _mm_set1_epi32(c == 0 ? 1 : 1 << 16);
        while (i + kVectorFrames <= frames) {
            const std::int64_t runEnd = std::min(frames, i + kRunFrames);
            __m128i sums[Channels];
            for (int c = 0; c < Channels; ++c)
                sums[c] = _mm_setzero_si128();
            for (; i + kVectorFrames <= runEnd; i += kVectorFrames) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * Channels * i));
                low = _mm_min_epi16(low, v);
                high = _mm_max_epi16(high, v);
                for (int c = 0; c < Channels; ++c)
                    sums[c] = _mm_add_epi32(sums[c], _mm_madd_epi16(v, weights[c]));
            }
            for (int c = 0; c < Channels; ++c) {
                std::int32_t lanes[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums[c]);
                scans[c].sum += std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            }
        }
        std::int16_t lows[8], highs[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
        for (int lane = 0; lane < 8; ++lane) {
            TChannelScan& scan = scans[lane % Channels];
            scan.low = std::min(scan.low, int{lows[lane]});
            scan.high = std::max(scan.high, int{highs[lane]});
        }
    }
#endif
    for (; i < frames; ++i)
        for (int c = 0; c < Channels; ++c) {
            const int v = sample16(bytes + 2 * (Channels * i + c));
            scans[c].low = std::min(scans[c].low, v);
            scans[c].high = std::max(scans[c].high, v);
            scans[c].sum += v;
        }
}

int peakOf(const TChannelScan& scan) {
    return std::max(std::abs(scan.low), std::abs(scan.high));
}

} // namespace

void TDSWaveUtilsKVR::CalculatePeakStereo(int& PeakLeft, int& PeakRight, int ByteCount, const void* Buffer, int,
                                          int BitsPerSample, int Channels) {
    const int frameSize = (BitsPerSample * Channels) / 8;
    if (frameSize != 1 && frameSize != 2 && frameSize != 4) {
        throw std::runtime_error("CalculatePeakStereo: Invalid Bit setting!");
    }
    const std::int64_t frames = (ByteCount > 0 && Buffer != nullptr) ? ByteCount / frameSize : 0;
    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);

    int peakL = 0;
    int peakR = 0;
    // 64-bit sums: a 32-bit sum overflows on buffers of more than 65536 full-scale frames.
    std::int64_t sumL = 0;
    std::int64_t sumR = 0;

    if (BitsPerSample == 8 && Channels == 1) {
        for (std::int64_t i = 0; i < frames; ++i) {
            peakL = std::max(peakL, std::abs(sample8(bytes[i])));
        }
    } else if (BitsPerSample == 8 && Channels == 2) {
        for (std::int64_t i = 0; i < frames; ++i) {
            peakL = std::max(peakL, std::abs(sample8(bytes[2 * i])));
            peakR = std::max(peakR, std::abs(sample8(bytes[2 * i + 1])));
        }
    } else if (BitsPerSample == 16 && Channels == 1) {
        TChannelScan scans[1];
        scan16<1>(bytes, frames, scans);
        peakL = peakOf(scans[0]);
        sumL = scans[0].sum;
    } else if (BitsPerSample == 16 && Channels == 2) {
        TChannelScan scans[2];
        scan16<2>(bytes, frames, scans);
        peakL = peakOf(scans[0]);
        peakR = peakOf(scans[1]);
        sumL = scans[0].sum;
        sumR = scans[1].sum;
    }
    // Other layouts with a frame of 1, 2 or 4 bytes (32-bit mono, 8-bit with 4 channels) are not read:
    // they measure as silence.

    if (frames > 0) {
        correct(peakL, dcLeft_, sumL, frames);
        correct(peakR, dcRight_, sumR, frames);
    }
    PeakLeft = peakL;
    PeakRight = Channels == 1 ? peakL : peakR;
}

} // namespace sorvane
