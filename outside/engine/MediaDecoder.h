// Demuxing and decoding of one file with libavformat/libavcodec, converted with libswresample to
// interleaved 16-bit PCM of at most two channels at the file's own sample rate.
//
// Only the demuxers for RealMedia, WAV and MPEG audio are allowed. Probing reads a bounded amount,
// and every demuxer call is cut off by a time limit, so a malformed file ends in an error text
// instead of a hang.
//
// Thread contract: one thread uses a decoder at a time (the player's presentation thread); Abort may
// be called from any thread to end a blocked call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EngineLog.h"

namespace rma::engine {

// What the engine tells the host of the stream (its header values).
struct StreamFacts {
  std::string formatName;  // demuxer: "rm", "wav", "mp3"
  std::string codecName;   // decoder
  std::string mimeType;
  std::uint32_t prerollMs = 0;
  std::uint32_t durationMs = 0;  // 0 when not known
  std::uint32_t avgBitRate = 0;  // bits per second, 0 when not known
  std::uint32_t sampleRate = 0;  // of the decoded audio
  std::uint16_t channels = 0;    // of the decoded audio: 1 or 2
  bool hasOpaqueData = false;
  std::vector<std::uint8_t> opaqueData;
};

class MediaDecoder {
 public:
  // Limits for one open: how long the demuxer may take to recognise the file and find its first
  // audio, and how much it may read meanwhile.
  struct Limits {
    std::chrono::milliseconds openTime{10000};
    std::int64_t probeBytes = 1 << 20;
    int maxUndecodablePackets = 200;
    // When set and true, every demuxer call ends at once (shutdown from another thread).
    const std::atomic<bool>* cancel = nullptr;
    // Where FFmpeg's messages about this file go.
    EngineLog log;
  };

  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Opens the file behind fd (duplicated; the caller keeps its own) and decodes up to its first
  // audio. Null with error set when the file is not a playable file of an allowed kind.
  static std::unique_ptr<MediaDecoder> Open(int fd, std::string& error);
  static std::unique_ptr<MediaDecoder> Open(int fd, const Limits& limits, std::string& error);

  const StreamFacts& Facts() const { return facts_; }

  // Decodes up to maxFrames frames into out (resized to frames x channels). Returns the frame
  // count; 0 at the end of the file; -1 with error set when the audio cannot be decoded any more.
  long Read(std::vector<std::int16_t>& out, std::size_t maxFrames, std::string& error);
  // The same into out, which has room for maxFrames frames of 16-bit samples.
  long Read(void* out, std::size_t maxFrames, std::string& error);

  // Positions the next Read at ms (clamped to the duration when known). The first frame returned
  // afterwards is the one at ms as near as the stream's timestamps allow.
  bool Seek(std::uint32_t ms, std::string& error);

  // Ends a demuxer call blocked on reading; every later call fails. Any thread.
  void Abort() { aborted_.store(true); }

  struct State;

 private:
  MediaDecoder();
  bool DecodeMore(std::string& error);

  std::unique_ptr<State> state_;
  StreamFacts facts_;
  std::atomic<bool> aborted_{false};
};

}  // namespace rma::engine
