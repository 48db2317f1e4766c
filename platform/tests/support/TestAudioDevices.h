#pragma once
#include <cstdint>
#include <string>

namespace sorvane::platform::testing {

// The project's test audio devices (platform/tests/audio/asound.conf):
inline constexpr const char* kFileCaptureDevice = "sorvane_capture";  // captures the prepared signal
inline constexpr const char* kNullPlaybackDevice = "sorvane_null";    // swallows playback
inline constexpr const char* kPulseMonitorDevice = "sorvane_monitor"; // PulseAudio null-sink monitor
inline constexpr const char* kPulseNullSink = "sorvane_null";         // the test server's sink

// Frames in the prepared capture file (30 s at 44.1 kHz).
inline constexpr std::int64_t kSignalFrames = 44100 * 30;

// The prepared signal, frame n: left = n mod 32768, right = n div 32768 (both as 16-bit samples), so
// every frame's position can be read back from its two samples.
inline std::int16_t signalLeft(std::int64_t frame) { return static_cast<std::int16_t>(frame % 32768); }
inline std::int16_t signalRight(std::int64_t frame) { return static_cast<std::int16_t>(frame / 32768); }

// Points ALSA at the test configuration, prepares the capture file below the build tree and points
// PulseAudio clients at the build tree's test server. Call before the first PortAudio session of the
// process. Returns an empty string on success, else what failed.
std::string useTestAudioDevices();

// The directory of the build tree's PulseAudio test server (scripts/pulse-test-server.sh DIR).
std::string pulseServerDirectory();

// Runs scripts/pulse-test-server.sh with the command and directory; true when it exits with 0.
bool runPulseServerScript(const std::string& command, const std::string& directory);

// Whether the sound server (the test server once useTestAudioDevices ran) lists a playing stream.
bool soundServerPlaysAStream();

} // namespace sorvane::platform::testing
