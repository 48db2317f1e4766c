#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform {

// What went wrong in a capture step, in the categories the recorders report (the HiFi recorder turns
// them into the classic device-result texts: bad device, already allocated, no driver, no memory,
// unsupported format).
enum class AudioCaptureError {
    None,
    BadDevice,         // the device number is not an input device of the recording-device numbering
    DeviceBusy,        // the device exists but cannot be opened now (used by another program)
    NoDriver,          // no audio system at all (PortAudio failed to initialise)
    NoMemory,          // buffers could not be allocated
    BadFormat,         // the device refuses the rate / channel count / 16-bit samples
    InvalidParameters, // buffer size or count unusable, or an operation in the wrong state
    DeviceLost,        // the device stopped delivering while capturing (unplugged, stream error)
    Other
};

// The classic device result number of an error (0 none, 1 unspecified error, 2 bad device id,
// 4 already allocated, 6 no driver, 7 no memory, 32 unsupported format), for messages that quote
// those results.
constexpr int classicDeviceResult(AudioCaptureError error) {
    switch (error) {
    case AudioCaptureError::None:
        return 0;
    case AudioCaptureError::BadDevice:
        return 2;
    case AudioCaptureError::DeviceBusy:
        return 4;
    case AudioCaptureError::NoDriver:
        return 6;
    case AudioCaptureError::NoMemory:
        return 7;
    case AudioCaptureError::BadFormat:
        return 32;
    default:
        return 1;
    }
}

// The result of open/start/stop/close. On failure systemText holds the audio system's own text
// (PortAudio's error text, or the host API's error text when PortAudio reports a host error), ready to
// be quoted in a "Windows said - " message. It never ends with a full stop.
struct AudioCaptureStatus {
    AudioCaptureError error = AudioCaptureError::None;
    int systemCode = 0;         // PortAudio error code or host error code; 0 for success
    std::string systemText;

    bool ok() const { return error == AudioCaptureError::None; }
    explicit operator bool() const { return ok(); }

    static AudioCaptureStatus success() { return {}; }
    static AudioCaptureStatus failure(AudioCaptureError error, int code, std::string text) {
        return AudioCaptureStatus{error, code, std::move(text)};
    }
};

// The capture format and buffering. Samples are always 16-bit signed little-endian PCM, interleaved
// (left, right) in stereo.
struct AudioCaptureFormat {
    int device = 0;                // recording-device number (see IAudioInputDevices)
    int sampleRate = 44100;        // frames per second
    int channels = 2;              // 1 or 2
    std::size_t bufferBytes = 0;   // bytes per buffer; a positive multiple of channels * 2
    int bufferCount = 0;           // buffers in the pool between the device and the consumer; at least 2

    int blockAlign() const { return channels * 2; }
    std::size_t framesPerBuffer() const {
        return blockAlign() > 0 ? bufferBytes / static_cast<std::size_t>(blockAlign()) : 0;
    }
};

// One filled buffer, owned by whoever holds it: the capture copies the audio out of its pool into
// `bytes`, so nothing the device refills later is ever referenced. `sequence` counts buffers from the
// start of the capture (0, 1, 2, ...); a jump means buffers were dropped because the consumer fell
// behind (see IAudioCapture::overruns). `arrival` is when the buffer's last byte reached the capture
// (the monotonic clock): audio the device never delivered shows as buffers that arrive later than
// the time their frames stand for (see CaptureTimeline).
struct CapturedBuffer {
    std::vector<std::uint8_t> bytes;
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point arrival{};
};

enum class CaptureWait {
    Buffer,     // `out` holds the next buffer
    Timeout,    // nothing arrived within the timeout; the capture still runs
    Stopped,    // the capture is not running (never started, stopped or closed); no more buffers
    DeviceLost  // the device stopped delivering; deviceError() tells why. The capture is dead until
                // it is stopped, closed and opened again.
};

// One capture stream on a recording device.
//
// Thread contract: open, start, stop and close are called by the owner's thread (one at a time).
// waitBuffer is called by a single consumer thread (the recorder's capture thread) and may run while
// the owner calls stop or close: both wake a waiting consumer, which then gets Stopped. The device
// side only copies into a preallocated pool and counts overruns; it never blocks, allocates or locks.
// Buffers that are filled but not yet taken when stop is called are dropped.
class IAudioCapture {
public:
    virtual ~IAudioCapture() = default;

    // Opens the device with the format and allocates the pool. Fails with InvalidParameters when the
    // capture is already open or the format is unusable.
    virtual AudioCaptureStatus open(const AudioCaptureFormat& format) = 0;
    // Starts delivering buffers. Starting a running capture succeeds and changes nothing.
    virtual AudioCaptureStatus start() = 0;
    // Stops delivering; waiting consumers are woken. Stopping a stopped capture succeeds.
    virtual AudioCaptureStatus stop() = 0;
    // Stops when running, then releases the device and the pool. Closing a closed capture succeeds.
    virtual AudioCaptureStatus close() = 0;

    virtual bool isOpen() const = 0;
    virtual bool isRunning() const = 0;

    // Waits up to `timeout` for the next filled buffer and moves it into `out` (its vector's capacity is
    // reused, so a consumer that passes the same object again allocates nothing in steady state).
    virtual CaptureWait waitBuffer(CapturedBuffer& out, std::chrono::milliseconds timeout) = 0;

    // Buffers dropped since open because the pool was full (the consumer fell behind), plus the
    // overflows the audio system reported itself.
    virtual std::uint64_t overruns() const = 0;
    // Of those, the overflows the audio system reported itself since open: input it lost before the
    // pool saw it, of a length it does not tell. A capture that cannot tell gives 0 (the default).
    virtual std::uint64_t inputOverflows() const { return 0; }
    // Why the device was lost (after waitBuffer returned DeviceLost); success otherwise.
    virtual AudioCaptureStatus deviceError() const = 0;
    // How the last successful open reaches the audio, in words for the recorders' log ("through
    // ALSA", "straight from the sound server (its default source)"); empty when the capture cannot
    // tell. Owner's thread.
    virtual std::string pathDescription() const { return {}; }
};

// Makes capture streams; the recorders are given one so tests can hand them fakes.
class IAudioCaptureFactory {
public:
    virtual ~IAudioCaptureFactory() = default;
    virtual std::unique_ptr<IAudioCapture> createCapture() = 0;
};

} // namespace sorvane::platform
