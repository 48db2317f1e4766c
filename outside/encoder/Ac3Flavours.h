// The AC-3 flavours the library offers: one per sample rate, channel count and bit rate that the
// AC-3 encoder accepts, from 32 kbit/s up. Flavour 0 is the default a new installation starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace encsession {

struct Ac3Flavour {
  std::uint32_t number = 0;      // the "codecFlavor" value
  std::uint32_t sampleRate = 0;  // Hz
  std::uint32_t channels = 0;    // 1 or 2
  std::uint32_t bitRate = 0;     // bit/s
  std::string longName;          // shown to the operator; unique
};

// Every flavour, in the order the catalogue lists them; number == index.
const std::vector<Ac3Flavour>& ac3Flavours();

// The flavour with that number, if any.
std::optional<Ac3Flavour> findAc3Flavour(std::uint32_t number);

// Bytes of one AC-3 frame (1536 samples) at the flavour's rates; at 44.1 kHz frames alternate
// between this and 2 bytes more.
std::uint32_t ac3FrameBytes(const Ac3Flavour& flavour);

inline constexpr std::uint32_t kAc3FrameSamples = 1536;
inline constexpr std::uint32_t kCodecFamilyAc3 = 0x646E6574;  // "dnet"

}  // namespace encsession
