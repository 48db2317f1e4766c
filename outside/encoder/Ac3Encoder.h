// AC-3 encoding of 16-bit PCM on libavcodec. Takes interleaved mono or stereo input and mixes it
// to the flavour's channel count (stereo to mono by the mean of both sides, mono to stereo by
// copying). Not thread-safe; the owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace encsession {

class Ac3FrameReceiver {
 public:
  // One encoded AC-3 frame (in AC-3's own byte order), the index-th since open().
  virtual void onAc3Frame(const std::uint8_t* data, std::size_t size, std::uint64_t index) = 0;

 protected:
  ~Ac3FrameReceiver() = default;
};

class Ac3Encoder {
 public:
  Ac3Encoder() = default;
  ~Ac3Encoder();
  Ac3Encoder(const Ac3Encoder&) = delete;
  Ac3Encoder& operator=(const Ac3Encoder&) = delete;

  // 0, or a libavcodec error (negative); error() then describes it.
  int open(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bitRate);
  // frames of interleaved PCM with inChannels (1 or 2) channels.
  int encode(const std::int16_t* pcm, std::size_t frames, std::uint32_t inChannels, Ac3FrameReceiver& out);
  // Pads the last frame with silence, adds silent frames until the codec's priming delay has
  // carried every sample given out, and hands out everything still inside the encoder.
  int flush(Ac3FrameReceiver& out);
  void close();

  std::uint64_t samplesIn() const { return samplesIn_; }
  const std::string& error() const { return error_; }

 private:
  int sendFrame(Ac3FrameReceiver& out, bool last);
  int drain(Ac3FrameReceiver& out);
  int fail(const char* what, int code);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::uint32_t channels_ = 0;
  int fill_ = 0;          // samples in frame_ so far
  int frameSize_ = 0;     // samples per AC-3 frame
  std::uint64_t framesSent_ = 0;
  std::uint64_t framesOut_ = 0;
  std::uint64_t samplesIn_ = 0;
  std::string error_;
};

}  // namespace encsession
