#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace sorvane {

// Where the Log recorder's log lines go (lost audio, a lost device, a file left unstamped). Any
// thread may write; an empty sink means stderr.
using TRecorderLog = std::function<void(const std::string& line)>;

// Writes "sorvane.recorders: " + line to the sink, or to stderr when it is empty.
void WriteRecorderLog(const TRecorderLog& log, const std::string& line);

// The local time of t as "YYYY-MM-DD HH:MM:SS.mmm" (digits only, whatever the locale).
std::string LocalTimeText(std::chrono::system_clock::time_point t);

} // namespace sorvane
