#pragma once

namespace sorvane::platform {

// The environment variable that keeps the audio libraries' own messages on standard error
// ("1", or any value but "0"): for finding out why a device misbehaves.
inline constexpr const char* kAudioDebugVariable = "SORVANE_AUDIO_DEBUG";

// Keeps the audio libraries below PortAudio from writing to standard error: alsa-lib's error lines
// (every PCM of the configuration that PortAudio's enumeration cannot open prints several), the JACK
// client's lines when no JACK server runs, and PortAudio's own "Expression ... failed" lines, which it
// prints for every refused parameter and failed open. None of them is an error of ours: a failure that
// matters reaches the caller through PortAudio's result, and our own messages say it. With
// kAudioDebugVariable set, nothing is changed.
//
// Takes effect once per process, on the first call; later calls do nothing. Call it before PortAudio
// initialises (PortAudioSession does) and while no other thread uses PortAudio, ALSA or JACK.
void quietAudioLibraries();

} // namespace sorvane::platform
