#include "platform/audio/CaptureTimeline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvane::platform {

void CaptureTimeline::begin(TimePoint origin, const Settings& settings) {
    settings_ = settings;
    origin_ = origin;
    axisFrames_ = 0;
    held_.clear();
    floor_ = 0;
    windowStart_ = 0;
    windowSlacks_.clear();
    windowMins_.clear();
    windowSpreads_.clear();
    jitter_ = 0;
    releasedAny_ = false;
    lastEvent_ = origin;
    awaitingFirst_ = true;
    stallSuspected_ = 0;
    outage_ = false;
    heldBeforeOutage_ = 0;
    outageFrames_ = 0;
    lastReopen_ = origin;
}

double CaptureTimeline::bufferSeconds() const {
    return static_cast<double>(settings_.framesPerBuffer) / settings_.sampleRate;
}

double CaptureTimeline::riseLimit() const {
    return bufferSeconds() + jitter_;
}

double CaptureTimeline::secondsSinceOrigin(TimePoint t) const {
    return std::chrono::duration<double>(t - origin_).count();
}

std::uint64_t CaptureTimeline::framesOf(double seconds) const {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * settings_.sampleRate));
}

void CaptureTimeline::add(TimePoint arrival, std::uint64_t knownGapFrames, std::uint64_t frames) {
    held_.push_back(Held{arrival, knownGapFrames, frames});
    lastEvent_ = arrival;
    awaitingFirst_ = false;
    stallSuspected_ = 0;
}

void CaptureTimeline::slacks(std::deque<double>& out) const {
    out.clear();
    std::uint64_t frames = axisFrames_;
    for (const Held& h : held_) {
        frames += h.silenceFrames + h.knownGapFrames + h.frames;
        out.push_back(secondsSinceOrigin(h.arrival) - static_cast<double>(frames) / settings_.sampleRate);
    }
}

void CaptureTimeline::decide(bool force) {
    std::size_t u = 0;
    while (u < held_.size() && held_[u].decided)
        ++u;
    if (u == held_.size())
        return;
    std::deque<double> s;
    slacks(s);
    const double tolerance = bufferSeconds() / 4;
    const std::size_t n = held_.size();
    // The first buffer of a device opened again after an outage: the outage is known, so its audio
    // is topped up to the floor exactly; the rise limit, which keeps a running device's spread from
    // counting as loss, would leave up to a buffer and that spread of the outage off the axis.
    const std::size_t firstAfterOutage = outage_ ? heldBeforeOutage_ : n;
    while (u < n) {
        const double limit = u == firstAfterOutage ? 0.0 : riseLimit();
        if (s[u] <= floor_ + limit) { // on time
            held_[u++].decided = true;
            continue;
        }
        const double lowest = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(u), s.end());
        if (lowest <= floor_ + limit) { // a later buffer is on time: this one was only late
            held_[u++].decided = true;
            continue;
        }
        const std::size_t count = n - u;
        const auto confirm = static_cast<std::size_t>(std::max(1, settings_.settleBuffers));
        const auto heldLimit =
            static_cast<std::size_t>(static_cast<double>(settings_.maxHeld.count()) / bufferSeconds());
        bool settled = force || count >= std::max<std::size_t>(heldLimit, confirm);
        if (!settled && count >= confirm) {
            // The newest confirm - 1 buffers did not bring the slack down further: it has settled.
            const auto end = s.begin() + static_cast<std::ptrdiff_t>(n - (confirm - 1));
            settled = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(u), end) <= lowest + tolerance;
        }
        if (!settled)
            return;
        std::size_t j = u;
        // Late buffers from before the gap; at the start of a run, and after an outage, nothing
        // came before the first.
        while (releasedAny_ && j != firstAfterOutage && s[j] > lowest + tolerance)
            held_[j++].decided = true;
        const std::uint64_t silence = framesOf(lowest - floor_);
        held_[j].decided = true;
        held_[j].silenceFrames = silence;
        const double shift = static_cast<double>(silence) / settings_.sampleRate;
        for (std::size_t k = j; k < n; ++k)
            s[k] -= shift;
        u = j + 1;
    }
}

void CaptureTimeline::noteFloor(double slack) {
    windowSlacks_.push_back(slack);
    const double axis = static_cast<double>(axisFrames_) / settings_.sampleRate;
    if (axis - windowStart_ < static_cast<double>(settings_.floorWindow.count()))
        return;
    std::sort(windowSlacks_.begin(), windowSlacks_.end());
    const double lowest = windowSlacks_.front();
    const double usual = windowSlacks_[windowSlacks_.size() * 3 / 4];
    windowMins_.push_back(lowest);
    windowSpreads_.push_back(usual - lowest);
    const std::size_t keep = std::max<std::size_t>(1, settings_.floorWindows);
    while (windowMins_.size() > keep)
        windowMins_.pop_front();
    while (windowSpreads_.size() > keep)
        windowSpreads_.pop_front();
    floor_ = medianOf(windowMins_);
    // How far the usual lateness spreads above the floor: a device that delivers in steps that beat
    // against the buffers (a resampling sound server) spreads by a buffer, a plain one by little. A
    // rise counts only when it is a buffer beyond that spread.
    jitter_ = medianOf(windowSpreads_);
    windowStart_ = axis;
    windowSlacks_.clear();
}

