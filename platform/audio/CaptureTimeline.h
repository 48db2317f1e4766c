#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sorvane::platform {

// Where a capture's buffers belong on the recording's time axis, judged from when they arrive. A
// device that delivers less audio than the time that passed (a sound server that dropped what its
// held-up client did not read, a source that stalled, a device lost and opened again) shows as
// buffers that arrive later than the frames before them account for. The shortfall is placed as
// silence before the buffer with which the audio resumes, so that a position in the recording still
// gives the time of day it was recorded.
//
// The axis starts when the device is asked to start. A buffer's slack is its arrival minus the axis
// time of its last frame. The slack varies with the device's latency and the machine's load, and
// the device's clock runs apart from the monotonic clock by parts in ten thousand, so the timeline
// keeps a floor: the median of the lowest slacks of the last few windows, which follows a device
// clock that runs apart and a lasting change of latency, but not a stretch of buffers that came
// early (a server that rendered ahead for a while) or late (a busy machine) for less than half of
// those windows. Only a rise of the slack above the floor by more than one buffer, beyond the
// device's usual spread, that the next buffers confirm is a shortfall. Late buffers that then catch
// up (a held-up client reading what the server kept for it) are delay, not loss: buffers are held
// until their slack has settled, and a shortfall is placed after the ones that were only late.
//
// No data at all for a while is a stall; a stall and a lost device are an outage, during which the
// caller fills the axis with silence as time passes (up to a margin behind, which the first buffer
// after the outage tops up) and opens the device again every retry interval.
//
// Pure logic on the times it is given (no clock, no threads, no locks); one consumer thread drives
// it: add() for every buffer taken, idle() after every wait that brought none, and release() until
// it gives nothing, after each of those.
class CaptureTimeline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Settings {
        int sampleRate = 44100;
        std::uint64_t framesPerBuffer = 4410;
        // Buffers after the lowest slack of a rise that must not lower it before it counts.
        int settleBuffers = 4;
        // Audio held at most while a rise settles (a sound server may hand a held-up client many
        // seconds at once); then it is judged with what arrived.
        std::chrono::seconds maxHeld{60};
        std::chrono::milliseconds stallAfter{2000};        // no buffer for this long: a stall
        std::chrono::milliseconds firstBufferWithin{3000}; // the first buffer of a (re)opened device
        // Silence this early in a run is the device starting (its first audio came late), not a loss.
        std::chrono::milliseconds startWindow{3000};
        std::chrono::milliseconds retryInterval{3000};     // a device in an outage is opened again this often
        // The floor is the median of the lowest slacks of this many windows of this much audio.
        std::chrono::seconds floorWindow{2};
        std::size_t floorWindows = 10;
    };

    enum class Gap {
        None,
        StartLatency, // silence at the start of the run (before or just after the first buffer): the device began late
        Shortfall,    // audio the device never delivered
        OutageEnd     // the first buffer after a stall or a lost device
    };

    // The next buffer in arrival order and what goes on the axis before it.
    struct Placement {
        std::uint64_t knownGapFrames = 0; // as given to add(): silence the caller fills first
        std::uint64_t silenceFrames = 0;  // the shortfall found before the buffer
        Gap gap = Gap::None;
        // Shortfall and OutageEnd: when the missing audio began (the axis, on the monotonic clock),
        // and for OutageEnd all of the outage's silence, the filled silence included.
        TimePoint missingSince{};
        std::uint64_t outageFrames = 0;
    };

    struct Idle {
        bool stallBegan = false;      // nothing arrives: an outage begins now
        bool reopenDue = false;       // open the device again now (during an outage)
        std::uint64_t fillFrames = 0; // silence for the axis now (during an outage)
        TimePoint missingSince{};     // stallBegan: when the missing audio began
    };

    // A new run: the axis starts at origin, the moment the device was asked to start.
    void begin(TimePoint origin, const Settings& settings);
    // A buffer of `frames` arrived, after `knownGapFrames` the device said it dropped (they go on the
    // axis as silence before it; the caller fills them).
    void add(TimePoint arrival, std::uint64_t knownGapFrames, std::uint64_t frames);
    // The oldest buffer whose place is known, with the silence before it; nullopt while the next one
    // still waits for its slack to settle (or none is held).
    std::optional<Placement> release();
    // After a wait that brought no buffer.
    Idle idle(TimePoint now);
    // The device stopped delivering: the buffers held are judged with what arrived, and an outage
    // begins (the first reopen is due at once).
    void deviceLost(TimePoint now);
    // The device was opened again (during an outage): it is given firstBufferWithin to deliver.
    void reopened(TimePoint now);

    bool inOutage() const { return outage_; }
    // The outage going on: when its missing audio began, and the silence filled for it so far.
    TimePoint outageSince() const { return outageSince_; }
    std::uint64_t outageFrames() const { return outageFrames_; }
    std::size_t held() const { return held_.size(); }
    // Frames on the axis so far (released buffers, their silence and the filled silence).
    std::uint64_t axisFrames() const { return axisFrames_; }
    double floorSeconds() const { return floor_; }

private:
    struct Held {
        TimePoint arrival;
        std::uint64_t knownGapFrames = 0;
        std::uint64_t frames = 0;
        bool decided = false;
        std::uint64_t silenceFrames = 0;
    };

    double bufferSeconds() const;
    // How far above the floor a buffer's slack may lie and still be on time: a buffer, and the
    // device's usual spread.
    double riseLimit() const;
    static double medianOf(const std::deque<double>& values);
    double secondsSinceOrigin(TimePoint t) const;
    // The slack of every held buffer with the silence decided for it so far.
    void slacks(std::deque<double>& out) const;
    // Decides the held buffers with what arrived: a rise above the floor is a shortfall placed where
    // the slack came down to its new level; buffers before are late, not lost.
    void decide(bool force);
    void beginOutage(TimePoint now);
    void noteFloor(double slack);
    std::uint64_t framesOf(double seconds) const;

    Settings settings_{};
    TimePoint origin_{};
    std::uint64_t axisFrames_ = 0;
    std::deque<Held> held_;
    double floor_ = 0;
    double windowStart_ = 0;          // axis seconds
    std::vector<double> windowSlacks_; // of the buffers on time in this window
    std::deque<double> windowMins_;    // the last floorWindows windows' lowest slacks
    std::deque<double> windowSpreads_; // and how far their usual slack lay above that
    double jitter_ = 0;
    bool releasedAny_ = false;

    TimePoint lastEvent_{};    // the last arrival, or the last (re)open
    bool awaitingFirst_ = true; // the device was (re)opened and has not delivered yet
    int stallSuspected_ = 0;    // idles in a row that found the stall limit passed

    bool outage_ = false;
    std::size_t heldBeforeOutage_ = 0; // held buffers that arrived before the outage began
    TimePoint outageSince_{};
    std::uint64_t outageFrames_ = 0;
    TimePoint lastReopen_{};
};

} // namespace sorvane::platform
