#pragma once
#include "platform/acm/CodecRegistry.h"

#include <cstdint>
#include <string>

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

class TDSWaveFormat;

// The bit rate of a wave format in kbit/s, for the texts and the drive-space allocation; 0 when no
// estimate can be made. A format that states its average bytes per second has that rate (the
// record's field when it is not 0; for a TDSWaveFormat, when the format is complete). Otherwise the
// rate comes from the format the compression layer suggests for the format's tag, rate and
// channels from 16-bit PCM (what a chain would write), and failing that from the formats the layer
// lists for the tag and channel count, scaled to the format's rate.
double FormatKbPerSec(const std::uint8_t* waveFormatEx, const acm::CodecRegistry& registry = acm::SystemCodecRegistry());
double FormatKbPerSec(TDSWaveFormat& format, const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

// "<tag name> <rate>Hz <mode> <kb/s>kb/s <MB/hr>MB/hr/file" with the kb/s as "%3.0f" and the
// megabytes per hour as "%3.1f"; mode 0 "Dual Channel", 1 "Mono", 2 "Stereo", others empty. The
// tag name alone when the text cannot be made.
std::string FormatDescription(int mode, const std::uint8_t* waveFormatEx,
                              const acm::CodecRegistry& registry = acm::SystemCodecRegistry());
std::string FormatDescription(int mode, TDSWaveFormat& format,
                              const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

// "<tag name> <rate>Hz <Mono|Stereo> <kb/s>kb/s" of a WAV file's "fmt " chunk; empty when the
// file cannot be read, is no RIFF "WAVE" file, has no "fmt " chunk, one shorter than the 16 bytes
// that hold the rate and the average, one that runs past the end of the file, or an average of 0
// bytes per second. Only the chunk's first bytes up to the largest possible record are read,
// whatever its header claims. The file is closed on every path.
std::string WaveFileDescription(const std::string& fileName,
                                const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

} // namespace sorvane
