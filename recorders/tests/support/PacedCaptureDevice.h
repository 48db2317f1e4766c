#pragma once
#include <string>

namespace sorvane::testing {

// The prepared capture file read in real time: ALSA's file plugin with the test sound server's
// null-sink monitor as its slave, so the file's audio arrives at the pace of a sound card (the bare
// file device delivers as fast as it is read). The server is the PulseAudio one, or the PipeWire one
// in the tests' PipeWire runs (platform::testing::testSoundServer).
inline constexpr const char* kPacedCaptureDevice = "sorvane_capture_paced";

// Writes an ALSA configuration into folder (the project's test devices plus the paced device, which
// reads folder/capture.raw) and points ALSA, the test audio folder and sound-server clients at it and
// at the build tree's test server. Returns the server's PulseAudio protocol socket path.
std::string UsePacedCaptureDevice(const std::string& folder);

} // namespace sorvane::testing
