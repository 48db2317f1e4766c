/*
 * Puts codec lookups and the building of write streams behind one object. All three methods use
 * the registry held by reference, so it must outlive this object.
 */
#include "recorders/AcmWriteChains.h"

#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveStreamFactory.h"
#include "streams/WaveUtilsKVR.h"

namespace sorvane {

std::string TAcmWriteChains::TagName(std::uint16_t tag)
{
    // Details with tag 0 mean the tag is not known; the empty name makes ReadSettings fall back to
    // PCM.
    const auto details = TDSACMFormatTagDetails::CreateForTag(tag, registry_);
    return details->FormatTag == 0 ? std::string() : details->Name;
}

double TAcmWriteChains::KbPerSec(TDSWaveFormat& output)
{
    return FormatKbPerSec(output, registry_);
}

std::unique_ptr<TDSStream> TAcmWriteChains::CreateWriteStream(const std::string& fileName, TDSWaveFormat& input,
                                                              TDSWaveFormat& output, bool realTime, std::string& why)
{
    TDSWaveStreamFactory factory(registry_);
    factory.Format = output.CloneFormat();
    factory.RealTime = realTime;
    factory.Buffered = true;
    const auto format = TDSWaveStreamFormat::CreateFromFormat(&input);
    return factory.CreateWriteStream(fileName, *format, &why);
}

} // namespace sorvane
