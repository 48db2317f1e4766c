// The engine's log: FFmpeg's own messages about the files the engine opens (demuxer and decoder
// warnings such as "Packet corrupt" or "incomplete frame") go to the host's log function at the
// level the host chose, never to the process's error output.
//
// FFmpeg has one log callback per process (av_log_set_callback) and hands it no user argument, so
// the routing needs two pieces of process-wide state, and only these: the callback, installed the
// first time a route is opened (the library is linked not to be unloaded while it is installed),
// and a per-thread pointer to the log of the engine call running on that thread. Messages logged
// on a thread without a route (the host's own use of FFmpeg, the encoder library) go to FFmpeg's
// default output as before. One copy of the engine per process routes (a second, statically
// linked copy would install its own callback and its own per-thread pointer).
#pragma once

#include <string>

#include "RealPlayerEngine.h"

namespace rma::engine {

class EngineLog {
 public:
  EngineLog() = default;  // writes nothing
  EngineLog(RMALogFunction function, void* context, RMALogLevel level)
      : function_(function), context_(context), level_(function ? level : RMALogLevel::Off) {}

  bool Wants(RMALogLevel level) const {
    return level != RMALogLevel::Off && static_cast<std::uint32_t>(level) <= static_cast<std::uint32_t>(level_);
  }
  // One line without its line break; dropped unless the host wants its level.
  void Write(RMALogLevel level, const std::string& line) const {
    if (Wants(level)) function_(context_, level, line.c_str());
  }

 private:
  RMALogFunction function_ = nullptr;
  void* context_ = nullptr;
  RMALogLevel level_ = RMALogLevel::Off;
};

// While one lives, FFmpeg's messages logged on this thread go to log. Nests; not moved between
// threads.
class ScopedFfmpegLog {
 public:
  explicit ScopedFfmpegLog(const EngineLog& log);
  ~ScopedFfmpegLog();
  ScopedFfmpegLog(const ScopedFfmpegLog&) = delete;
  ScopedFfmpegLog& operator=(const ScopedFfmpegLog&) = delete;

 private:
  const EngineLog* previous_;
};

}  // namespace rma::engine
