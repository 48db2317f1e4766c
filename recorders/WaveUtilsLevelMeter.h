#pragma once
#include "recorders/KVRHxWaveRec.h"
#include "streams/WaveUtilsKVR.h"

namespace sorvane {

// The stream library's peak meter (with its slowly tracked DC offset) behind the captures' meter
// seam. One per capture: the DC values carry over between buffers.
class TWaveUtilsLevelMeter final : public ILevelMeter {
public:
    void CalculatePeakStereo(const std::uint8_t* data, std::size_t byteCount, int bitsPerSample, int channels,
                             int& left, int& right) override
    {
        left = 0;
        right = 0;
        try {
            meter_.CalculatePeakStereo(left, right, static_cast<int>(byteCount), data, 0, bitsPerSample, channels);
        } catch (...) {
            left = right = 0;
        }
    }

private:
    TDSWaveUtilsKVR meter_;
};

} // namespace sorvane
