#pragma once
#include "streams/UDSStream.h"
#include "streams/UDSWaveFormat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sorvane {

// What the HiFi recorder needs of the compression layer: the name of a format tag, the bit rate of
// a file format, and the write chain of one file (a thread buffer over the conversions over the WAV
// writer), so that the recorder itself knows nothing of how a chain is built.
class IHiFiWriteChains {
public:
    virtual ~IHiFiWriteChains() = default;
    // The tag's name as the compression layer shows it; empty when the tag is unknown.
    virtual std::string TagName(std::uint16_t tag) = 0;
    // Bit rate of the file format in kbit/s.
    virtual double KbPerSec(TDSWaveFormat& output) = 0;
    // The chain that takes audio in `input` (16-bit PCM) and writes `output` (fields not set are
    // chosen by the layer) into fileName; nullptr when no conversion path exists or the file or a
    // conversion cannot be made (why says what failed, when known). No file is left behind then.
    virtual std::unique_ptr<TDSStream> CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                         TDSWaveFormat& output, bool realTime, std::string& why) = 0;
};

} // namespace sorvane
