#include "streams/WaveUtilsKVR.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

// The smallest and largest sample and the sum of `channels`-interleaved 16-bit samples, for one
// channel (`offset`) of `frames` frames. The bulk goes in fixed blocks of native 16-bit words, which
// the compiler turns into vector code; the rest sample by sample.
struct TChannelScan {
    int low = 0, high = 0;
    std::int64_t sum = 0;
};

template <int Channels>
void scan16(const std::uint8_t* bytes, std::int64_t frames, TChannelScan (&scans)[Channels]) {
    constexpr std::int64_t kBlockFrames = 64;
    std::int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + kBlockFrames <= frames; i += kBlockFrames) {
            std::int16_t block[kBlockFrames * Channels];
            std::memcpy(block, bytes + 2 * Channels * i, sizeof block);
            for (int c = 0; c < Channels; ++c) {
                std::int16_t low = block[c], high = block[c];
                int sum = 0; // a block's sum fits 32 bits
                for (std::int64_t k = 0; k < kBlockFrames; ++k) {
                    const std::int16_t v = block[k * Channels + c];
                    low = std::min(low, v);
                    high = std::max(high, v);
                    sum += v;
                }
                scans[c].low = std::min(scans[c].low, int(low));
                scans[c].high = std::max(scans[c].high, int(high));
                scans[c].sum += sum;
            }
        }
    }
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
