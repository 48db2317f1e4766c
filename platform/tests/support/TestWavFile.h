#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace sorvane::platform::testing {

// Writes a 16-bit PCM WAV file of the interleaved samples (what paplay plays into the test sink).
void writeWav16(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                const std::vector<std::int16_t>& samples);

} // namespace sorvane::platform::testing