double CaptureTimeline::medianOf(const std::deque<double>& values) {
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
}

std::optional<CaptureTimeline::Placement> CaptureTimeline::release() {
    decide(false);
    if (held_.empty() || !held_.front().decided)
        return std::nullopt;
    const Held h = held_.front();
    held_.pop_front();
    Placement p;
    p.knownGapFrames = h.knownGapFrames;
    p.silenceFrames = h.silenceFrames;
    const std::uint64_t before = axisFrames_ + h.knownGapFrames;
    axisFrames_ = before + h.silenceFrames + h.frames;
    const double slack = secondsSinceOrigin(h.arrival) - static_cast<double>(axisFrames_) / settings_.sampleRate;
    const bool onTime = slack <= floor_ + riseLimit();
    const TimePoint missingSince =
        origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(before) / settings_.sampleRate));
    // Silence before the device's first audio, or just after it, is its start, not a loss.
    const bool starting = !releasedAny_ || static_cast<double>(before) / settings_.sampleRate <
                                               std::chrono::duration<double>(settings_.startWindow).count();
    if (heldBeforeOutage_ > 0) {
        --heldBeforeOutage_; // arrived before the outage began: an ordinary buffer
        if (h.silenceFrames > 0) {
            p.gap = starting ? Gap::StartLatency : Gap::Shortfall;
            p.missingSince = missingSince;
        }
    } else if (outage_ && (h.silenceFrames > 0 || onTime)) {
        p.gap = Gap::OutageEnd;
        p.missingSince = outageSince_;
        p.outageFrames = outageFrames_ + h.silenceFrames;
        outage_ = false;
        outageFrames_ = 0;
    } else if (h.silenceFrames > 0) {
        p.gap = starting ? Gap::StartLatency : Gap::Shortfall;
        p.missingSince = missingSince;
    }
    releasedAny_ = true;
    if (onTime)
        noteFloor(slack);
    return p;
}

void CaptureTimeline::beginOutage(TimePoint now) {
    decide(true);
    std::uint64_t end = axisFrames_;
    for (const Held& h : held_)
        end += h.silenceFrames + h.knownGapFrames + h.frames;
    outage_ = true;
    heldBeforeOutage_ = held_.size();
    outageSince_ = origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(end) / settings_.sampleRate));
    outageFrames_ = 0;
    lastReopen_ = now - settings_.retryInterval; // the first reopen is due at once
    stallSuspected_ = 0;
}

CaptureTimeline::Idle CaptureTimeline::idle(TimePoint now) {
    Idle out;
    if (!outage_) {
        const auto limit = awaitingFirst_ ? settings_.firstBufferWithin : settings_.stallAfter;
        if (now - lastEvent_ <= limit) {
            stallSuspected_ = 0;
            return out;
        }
        // Confirmed by a second look: a consumer that was held up itself (the whole process stopped
        // for a while) finds what arrived meanwhile with its next wait.
        if (++stallSuspected_ < 2)
            return out;
        beginOutage(now);
        out.stallBegan = true;
        out.missingSince = outageSince_;
    }
    if (!held_.empty()) {
        // A device opened again that delivered a little and then nothing more: what it gave goes
        // out as it is, and the outage ends with it (a stall after it is a new one).
        if (heldBeforeOutage_ == 0 && now - lastEvent_ > settings_.stallAfter)
            decide(true);
        return out; // buffers are coming again, or those from before wait to be released
    }
    if (now - lastReopen_ >= settings_.retryInterval) {
        out.reopenDue = true;
        lastReopen_ = now;
    }
    // Silence up to a margin behind the present: the first buffer after the outage tops it up to
    // where its own audio begins.
    const double target = secondsSinceOrigin(now) - floor_ - 2 * bufferSeconds();
    const std::uint64_t frames = framesOf(target);
    if (frames > axisFrames_) {
        out.fillFrames = frames - axisFrames_;
        axisFrames_ = frames;
        outageFrames_ += out.fillFrames;
    }
    return out;
}

void CaptureTimeline::deviceLost(TimePoint now) {
    if (!outage_)
        beginOutage(now);
}

void CaptureTimeline::reopened(TimePoint now) {
    lastEvent_ = now;
    lastReopen_ = now;
    awaitingFirst_ = true;
}

} // namespace sorvane::platform
