#include "streams/WaveUtilsKVR.h"

#include <algorithm>
#include <cstdlib>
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
        for (std::int64_t i = 0; i < frames; ++i) {
            const int l = sample16(bytes + 2 * i);
            sumL += l;
            peakL = std::max(peakL, std::abs(l));
        }
    } else if (BitsPerSample == 16 && Channels == 2) {
        for (std::int64_t i = 0; i < frames; ++i) {
            const int l = sample16(bytes + 4 * i);
            const int r = sample16(bytes + 4 * i + 2);
            sumL += l;
            sumR += r;
            peakL = std::max(peakL, std::abs(l));
            peakR = std::max(peakR, std::abs(r));
        }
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
