/*
 * Turns the buffers of one capture run into a continuous stream for the sink, with silence
 * standing in for lost time. Begin sets up a run. Take then queues each buffer in held_ and
 * registers it with timeline_, and ReleaseDecided pops a buffer once the timeline has placed it.
 * Silence collects in pendingSilence_ and has to go out before the next audio, so a full pool
 * delays it but does not reorder it. Idle keeps the stream moving when no buffers come, and End
 * drops what is left.
 */
#include "recorders/CaptureGaps.h"

#include "recorders/RecorderMessages.h"

#include <algorithm>

namespace sorvane {

using Gap = platform::CaptureTimeline::Gap;
using SteadyTime = std::chrono::steady_clock::time_point;

void ZeroTheMeters(platform::IMessageTarget* window, std::uint32_t audioRecID)
{
    constexpr int kZeroLevelPosts = 20;
    if (window)
        for (int i = 0; i < kZeroLevelPosts; ++i)
            window->postMessage(LevelsMessageOf(audioRecID), 0, 0);
}

// Both are kept as references, so the pool and the sink must outlive this object.
TCaptureGaps::TCaptureGaps(TPcmBufferPool& pool, ICaptureSink& sink) : pool_(pool), sink_(sink) {}

void TCaptureGaps::SetStallLimits(std::chrono::milliseconds stallAfter, std::chrono::milliseconds firstBufferWithin)
{
    stallMs_.store(stallAfter.count());
    firstBufferMs_.store(firstBufferWithin.count());
}

void TCaptureGaps::Begin(SteadyTime origin, int sampleRate, int blockAlign, std::size_t bufferBytes,
                         std::string deviceText)
{
    for (THeld& h : held_)
        pool_.Release(std::move(h.bytes));
    held_.clear();
    // Later divisions use these two values, so a zero or negative argument is replaced by a usable
    // default.
    sampleRate_ = sampleRate > 0 ? sampleRate : 44100;
    blockAlign_ = blockAlign > 0 ? blockAlign : 4;
    bufferBytes_ = bufferBytes;
    deviceText_ = std::move(deviceText);
    platform::CaptureTimeline::Settings settings;
    settings.sampleRate = sampleRate_;
    // At least one frame, even when bufferBytes is smaller than a frame. For example, 8192 bytes
    // at 4 bytes a frame give 2048, and 0 bytes give 1.
    settings.framesPerBuffer = std::max<std::uint64_t>(1, bufferBytes / static_cast<std::size_t>(blockAlign_));
    // The limits are copied into the timeline here, so a value set during a run reaches it only at
    // the next Begin.
    settings.stallAfter = std::chrono::milliseconds(stallMs_.load());
    settings.firstBufferWithin = std::chrono::milliseconds(firstBufferMs_.load());
    settings.retryInterval = std::chrono::milliseconds(retryMs_.load());
    timeline_.begin(origin, settings);
    sequenceKnown_ = false;
    seenOverflows_ = 0;
    carryFrames_ = 0;
    carryLoss_ = TAudioLoss{};
    pendingSilence_ = 0;
    pendingLoss_ = TAudioLoss{};
}

std::chrono::system_clock::time_point TCaptureGaps::WallTimeOf(SteadyTime t) const
{
    // A steady time has no time of day, so its age is taken off the present wall time: a point 3 s
    // old, seen at 12:00:10, gives 12:00:07.
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_() - t);
}

std::uint64_t TCaptureGaps::MsOf(std::uint64_t frames) const
{
    // Multiplies before dividing to keep the milliseconds, and rounds down: 100 frames at 44100 Hz
    // give 2 ms.
    return frames * 1000 / static_cast<std::uint64_t>(sampleRate_);
}

// The member pointer picks which cause flag is set, so one function serves drops, shortfalls,
// stalls and lost devices.
TAudioLoss TCaptureGaps::LossOf(std::uint64_t frames, SteadyTime since, bool TAudioLoss::*cause) const
{
    TAudioLoss loss;
    loss.since = WallTimeOf(since);
    loss.lostMs = MsOf(frames);
    loss.*cause = true;
    loss.filled = true;
    return loss;
}

void TCaptureGaps::Log(const std::string& line) const
{
    WriteRecorderLog(log_, name_.empty() ? line : name_ + ": " + line);
}

void TCaptureGaps::LogLoss(const TAudioLoss& loss)
{
    if (loss.Any())
        Log("lost " + DescribeLoss(loss));
}

// Audio lost before the next buffer that the timeline has not counted yet (a buffer the pool could
// not take): it goes on the axis with that buffer, as silence before it.
void TCaptureGaps::CarryLost(std::uint64_t frames, bool TAudioLoss::*cause)
{
    carryFrames_ += frames;
    TAudioLoss loss = LossOf(frames, now_(), cause);
    loss.buffers = 1;
    carryLoss_.Merge(loss);
}

