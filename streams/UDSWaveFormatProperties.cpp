#include "streams/UDSWaveFormatProperties.h"

#include "streams/DSClassesStream.h"
#include "streams/UDSACM.h"

#include <stdexcept>
#include <typeinfo>

namespace sorvane {

namespace {
[[noreturn]] void Precondition()
{
    throw std::runtime_error("");
}

constexpr std::uint32_t kFrequencies[] = {8000, 11025, 22050, 44100};
} // namespace

TDSWaveFormatProperty::TDSWaveFormatProperty() : Format(TDSWaveFormat::CreateDefault()) {}

void TDSWaveFormatProperty::AssignTo(TDSPersistent& dest) const
{
    if (typeid(dest) == typeid(TDSWaveFormat)) {
        static_cast<TDSWaveFormat&>(dest).Assign(*Format);
        return;
    }
    TDSPersistent::AssignTo(dest);
}

EDSPCMChannels TDSWaveFormatPCM::Channels() const
{
    switch (Format->Channels()) {
    case 1: return pcmMono;
    case 2: return pcmStereo;
    default: Precondition();
    }
}

void TDSWaveFormatPCM::SetChannels(EDSPCMChannels value)
{
    Format->SetChannels(value == pcmStereo ? 2 : 1);
}

EDSPCMBitsPerSample TDSWaveFormatPCM::BitsPerSample() const
{
    switch (Format->BitsPerSample()) {
    case 8: return pcm8bit;
    case 16: return pcm16bit;
    default: Precondition();
    }
}

void TDSWaveFormatPCM::SetBitsPerSample(EDSPCMBitsPerSample value)
{
    Format->SetBitsPerSample(value == pcm16bit ? 16 : 8);
}

EDSPCMStaticFrequency TDSWaveFormatPCMStatic::Frequency() const
{
    const std::uint32_t rate = Format->SamplesPerSec();
    for (std::uint8_t i = 0; i < 4; ++i)
        if (kFrequencies[i] == rate)
            return static_cast<EDSPCMStaticFrequency>(i);
    Precondition();
}

void TDSWaveFormatPCMStatic::SetFrequency(EDSPCMStaticFrequency value)
{
    if (value > pcm44100Hz)
        Precondition();
    Format->SetSamplesPerSec(kFrequencies[value]);
}

void TDSWaveFormatACM::WriteData(TStream& stream) const
{
    const std::int32_t size = Format->Size(); // raises for an incomplete format
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(size) >> (8 * i));
    if (stream.Write(bytes, 4) != 4)
        Precondition();
    Format->WriteTo(stream);
}

void TDSWaveFormatACM::ReadData(TStream& stream)
{
    std::uint8_t bytes[4];
    if (stream.Read(bytes, 4) != 4)
        Precondition();
    const std::uint32_t size = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    if (size < static_cast<std::uint32_t>(wave_record::kHeaderSize) ||
        size > static_cast<std::uint32_t>(HDSACM::MaxFormatSize())) {
        Format->Assign(nullptr);
        return;
    }
    // ReadFrom refuses a short read and a record whose extra size runs past the size read.
    std::unique_ptr<TDSWaveFormat> loaded = TDSWaveFormat::ReadFrom(stream, static_cast<std::int32_t>(size));
    if (!loaded) {
        Format->Assign(nullptr);
        return;
    }
    Format->Assign(*loaded);
}

} // namespace sorvane
