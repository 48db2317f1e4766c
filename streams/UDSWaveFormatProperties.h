#pragma once
#include "streams/UDSPersistent.h"
#include "streams/UDSWaveFormat.h"

#include <cstdint>
#include <memory>

namespace sorvane {

class TStream;

enum EDSPCMChannels : std::uint8_t { pcmMono = 0, pcmStereo };
enum EDSPCMBitsPerSample : std::uint8_t { pcm8bit = 0, pcm16bit };
enum EDSPCMStaticFrequency : std::uint8_t { pcm08000Hz = 0, pcm11025Hz, pcm22050Hz, pcm44100Hz };

// A wave format published as a component's property; the owner reads and changes the wrapped
// format through Format. Starts as PCM 22050 Hz, 16 bits, mono.
class TDSWaveFormatProperty : public TDSPersistent {
public:
    TDSWaveFormatProperty();

    std::string ClassName() const override { return "TDSWaveFormatProperty"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveFormatProperty>(); }

    std::unique_ptr<TDSWaveFormat> Format;

protected:
    // A TDSWaveFormat destination becomes a copy of Format; others raise the cannot-assign error.
    void AssignTo(TDSPersistent& dest) const override;
};

// Channels and bits as enumerated values; a value off the list (or a field not set) raises
// (empty message) from the getter. Setters change the wrapped format's field.
class TDSWaveFormatPCM : public TDSWaveFormatProperty {
public:
    std::string ClassName() const override { return "TDSWaveFormatPCM"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveFormatPCM>(); }

    EDSPCMChannels Channels() const;
    void SetChannels(EDSPCMChannels value);
    EDSPCMBitsPerSample BitsPerSample() const;
    void SetBitsPerSample(EDSPCMBitsPerSample value);
};

class TDSWaveFormatPCMStatic : public TDSWaveFormatPCM {
public:
    std::string ClassName() const override { return "TDSWaveFormatPCMStatic"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveFormatPCMStatic>(); }

    EDSPCMStaticFrequency Frequency() const;
    void SetFrequency(EDSPCMStaticFrequency value);
};

// The whole format as the binary property "WaveFormatEx": its record size N as 4 little-endian
// bytes, then the N record bytes.
class TDSWaveFormatACM : public TDSWaveFormatProperty {
public:
    std::string ClassName() const override { return "TDSWaveFormatACM"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveFormatACM>(); }

    static constexpr const char* PropertyName = "WaveFormatEx";

    // Raises (empty message) for an incomplete format or a short write of the size.
    void WriteData(TStream& stream) const;
    // Raises (empty message) when the size cannot be read. A size outside 18 bytes to the largest
    // record of the compression layer is not trusted: nothing more is read and the format is left
    // with no field valid, as it is for a truncated blob or a record whose extra size runs past N.
    void ReadData(TStream& stream);
};

} // namespace sorvane
