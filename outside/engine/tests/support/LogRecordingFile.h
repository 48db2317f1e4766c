// Log recordings as the encoder library's own writer makes them (AC-3 from its encoder, packets
// and header from its RealMedia writer), for the engine's tests and its decode benchmark.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/encoder/Ac3Encoder.h"
#include "outside/encoder/Ac3Flavours.h"
#include "outside/encoder/ByteSink.h"
#include "outside/encoder/RealMediaWriter.h"

namespace enginetest {

class PacketWriter : public encsession::Ac3FrameReceiver {
 public:
  PacketWriter(encsession::RealMediaWriter& w, std::uint32_t rate) : w_(w), rate_(rate) {}
  void onAc3Frame(const std::uint8_t* data, std::size_t size, std::uint64_t index) override {
    w_.addPacket(data, size, static_cast<std::uint32_t>(index * encsession::kAc3FrameSamples * 1000 / rate_));
  }

 private:
  encsession::RealMediaWriter& w_;
  std::uint32_t rate_;
};

// The sample of a channel at a frame; by default a 440 Hz tone, both channels alike.
using SampleAt = std::function<std::int16_t(std::uint64_t frame, std::uint32_t channel, std::uint32_t rate)>;

// Writes seconds of audio as a finished Log recording; empty on failure.
inline std::string WriteLogFile(const std::string& path, std::uint32_t seconds, std::uint32_t rate = 44100,
                                std::uint32_t channels = 2, std::uint32_t bitRate = 64000, SampleAt sample = {}) {
  if (!sample)
    sample = [](std::uint64_t frame, std::uint32_t, std::uint32_t r) {
      return static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(frame) / r));
    };
  std::optional<encsession::Ac3Flavour> flavour;
  for (const auto& f : encsession::ac3Flavours())
    if (f.sampleRate == rate && f.channels == channels && f.bitRate == bitRate) flavour = f;
  if (!flavour) return {};
  int error = 0;
  bool created = false;
  auto sink = encsession::openFileSink(path, error, created);
  if (!sink) return {};
  encsession::RealMediaWriter writer(std::move(sink));
  encsession::RmAudioInfo info;
  info.sampleRate = rate;
  info.channels = channels;
  info.bitRate = bitRate;
  info.frameBytes = encsession::ac3FrameBytes(*flavour);
  info.flavour = flavour->number;
  encsession::RmContent content;
  content.title = "Log title";
  content.author = "Station";
  content.copyright = "Operator";
  const std::string name = path.substr(path.find_last_of('/') + 1);
  content.properties = {{"KVRFN", name}, {"KVRHA", std::string(64, '*')}, {"KVRHB", std::string(64, '*')}};
  if (writer.begin(info, content) != 0) return {};
  encsession::Ac3Encoder encoder;
  if (encoder.open(rate, channels, bitRate) != 0) return {};
  PacketWriter packets(writer, rate);
  std::vector<std::int16_t> pcm(rate / 10 * channels);
  for (std::uint32_t block = 0; block < seconds * 10; ++block) {
    for (std::uint32_t i = 0; i < rate / 10; ++i)
      for (std::uint32_t c = 0; c < channels; ++c)
        pcm[i * channels + c] = sample(std::uint64_t(block) * (rate / 10) + i, c, rate);
    if (encoder.encode(pcm.data(), rate / 10, channels, packets) != 0) return {};
    if (writer.flush() != 0) return {};
  }
  encoder.flush(packets);
  if (writer.finish(seconds * 1000) != 0) return {};
  return path;
}

}  // namespace enginetest
