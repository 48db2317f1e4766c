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

// A message written for a box, on one log line: its line breaks and padding become single blanks.
std::string OnLogLine(const std::string& message);

// What a recorder's capture started with, for the one line it logs per start of its task.
struct TCaptureStartNote {
    std::string recorder;    // "Log recorder", "HiFi recorder"
    int device = 0;          // the recording-device number
    std::string deviceName;  // its product name
    std::string path;        // how the audio is reached (IAudioCapture::pathDescription)
    int sampleRate = 0;      // the capture format: 16-bit PCM at this rate, 1 or 2 channels
    int channels = 0;
    std::string written;     // what the files hold: the flavour or the file format
};

// Logs, with the time: the recorder, the device (number and name), the path to its audio (straight
// from the sound server or through ALSA), the capture format and the files' format.
void WriteCaptureStartLog(const TRecorderLog& log, const TCaptureStartNote& note,
                          std::chrono::system_clock::time_point at);

// The local time of t as "YYYY-MM-DD HH:MM:SS.mmm" (digits only, whatever the locale).
std::string LocalTimeText(std::chrono::system_clock::time_point t);

} // namespace sorvane
