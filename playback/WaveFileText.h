#pragma once
#include <cstdint>
#include <string>

namespace sorvane {

// The one-line description of a WAV file's "fmt " chunk that the player shows for an open HiFi
// recording: "<tag name> <rate>Hz <Mono|Stereo> <kbps>kb/s" (the kbps as "%3.0f"). Empty when the
// file cannot be read, is no RIFF "WAVE" file, has no "fmt " chunk, a chunk shorter than the 16 bytes
// that hold the rate and the average, or an average of 0 bytes per second. The file is closed on
// every path. Numbers are written in the C locale.
std::string WaveFileDescription(const std::string& fileName);

// The name of a format tag of the compression layer ("PCM", "GSM 6.10", ...); empty for a tag it
// does not know.
std::string WaveFormatTagName(std::uint16_t formatTag);

// The bit-rate estimate of a format in kbit/s: PCM is estimated as 16-bit PCM of its rate and
// channel count (what the PCM converter lists), any other tag from its own average bytes per second.
double WaveFormatKbPerSec(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t samplesPerSec,
                          std::uint32_t avgBytesPerSec);

// printf's "%<width>.<precision>f" in the C locale.
std::string FormatFixedC(double value, int width, int precision);

} // namespace sorvane
