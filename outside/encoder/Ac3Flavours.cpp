#include "outside/encoder/Ac3Flavours.h"

#include <array>

namespace encsession {
namespace {

// Rates and bit rates of the AC-3 bit stream (ATSC A/52) that libavcodec's encoder accepts.
constexpr std::array<std::uint32_t, 3> kRates = {48000, 44100, 32000};
constexpr std::array<std::uint32_t, 19> kKbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                 192, 224, 256, 320, 384, 448, 512, 576, 640};

// The default: the lowest bit rate, mono, at the plain 32 kHz rate (a logger keeps hours of speech
// and music; the Log task records in mono unless told otherwise).
constexpr std::uint32_t kDefaultRate = 32000;
constexpr std::uint32_t kDefaultChannels = 1;
constexpr std::uint32_t kDefaultKbps = 32;

std::string rateText(std::uint32_t rate) {
  switch (rate) {
    case 48000: return "48 kHz";
    case 44100: return "44.1 kHz";
    default: return "32 kHz";
  }
}

Ac3Flavour make(std::uint32_t number, std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps) {
  Ac3Flavour f;
  f.number = number;
  f.sampleRate = rate;
  f.channels = channels;
  f.bitRate = kbps * 1000;
  f.longName = std::to_string(kbps) + " Kbps Music - AC-3 " + (channels == 1 ? "Mono " : "Stereo ") +
               rateText(rate);
  return f;
}

std::vector<Ac3Flavour> build() {
  std::vector<Ac3Flavour> list;
  list.push_back(make(0, kDefaultRate, kDefaultChannels, kDefaultKbps));
  for (std::uint32_t channels : {1u, 2u})
    for (std::uint32_t rate : kRates)
      for (std::uint32_t kbps : kKbps) {
        if (rate == kDefaultRate && channels == kDefaultChannels && kbps == kDefaultKbps) continue;
        list.push_back(make(static_cast<std::uint32_t>(list.size()), rate, channels, kbps));
      }
  return list;
}

}  // namespace

const std::vector<Ac3Flavour>& ac3Flavours() {
  static const std::vector<Ac3Flavour> list = build();
  return list;
}

std::optional<Ac3Flavour> findAc3Flavour(std::uint32_t number) {
  const auto& list = ac3Flavours();
  if (number >= list.size()) return std::nullopt;
  return list[number];
}

std::uint32_t ac3FrameBytes(const Ac3Flavour& f) {
  // bits per frame = bitRate * 1536 / rate; whole 16-bit words.
  const std::uint64_t bits = static_cast<std::uint64_t>(f.bitRate) * kAc3FrameSamples / f.sampleRate;
  return static_cast<std::uint32_t>(bits / 16 * 2);
}

}  // namespace encsession
