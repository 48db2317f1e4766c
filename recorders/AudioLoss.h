#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace sorvane {

// Audio a capture lost before one buffer: found by the capture thread, carried with the buffer that
// follows it to the encoders or writers (so it lands in the file that has the gap) and written to
// the log. A plain value: handing it on allocates nothing.
struct TAudioLoss {
    std::chrono::system_clock::time_point since{}; // when the first lost audio was noticed
    std::uint64_t lostMs = 0;        // length of the audio known to be lost
    std::uint64_t buffers = 0;       // whole capture buffers dropped
    std::uint64_t overflows = 0;     // overruns the audio system reported itself (length not known)
    bool encoderBehind = false;      // the encoders fell so far behind that the buffer pool was full
    bool deviceDropped = false;      // the device's own buffer pool was full
    bool deviceLost = false;         // the device stopped delivering until it was opened again
    bool deviceShort = false;        // the device delivered less audio than the time that passed
    bool deviceStalled = false;      // the device delivered nothing for a while
    bool ongoing = false;            // told while it goes on: its length is not known yet
    bool filled = false;             // the lost stretch is silence in the file, so its times stay right

    bool Any() const { return lostMs != 0 || buffers != 0 || overflows != 0 || ongoing; }
    // Adds another loss; `since` stays the earlier one.
    void Merge(const TAudioLoss& other);
};

// "300 ms of audio (3 buffers) from 2026-12-30 08:52:10.100: the encoder fell behind", in the C
// locale, for the log and the operator's message; an ongoing loss reads "audio from ... on: ...".
std::string DescribeLoss(const TAudioLoss& loss);

} // namespace sorvane
