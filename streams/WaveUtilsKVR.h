#pragma once
#include <cstdint>

namespace sorvane {

// Per-buffer peak levels of 8- or 16-bit PCM with one or two channels, with a slowly tracked DC offset
// taken off. Raw peaks are on the 16-bit scale (0 to 32768); below full scale the channel's DC value is
// subtracted, so a reading can fall below 0. The DC values carry over from buffer to buffer, so every
// audio source owns its own instance.
// Thread contract: one thread per instance (each capture or playback thread has its own).
class TDSWaveUtilsKVR {
public:
    TDSWaveUtilsKVR() = default;

    // Measures one buffer of ByteCount bytes. `unused` is ignored (callers pass 0). A frame size
    // (BitsPerSample * Channels / 8) other than 1, 2 or 4 bytes raises "CalculatePeakStereo: Invalid
    // Bit setting!" and leaves peaks and DC values unchanged. One pass over the samples, no allocation.
    void CalculatePeakStereo(int& PeakLeft, int& PeakRight, int ByteCount, const void* Buffer, int unused,
                             int BitsPerSample, int Channels);

    std::int16_t DCLeft() const { return dcLeft_; }
    std::int16_t DCRight() const { return dcRight_; }

private:
    std::int16_t dcLeft_ = 0;   // tracked DC value of the left (or only) channel
    std::int16_t dcRight_ = 0;  // tracked DC value of the right channel
};

} // namespace sorvane
