/*
 * Builds the write chain for PCM files that need no conversion: a WAV file stream with a threaded
 * writer over it, handed back as one combined stream. Every other tag has an empty name and a bit
 * rate of 0, and an output whose rate or channel count differs from the input's gets no chain.
 */
#include "recorders/HiFiWriteChain.h"

#include "streams/UDSThreadStream.h"
#include "streams/UDSWaveStream.h"

#include <vector>

namespace sorvane {

std::string TPcmWriteChains::TagName(std::uint16_t tag)
{
    return tag == wave_record::kPcmTag ? "PCM" : std::string();
}

double TPcmWriteChains::KbPerSec(TDSWaveFormat& output)
{
    // Linear PCM at 16 bits unless the format says otherwise.
    if (!output.HasFormatTag() || output.FormatTag() != wave_record::kPcmTag || (output.Valid & wfRate) == 0 ||
        (output.Valid & wfChannels) == 0)
        return 0;
    const double bits = (output.Valid & wfBits) != 0 ? output.BitsPerSample() : 16;
    // The divisor is 1024, not 1000: 44100 Hz, 2 channels and 16 bits give 1378.125.
    return output.SamplesPerSec() * output.Channels() * bits / 1024.0;
}

std::unique_ptr<TDSStream> TPcmWriteChains::CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                              TDSWaveFormat& output, bool, std::string& why)
{
    const bool same = output.HasFormatTag() && output.FormatTag() == wave_record::kPcmTag &&
                      (output.Valid & wfRate) != 0 && output.SamplesPerSec() == input.SamplesPerSec() &&
                      (output.Valid & wfChannels) != 0 && output.Channels() == input.Channels();
    if (!same) {
        why = "no conversion path";
        return nullptr;
    }
    auto format = TDSWaveStreamFormat::CreateFromFormat(&input);
    std::unique_ptr<TDSStream> file = TDSMMIOWaveStream::CreateFile(fileName, *format, &why);
    if (!file)
        return nullptr;
    // The buffer is made from *file before the pointer moves into layers. Moving a unique_ptr
    // leaves the stream at its address, so a reference to it stays good.
    auto buffer = TDSThreadStream::CreateWriter(*file, input.BytesForMilliseconds(kBufferMilliseconds));
    std::vector<std::unique_ptr<TDSStream>> layers;
    layers.push_back(std::move(file));
    layers.push_back(std::move(buffer));
    return std::make_unique<TDSCombinedStream>(std::move(layers));
}

} // namespace sorvane