void TCaptureGaps::Take(platform::CapturedBuffer& buffer, std::uint64_t inputOverflows)
{
    const auto frames = static_cast<std::uint64_t>(buffer.bytes.size() / static_cast<std::size_t>(blockAlign_));
    const std::uint64_t framesPerBuffer = bufferBytes_ / static_cast<std::size_t>(blockAlign_);
    // The carried loss is taken over and cleared first. If the pool has no room below, it is put
    // back with this buffer's own loss added.
    TAudioLoss known = carryLoss_;
    std::uint64_t knownFrames = carryFrames_;
    carryFrames_ = 0;
    carryLoss_ = TAudioLoss{};
    // The device drops whole buffers of the size it was opened with.
    if (sequenceKnown_ && buffer.sequence > nextSequence_) {
        // With 5 expected and 8 received, 3 buffers are missing; at 2048 frames each, 6144 frames
        // go on the axis before this one.
        const std::uint64_t dropped = buffer.sequence - nextSequence_;
        TAudioLoss loss = LossOf(dropped * framesPerBuffer, now_(), &TAudioLoss::deviceDropped);
        loss.buffers = dropped;
        known.Merge(loss);
        knownFrames += dropped * framesPerBuffer;
    }
    sequenceKnown_ = true;
    nextSequence_ = buffer.sequence + 1;
    // The count is cumulative, so only its increase is new. It says nothing about length, so no
    // frames are added to knownFrames.
    if (inputOverflows > seenOverflows_) {
        TAudioLoss loss;
        loss.since = std::chrono::system_clock::now();
        loss.overflows = inputOverflows - seenOverflows_;
        known.Merge(loss);
    }
    seenOverflows_ = inputOverflows;

    // Asks for the capacity, not the size, because the swap below leaves the pool's vector with
    // the capture.
    TPcmBufferPool::Buffer owned = pool_.Acquire(buffer.bytes.capacity());
    if (!owned) {
        // The encoders or writers are far behind: this audio is lost, and its time with it.
        dropped_.fetch_add(1);
        // Restored before CarryLost adds to it: 6144 known frames and a refused buffer of 2048
        // leave 8192 for the next buffer to bring.
        carryFrames_ = knownFrames;
        carryLoss_ = known;
        CarryLost(frames, &TAudioLoss::encoderBehind);
        return;
    }
    // The captured bytes move into the pool buffer; the capture reuses the other vector.
    std::swap(*owned, buffer.bytes);
    // Each add is paired with one push onto held_, and ReleaseDecided relies on the two staying in
    // step.
    timeline_.add(buffer.arrival, knownFrames, frames);
    held_.push_back(THeld{std::move(owned), known});
    ReleaseDecided();
}

void TCaptureGaps::AddSilence(std::uint64_t frames, const TAudioLoss& loss)
{
    if (frames == 0)
        return;
    // With no silence waiting, any loss still stored belongs to an earlier stretch and must not be
    // told again.
    if (pendingSilence_ == 0)
        pendingLoss_ = TAudioLoss{};
    pendingSilence_ += frames;
    pendingLoss_.Merge(loss);
}

// Hands silence on in pieces of at most one buffer: 5000 frames at 2048 a buffer go out as 2048,
// 2048 and 904.
bool TCaptureGaps::FlushSilence()
{
    const std::uint64_t framesPerBuffer = bufferBytes_ / static_cast<std::size_t>(blockAlign_);
    // A step of zero frames would never reduce pendingSilence_, and the loop below would not end.
    if (framesPerBuffer == 0)
        pendingSilence_ = 0; // no run has begun: nothing to fill
    while (pendingSilence_ > 0) {
        const std::uint64_t frames = std::min(pendingSilence_, framesPerBuffer);
        TPcmBufferPool::Buffer silence = pool_.Acquire(bufferBytes_);
        if (!silence)
            return false; // the rest waits for room, and everything after it
        silence->assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(blockAlign_), 0);
        // Taken only once a buffer is in hand, so a full pool does not lose the report. Clearing
        // it leaves the later pieces with an empty loss.
        const TAudioLoss told = pendingLoss_;
        pendingLoss_ = TAudioLoss{};
        pendingSilence_ -= frames;
        sink_.HandOn(std::move(silence), true, told);
    }
    return true;
}

