/*
 * Writes a 44-byte RIFF header and then the samples, one byte at a time with the low byte first,
 * so the host's byte order does not matter.
 */
#include "TestWavFile.h"

#include <fstream>

namespace sorvane::platform::testing {

void writeWav16(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&out](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // This size leaves out the 8 bytes up to and including itself: 44 - 8 = 36, plus the data.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
}

} // namespace sorvane::platform::testing
