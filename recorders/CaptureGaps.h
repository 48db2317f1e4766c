#pragma once
#include "platform/audio/AudioCapture.h"
#include "platform/audio/CaptureTimeline.h"
#include "platform/messages/MessageTarget.h"
#include "recorders/AudioLoss.h"
#include "recorders/KVRHxEncodeThread.h"
#include "recorders/RecorderLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace sorvane {

using TSteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Posts zero levels to a recorder's meters often enough that they fall to zero (a gauge falls by
// its release at each setting): after a stop, and when the device stalls or is lost.
void ZeroTheMeters(platform::IMessageTarget* window, std::uint32_t audioRecID);

// Where a capture thread hands its buffers, in time order.
class ICaptureSink {
public:
    // Captured audio, or silence that stands for audio the device never delivered. `lossBefore` is
    // the loss to tell with it (empty for most buffers). False when the buffer could not be taken
    // (no memory for it): its audio is lost too.
    virtual bool HandOn(TPcmBufferPool::Buffer bytes, bool silence, const TAudioLoss& lossBefore) = 0;

protected:
    ~ICaptureSink() = default;
};

// The recording's time axis for the Log and HiFi captures: every buffer a capture thread takes goes
// through here, and comes out, in order, after the silence that stands for any audio lost before it
// (the device's own drops, buffers the pool could not take, what the device never delivered, a
// stall, a lost device), so that a position in a file still gives the time of day it was recorded.
// Where the silence goes and how long it is comes from the buffers' arrival times
// (platform::CaptureTimeline); during an outage silence is handed on as time passes, so a file that
// ends meanwhile ends with its part of the gap and the next one begins with its own. Each loss is
// written to the log with its time and length; the loss is handed on with the first silence that
// stands for it, so the encoder or writer of the file with the gap can tell the operator.
//
// Threads: the setters are the owner's, before a start; everything else runs on the capture thread.
class TCaptureGaps {
public:
    static constexpr std::chrono::milliseconds kStallAfter{2000};
    static constexpr std::chrono::milliseconds kFirstBufferWithin{3000};
    // A lost or stalled device is opened again this often until it delivers again.
    static constexpr std::chrono::milliseconds kRetryInterval{3000};

    struct TEvents {
        bool stallBegan = false; // the device delivers nothing: meters to zero, open it again
        bool reopenDue = false;  // open the device again now (during an outage)
    };

    TCaptureGaps(TPcmBufferPool& pool, ICaptureSink& sink);

    void SetLog(TRecorderLog log) { log_ = std::move(log); }
    // Which recording the log lines are about ("Log recording"), written before each.
    void SetName(std::string name) { name_ = std::move(name); }
    void SetClock(TSteadyNow now) { now_ = now ? std::move(now) : TSteadyNow(&std::chrono::steady_clock::now); }
    void SetRetryInterval(std::chrono::milliseconds interval) { retryMs_.store(interval.count()); }
    std::chrono::milliseconds RetryInterval() const { return std::chrono::milliseconds(retryMs_.load()); }
    // How long no buffer at all is a stall, and how long a device just opened may take to deliver.
    void SetStallLimits(std::chrono::milliseconds stallAfter, std::chrono::milliseconds firstBufferWithin);
    std::chrono::steady_clock::time_point Now() const { return now_(); }

    // A new run of the device, whose axis starts at origin (when it was asked to start).
    void Begin(std::chrono::steady_clock::time_point origin, int sampleRate, int blockAlign, std::size_t bufferBytes,
               std::string deviceText);
    // A buffer taken from the device (its bytes are taken over), with the device's count of the
    // overflows the audio system reported.
    void Take(platform::CapturedBuffer& buffer, std::uint64_t inputOverflows);
    // After a wait that brought no buffer, or while the device is closed during an outage.
    TEvents Idle();
    // The device stopped delivering; why: the audio system's text.
    void DeviceLost(const std::string& why);
    // Closes the device and opens and starts it again with the format (a device that opens but
    // does not start is closed again); from then on it counts its buffers afresh.
    void OpenAgain(platform::IAudioCapture& capture, const platform::AudioCaptureFormat& format);
    // The run ends (a stop): what is held is dropped; an outage still going on is logged.
    void End();
    bool InOutage() const { return timeline_.inOutage(); }
    // Buffers lost for want of room (the encoders or writers far behind), since construction.
    std::uint64_t DroppedBuffers() const { return dropped_.load(); }

private:
    struct THeld {
        TPcmBufferPool::Buffer bytes;
        TAudioLoss knownLoss; // the device's drops or the pool's before it, and reported overflows
    };
    void ReleaseDecided();
    // Silence already on the axis, handed on before anything else; false when the pool had no room
    // for all of it yet.
    bool FlushSilence();
    void AddSilence(std::uint64_t frames, const TAudioLoss& loss);
    void CarryLost(std::uint64_t frames, bool TAudioLoss::*cause);
    TAudioLoss LossOf(std::uint64_t frames, std::chrono::steady_clock::time_point since, bool TAudioLoss::*cause) const;
    std::chrono::system_clock::time_point WallTimeOf(std::chrono::steady_clock::time_point t) const;
    std::uint64_t MsOf(std::uint64_t frames) const;
    void Log(const std::string& line) const;
    void LogLoss(const TAudioLoss& loss);

    TPcmBufferPool& pool_;
    ICaptureSink& sink_;
    TRecorderLog log_;
    std::string name_;
    TSteadyNow now_{&std::chrono::steady_clock::now};
    std::atomic<std::int64_t> retryMs_{kRetryInterval.count()};
    std::atomic<std::int64_t> stallMs_{kStallAfter.count()};
    std::atomic<std::int64_t> firstBufferMs_{kFirstBufferWithin.count()};
    std::atomic<std::uint64_t> dropped_{0}; // capture thread writes; any thread reads

    // Capture thread only.
    platform::CaptureTimeline timeline_;
    int sampleRate_ = 44100;
    int blockAlign_ = 4;
    std::size_t bufferBytes_ = 0;
    std::string deviceText_;
    std::deque<THeld> held_;
    bool sequenceKnown_ = false;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t seenOverflows_ = 0;
    std::uint64_t carryFrames_ = 0; // lost before the next buffer, not yet on the axis
    TAudioLoss carryLoss_;
    std::uint64_t pendingSilence_ = 0; // on the axis, not yet handed on
    TAudioLoss pendingLoss_;           // told with the first of that silence
    bool TAudioLoss::*outageCause_ = &TAudioLoss::deviceStalled;
};

} // namespace sorvane