void TCaptureGaps::ReleaseDecided()
{
    // Placements come in the order of the adds, so each belongs to the front of held_. Every pass
    // must pop exactly one entry, even if its audio is then dropped.
    while (auto placement = timeline_.release()) {
        THeld h = std::move(held_.front());
        held_.pop_front();
        TAudioLoss withBuffer; // a loss that has no silence of its own (reported overflows)
        if (placement->knownGapFrames > 0) {
            LogLoss(h.knownLoss);
            AddSilence(placement->knownGapFrames, h.knownLoss);
        } else if (h.knownLoss.Any()) {
            LogLoss(h.knownLoss);
            withBuffer = h.knownLoss;
        }
        switch (placement->gap) {
        case Gap::None:
            break;
        case Gap::StartLatency:
            Log(LocalTimeText(std::chrono::system_clock::now()) + " the audio device " + deviceText_ + " took " +
                std::to_string(MsOf(placement->silenceFrames)) +
                " ms more to start delivering; the recording holds that much silence there");
            // Passed with an empty loss: a slow start is filled and logged but not reported as
            // lost audio.
            AddSilence(placement->silenceFrames, TAudioLoss{});
            break;
        case Gap::Shortfall: {
            const TAudioLoss loss = LossOf(placement->silenceFrames, placement->missingSince, &TAudioLoss::deviceShort);
            LogLoss(loss);
            AddSilence(placement->silenceFrames, loss);
            break;
        }
        case Gap::OutageEnd: {
            // Two counts are used: silenceFrames is what is still added here, while outageFrames
            // gives the length for the log line. Idle does not log the silence it fills, so the
            // outage is logged here, or in End if it never finishes.
            AddSilence(placement->silenceFrames, LossOf(placement->silenceFrames, placement->missingSince, outageCause_));
            LogLoss(LossOf(placement->outageFrames, placement->missingSince, outageCause_));
            break;
        }
        }
        const auto frames = static_cast<std::uint64_t>(h.bytes->size() / static_cast<std::size_t>(blockAlign_));
        if (!FlushSilence()) {
            // Silence still waits for room, and this buffer must come after it.
            dropped_.fetch_add(1);
            pool_.Release(std::move(h.bytes));
            TAudioLoss loss = LossOf(frames, now_(), &TAudioLoss::encoderBehind);
            loss.buffers = 1;
            LogLoss(loss);
            // Silence of the same length replaces the dropped buffer, so later audio keeps its
            // position in the file.
            AddSilence(frames, loss);
            continue;
        }
        if (!sink_.HandOn(std::move(h.bytes), false, withBuffer)) {
            dropped_.fetch_add(1);
            TAudioLoss loss = LossOf(frames, now_(), &TAudioLoss::encoderBehind);
            loss.buffers = 1;
            LogLoss(loss);
            // This silence is flushed ahead of the next buffer, or by the next Idle.
            AddSilence(frames, loss);
        }
    }
}

TCaptureGaps::TEvents TCaptureGaps::Idle()
{
    TEvents events;
    const SteadyTime now = now_();
    const platform::CaptureTimeline::Idle idle = timeline_.idle(now);
    if (idle.stallBegan) {
        // Set before ReleaseDecided and the fill below, which both read the cause.
        outageCause_ = &TAudioLoss::deviceStalled;
        events.stallBegan = true;
        Log(LocalTimeText(WallTimeOf(idle.missingSince)) + " the audio device " + deviceText_ +
                                   " delivers no audio; it is opened again every " + std::to_string(retryMs_.load()) +
                                   " ms");
    }
    // Buffers already decided come before the new fill in time, so they are handed on first.
    ReleaseDecided();
    if (idle.fillFrames > 0) {
        TAudioLoss loss = LossOf(idle.fillFrames, now, outageCause_);
        loss.ongoing = true;
        AddSilence(idle.fillFrames, loss);
    }
    // The result can be ignored: what finds no room stays in pendingSilence_ for a later call.
    FlushSilence();
    events.reopenDue = idle.reopenDue;
    return events;
}

void TCaptureGaps::DeviceLost(const std::string& why)
{
    const SteadyTime now = now_();
    // The timeline learns of the loss before ReleaseDecided asks it which held buffers can go.
    timeline_.deviceLost(now);
    outageCause_ = &TAudioLoss::deviceLost;
    Log(LocalTimeText(WallTimeOf(now)) + " the audio device " + deviceText_ +
                               " stopped delivering audio (" + why + "); it is opened again every " +
                               std::to_string(retryMs_.load()) + " ms");
    ReleaseDecided();
    FlushSilence();
}

void TCaptureGaps::OpenAgain(platform::IAudioCapture& capture, const platform::AudioCaptureFormat& format)
{
    capture.close();
    if (!capture.open(format).ok() || !capture.start().ok())
        capture.close(); // tried again at the next retry
    // Told after a failed attempt as well as a successful one.
    timeline_.reopened(now_());
    // Comparing the first new number with the old nextSequence_ could report drops that never
    // happened.
    sequenceKnown_ = false; // the reopened device counts afresh
    seenOverflows_ = 0;
}

void TCaptureGaps::End()
{
    // An outage that a returning buffer ended was logged in ReleaseDecided; this covers one cut
    // short by the stop.
    if (timeline_.inOutage() && timeline_.outageFrames() > 0)
        LogLoss(LossOf(timeline_.outageFrames(), timeline_.outageSince(), outageCause_));
    for (THeld& h : held_)
        pool_.Release(std::move(h.bytes));
    held_.clear();
    pendingSilence_ = 0;
    pendingLoss_ = TAudioLoss{};
}

} // namespace sorvane
