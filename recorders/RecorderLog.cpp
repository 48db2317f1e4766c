/*
 * Builds the recorders' log lines and passes each to the caller's sink, or to stderr when the sink
 * is empty. WriteCaptureStartLog takes its time from LocalTimeText and goes out through
 * WriteRecorderLog, which adds the common prefix.
 */
#include "recorders/RecorderLog.h"

#include <cstdio>
#include <ctime>

namespace sorvane {

void WriteRecorderLog(const TRecorderLog& log, const std::string& line)
{
    const std::string text = "sorvane.recorders: " + line;
    if (log) {
        log(text);
        return;
    }
    const std::string withBreak = text + "\n";
    std::fputs(withBreak.c_str(), stderr);
}

// A blank is added only after a character that is not one, so a run shrinks to a single blank and
// leading ones vanish: "failed :- \r  INFO" becomes "failed :- INFO".
std::string OnLogLine(const std::string& message)
{
    std::string line;
    for (const char c : message)
        if (c != '\r' && c != ' ')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    return line;
}

void WriteCaptureStartLog(const TRecorderLog& log, const TCaptureStartNote& note,
                          std::chrono::system_clock::time_point at)
{
    const std::string path = note.path.empty() ? std::string("by an unknown path") : note.path;
    WriteRecorderLog(log, LocalTimeText(at) + " the " + note.recorder + " records the audio device " +
                              std::to_string(note.device) + " \"" + note.deviceName + "\" " + path + ", " +
                              std::to_string(note.sampleRate) + " Hz 16-bit " +
                              (note.channels == 1 ? "mono" : "stereo") + ", written as " + note.written);
}

std::string LocalTimeText(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Division truncates toward zero, so times before the epoch need one second less: -1 ms gives
    // second -1 and, below, 999 milliseconds, not second 0 and -1.
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

} // namespace sorvane
