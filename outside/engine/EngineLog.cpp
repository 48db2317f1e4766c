/*
 * Sends FFmpeg's log lines to the EngineLog that the innermost ScopedFfmpegLog on the same thread
 * has set, putting the pieces of a line together until its line break arrives.
 */
#include "EngineLog.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace rma::engine {

namespace {

thread_local const EngineLog* tRoute = nullptr;
thread_local std::string tPartial;  // a line FFmpeg has not ended yet
thread_local int tPrintPrefix = 1;

RMALogLevel LevelOf(int avLevel) {
  if (avLevel <= AV_LOG_ERROR) return RMALogLevel::Error;
  if (avLevel <= AV_LOG_WARNING) return RMALogLevel::Warning;
  if (avLevel <= AV_LOG_INFO) return RMALogLevel::Info;
  return RMALogLevel::Debug;
}

void Route(void* avcl, int avLevel, const char* format, va_list args) {
  const EngineLog* log = tRoute;
  if (!log) {
    av_log_default_callback(avcl, avLevel, format, args);
    return;
  }
  const RMALogLevel level = LevelOf(avLevel);
  if (!log->Wants(level)) return;
  char text[1024];
  av_log_format_line2(avcl, avLevel, format, args, text, sizeof text, &tPrintPrefix);
  // FFmpeg may log one line in several calls. Text without a line break waits here, and the call
  // that ends the line decides the level for the whole of it.
  tPartial += text;
  for (std::size_t end; (end = tPartial.find('\n')) != std::string::npos;) {
    log->Write(level, tPartial.substr(0, end));
    tPartial.erase(0, end + 1);
  }
}

}  // namespace

ScopedFfmpegLog::ScopedFfmpegLog(const EngineLog& log) : previous_(tRoute) {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(&Route); });
  tRoute = &log;
}

// Puts back the outer route, so nested scopes have to end in reverse order.
ScopedFfmpegLog::~ScopedFfmpegLog() { tRoute = previous_; }

}  // namespace rma::engine
