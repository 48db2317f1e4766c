// The time axis of a capture, judged from when its buffers arrive: a simulated paced source (its
// own clock, its latency and the jitter of a loaded machine) drives the timeline the way a
// recorder's capture thread does, an hour of it in milliseconds. A source whose clock drifts
// against the monotonic clock loses nothing; a real gap, a held-up client that reads a burst, a
// stall and a late start are placed as silence of their length where the audio resumed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/audio/CaptureTimeline.h"

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Gap = CaptureTimeline::Gap;

constexpr int kRate = 44100;
const Clock::time_point kOrigin = Clock::time_point{} + 1000s;

Clock::time_point at(double seconds) {
    return kOrigin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double seconds(std::uint64_t frames) { return static_cast<double>(frames) / kRate; }

// What the timeline made of a run: every placement in order, the silence filled during outages.
struct TimelineRun {
    std::vector<CaptureTimeline::Placement> placements;
    std::uint64_t filledFrames = 0;
    int stalls = 0;
    int reopens = 0;
    std::vector<double> reopenTimes;
    std::uint64_t axisFrames = 0;
    double end = 0; // the consumer's time when the run ended

    std::uint64_t silenceOf(Gap gap) const {
        std::uint64_t frames = 0;
        for (const auto& p : placements)
            if (p.gap == gap)
                frames += p.silenceFrames;
        return frames;
    }
    int countOf(Gap gap) const {
        int n = 0;
        for (const auto& p : placements)
            n += p.gap == gap;
        return n;
    }
    // The index (in arrival order) of the buffer with the first placement of this kind.
    std::ptrdiff_t indexOf(Gap gap) const {
        for (std::size_t i = 0; i < placements.size(); ++i)
            if (placements[i].gap == gap)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
};

// A consumer that waits up to 100 ms for each buffer, as the recorders' capture threads do. Arrival
// times are in seconds from the origin, in order; `reopen` is told when the timeline asks for one.
// Between frozenFrom and frozenUntil the consumer does not run at all (its process was stopped).
TimelineRun Drive(const std::vector<double>& arrivals, std::uint64_t framesPerBuffer, double until,
                  const std::function<void(double)>& reopen = {}, double frozenFrom = -1, double frozenUntil = -1) {
    CaptureTimeline timeline;
    CaptureTimeline::Settings settings;
    settings.sampleRate = kRate;
    settings.framesPerBuffer = framesPerBuffer;
    timeline.begin(kOrigin, settings);
    TimelineRun run;
    double now = 0;
    std::size_t next = 0;
    auto drain = [&] {
        while (auto p = timeline.release())
            run.placements.push_back(*p);
    };
    while (now < until) {
        if (now >= frozenFrom && now < frozenUntil)
            now = frozenUntil;
        if (next < arrivals.size() && arrivals[next] <= now + 0.1) {
            now = std::max(now, arrivals[next]);
            timeline.add(at(now), 0, framesPerBuffer);
            ++next;
        } else {
            now += 0.1;
            const auto idle = timeline.idle(at(now));
            run.stalls += idle.stallBegan;
            run.filledFrames += idle.fillFrames;
            if (idle.reopenDue) {
                ++run.reopens;
                run.reopenTimes.push_back(now);
                timeline.reopened(at(now));
                if (reopen)
                    reopen(now);
            }
        }
        drain();
    }
    run.axisFrames = timeline.axisFrames();
    run.end = now;
    return run;
}

// A paced source: buffer i is complete at its own clock's (i + 1) buffers, `drift` apart from the
// monotonic clock, after a fixed latency, plus the jitter of a loaded machine: every buffer a few
// milliseconds, now and then a hiccup of up to 180 ms after which the held buffers arrive at once.
std::vector<double> PacedArrivals(double duration, double bufferSeconds, double drift, unsigned seed,
                                  double start = 0.0) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> small(0.0, 0.02);
    std::uniform_real_distribution<double> hiccup(0.05, 0.18);
    std::bernoulli_distribution hiccups(0.002);
    std::vector<double> arrivals;
    double heldUntil = 0;
    for (std::uint64_t i = 0;; ++i) {
        const double complete = start + 0.004 + (static_cast<double>(i) + 1) * bufferSeconds * (1.0 + drift);
        if (complete > duration)
            break;
        if (hiccups(random))
            heldUntil = complete + hiccup(random);
        double arrival = std::max(complete + small(random), heldUntil);
        if (!arrivals.empty())
            arrival = std::max(arrival, arrivals.back());
        arrivals.push_back(arrival);
    }
    return arrivals;
}

struct DriftCase {
    const char* name;
    double bufferSeconds;
    double drift;
};

class DriftingSource : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftingSource, AnHourLosesNothingAndAGapIsPlacedWithItsLength) {
    const DriftCase c = GetParam();
    const auto framesPerBuffer = static_cast<std::uint64_t>(std::llround(c.bufferSeconds * kRate));
    const double hour = 3600;

    const std::vector<double> arrivals = PacedArrivals(hour, c.bufferSeconds, c.drift, 7);
    const TimelineRun clean = Drive(arrivals, framesPerBuffer, hour + 0.5);
    EXPECT_EQ(clean.countOf(Gap::Shortfall), 0) << "a phantom loss of " << seconds(clean.silenceOf(Gap::Shortfall));
    EXPECT_EQ(clean.countOf(Gap::StartLatency), 0);
    EXPECT_EQ(clean.stalls, 0);
    EXPECT_EQ(clean.placements.size(), arrivals.size()) << "every buffer is handed on";

    // The same hour with 1.5 s the source never delivered at half past (a longer silence of the
    // device is a stall, below).
    std::vector<double> gapped;
    std::size_t firstAfter = 0;
    for (double a : arrivals) {
        if (a > 1800 && a <= 1801.5)
            continue;
        if (a > 1801.5 && firstAfter == 0)
            firstAfter = gapped.size();
        gapped.push_back(a);
    }
    const TimelineRun lossy = Drive(gapped, framesPerBuffer, hour + 0.5);
    ASSERT_EQ(lossy.countOf(Gap::Shortfall), 1);
    EXPECT_NEAR(seconds(lossy.silenceOf(Gap::Shortfall)), 1.5, c.bufferSeconds);
    EXPECT_NEAR(static_cast<double>(lossy.indexOf(Gap::Shortfall)), static_cast<double>(firstAfter), 1.0)
        << "the silence goes where the audio resumed";
    EXPECT_EQ(lossy.stalls, 0);
    // The axis covers the hour (the source's own clock, within its drift).
    EXPECT_NEAR(seconds(lossy.axisFrames), seconds(clean.axisFrames), c.bufferSeconds);
}

INSTANTIATE_TEST_SUITE_P(Sources, DriftingSource,
                         ::testing::Values(DriftCase{"LogSlowClock", 0.1, 2e-4}, DriftCase{"LogFastClock", 0.1, -2e-4},
                                           DriftCase{"HiFiSlowClock", 0.2, 3e-4}, DriftCase{"HiFiExact", 0.2, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client was held up for 6 s. The server kept what its buffer holds (PulseAudio's stream 2.1 s;
// ALSA's plugin over it all of it), which arrives at once when the client goes on, and dropped the
// rest; then the audio comes live again. Only what was dropped is silence, after what was kept.
TEST(CaptureTimeline, AHeldUpClientsBurstIsDelayAndOnlyWhatTheServerDroppedIsSilence) {
    const struct {
        const char* label;
        double kept;
    } cases[] = {{"stream buffer", 2.1}, {"everything", 6.0}};
    for (const auto& c : cases) {
        std::vector<double> arrivals;
        std::size_t firstLive = 0;
        for (double a : PacedArrivals(60, 0.1, 0, 3)) {
            if (a < 20) {
                arrivals.push_back(a);
            } else if (a < 20 + c.kept) {
                arrivals.push_back(26.0); // kept by the server, read at once when the client goes on
            } else if (a >= 26.0) {
                if (firstLive == 0)
                    firstLive = arrivals.size();
                arrivals.push_back(a);
            }
        }
        const TimelineRun run = Drive(arrivals, 4410, 60, {}, 20.0, 26.0);
        EXPECT_EQ(run.stalls, 0) << c.label;
        EXPECT_EQ(run.placements.size(), arrivals.size()) << c.label;
        if (c.kept >= 6.0) {
            EXPECT_EQ(run.countOf(Gap::Shortfall), 0) << c.label << ": " << seconds(run.silenceOf(Gap::Shortfall));
            continue;
        }
        ASSERT_EQ(run.countOf(Gap::Shortfall), 1) << c.label;
        EXPECT_NEAR(seconds(run.silenceOf(Gap::Shortfall)), 6.0 - c.kept, 0.15) << c.label;
        EXPECT_NEAR(static_cast<double>(run.indexOf(Gap::Shortfall)), static_cast<double>(firstLive), 1.0)
            << c.label << ": the burst from before the gap stays before the silence";
    }
}

// Nothing arrives for 15 s (a suspended source): a stall after about 2 s, silence as time passes,
// the device opened again at once and every 3 s; it delivers again 2 s after a reopen.
TEST(CaptureTimeline, AStallIsFilledAsTimePassesAndEndsWithTheFirstBufferAfterIt) {
    const double buffer = 0.2;
    std::vector<double> arrivals;
    for (double a : PacedArrivals(20, buffer, 0, 5))
        arrivals.push_back(a);
    std::vector<double> before;
    for (double a : arrivals)
        if (a < 20)
            before.push_back(a);
    std::vector<double> after;
    double resumed = 0;
    const TimelineRun run = Drive(before, 8820, 60, [&](double now) {
        if (now >= 35 && resumed == 0) {
            resumed = now + 2.0; // the reopened stream's first buffer
            after = PacedArrivals(60, buffer, 0, 9, resumed - buffer - 0.004);
        }
    });
    ASSERT_GT(resumed, 0);
    EXPECT_EQ(run.stalls, 1);
    ASSERT_GE(run.reopenTimes.size(), 2u);
    EXPECT_GE(run.reopenTimes[0], before.back() + 2.0) << "a stall is found after about 2 s";
    EXPECT_LE(run.reopenTimes[0], before.back() + 2.25);
    EXPECT_NEAR(run.reopenTimes[1] - run.reopenTimes[0], 3.0, 0.11);
    EXPECT_GT(run.filledFrames, 0u);

    // Again, with the reopened device's buffers.
    std::vector<double> all = before;
    all.insert(all.end(), after.begin(), after.end());
    const TimelineRun whole = Drive(all, 8820, 60);
    ASSERT_EQ(whole.countOf(Gap::OutageEnd), 1);
    const auto end = whole.placements[static_cast<std::size_t>(whole.indexOf(Gap::OutageEnd))];
    EXPECT_NEAR(seconds(end.outageFrames), resumed - buffer - before.back(), 2 * buffer)
        << "the outage runs from the last audio to where the new audio begins";
    EXPECT_EQ(whole.countOf(Gap::Shortfall), 0) << "the top-up belongs to the outage";
    EXPECT_NEAR(std::chrono::duration<double>(end.missingSince - kOrigin).count(), before.back() - 0.004, 2 * buffer);
    EXPECT_NEAR(seconds(whole.axisFrames), after.back() - 0.004, 2 * buffer) << "the axis keeps up with the clock";
}

// A sound server that hands its audio over in fragments of half a buffer makes every other buffer a
// fragment late, so a running device may be that much and a buffer late before it counts as a loss.
// The first audio after a stall is still placed at its own time: the outage is known, so its silence
// runs exactly up to where that audio began, with the spread and without it.
TEST(CaptureTimeline, TheAudioAfterAStallLiesAtItsOwnTimeWhateverTheDevicesSpread) {
    const double buffer = 0.2;
    for (const double spread : {0.0, 0.1}) {
        SCOPED_TRACE(spread);
        std::vector<double> arrivals;
        for (double a : PacedArrivals(20, buffer, 0, 21))
            arrivals.push_back(a);
        for (std::size_t i = 1; i < arrivals.size(); i += 2)
            arrivals[i] += spread;
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            arrivals[i] = std::max(arrivals[i], arrivals[i - 1]);
        // Nothing for 15 s; the reopened device's first buffer is complete at 35.17 s (between the
        // consumer's waits), its audio beginning one buffer and the latency before.
        const double resumedAudio = 35.17 - buffer - 0.004;
        for (double a : PacedArrivals(60, buffer, 0, 23, resumedAudio))
            arrivals.push_back(a);
        const TimelineRun run = Drive(arrivals, 8820, 60);
        ASSERT_EQ(run.countOf(Gap::OutageEnd), 1);
        EXPECT_EQ(run.countOf(Gap::Shortfall), 0);
        const auto end = static_cast<std::size_t>(run.indexOf(Gap::OutageEnd));
        std::uint64_t axis = run.filledFrames;
        for (std::size_t i = 0; i < end; ++i)
            axis += run.placements[i].silenceFrames + 8820;
        axis += run.placements[end].silenceFrames;
        EXPECT_NEAR(seconds(axis), resumedAudio, 0.03) << "where the audio after the stall lies";
    }
}

// A sound server that renders ahead for a few seconds (its sink's latency not yet lowered after a
// restart) delivers audio early; when it comes back to its usual lateness, nothing was lost.
TEST(CaptureTimeline, AudioThatArrivedEarlyForAWhileMakesNoLossWhenItIsLateAgain) {
    std::vector<double> arrivals = PacedArrivals(60, 0.1, 0, 13);
    for (double& a : arrivals)
        if (a > 30 && a < 35)
            a -= 0.3;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        arrivals[i] = std::max(arrivals[i], arrivals[i - 1]);
    const TimelineRun run = Drive(arrivals, 4410, 60);
    EXPECT_EQ(run.countOf(Gap::Shortfall), 0) << "a phantom loss of " << seconds(run.silenceOf(Gap::Shortfall));
    EXPECT_EQ(run.placements.size(), arrivals.size());
}

// ALSA's plugin over a sound server that resamples (a 32 kHz capture of a 44.1 kHz sink) hands the
// buffers over in steps that beat against them: for a second every buffer is a whole buffer later,
// then a second on time again. That spread is the device's own, no loss; a real gap still is.
TEST(CaptureTimeline, ADeviceWhoseDeliveryBeatsAgainstTheBuffersLosesNothingButAGapStillCounts) {
    std::vector<double> arrivals = PacedArrivals(600, 0.1, 1.2e-3, 17);
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        if ((i / 9) % 2 == 1)
            arrivals[i] += 0.1;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        arrivals[i] = std::max(arrivals[i], arrivals[i - 1]);
    const TimelineRun clean = Drive(arrivals, 4410, 600.5);
    EXPECT_EQ(clean.countOf(Gap::Shortfall), 0) << "a phantom loss of " << seconds(clean.silenceOf(Gap::Shortfall));

    std::vector<double> gapped;
    for (double a : arrivals)
        if (a < 300 || a > 301.5)
            gapped.push_back(a);
    const TimelineRun lossy = Drive(gapped, 4410, 600.5);
    ASSERT_EQ(lossy.countOf(Gap::Shortfall), 1);
    EXPECT_NEAR(seconds(lossy.silenceOf(Gap::Shortfall)), 1.5, 0.2);
}

// A device that hands over one buffer at once and then nothing until it really runs (a sound
// server's monitor starting up): the whole wait is its start, placed before its first audio.
TEST(CaptureTimeline, AStartThatStuttersIsTheDeviceStartingNotALoss) {
    std::vector<double> arrivals{0.12};
    for (double a : PacedArrivals(30, 0.1, 0, 19, 1.3))
        arrivals.push_back(a);
    const TimelineRun run = Drive(arrivals, 4410, 30);
    EXPECT_EQ(run.countOf(Gap::Shortfall), 0);
    EXPECT_EQ(run.countOf(Gap::StartLatency), 1);
    EXPECT_NEAR(seconds(run.silenceOf(Gap::StartLatency)), 1.3 - 0.1, 0.05) << "after the first buffer's tenth of a second";
}

// A device whose first buffer comes 2 s after it was asked to start: the axis begins with the
// request, so the first audio lies at its time.
TEST(CaptureTimeline, ALateFirstBufferIsPlacedAtItsTimeWithoutALoss) {
    const TimelineRun run = Drive(PacedArrivals(30, 0.1, 0, 11, 1.9), 4410, 30);
    ASSERT_EQ(run.countOf(Gap::StartLatency), 1);
    EXPECT_EQ(run.indexOf(Gap::StartLatency), 0);
    EXPECT_NEAR(seconds(run.silenceOf(Gap::StartLatency)), 1.9, 0.03);
    EXPECT_EQ(run.countOf(Gap::Shortfall), 0);
    EXPECT_EQ(run.stalls, 0);
}

// A device that stops delivering without a stall having been found: the held buffers go out as
// they are, the silence follows them.
TEST(CaptureTimeline, ALostDeviceEndsTheRunOfBuffersAndStartsAnOutage) {
    CaptureTimeline timeline;
    CaptureTimeline::Settings settings;
    settings.sampleRate = kRate;
    settings.framesPerBuffer = 4410;
    timeline.begin(kOrigin, settings);
    for (int i = 1; i <= 10; ++i)
        timeline.add(at(0.1 * i + 0.005), 0, 4410);
    int released = 0;
    while (timeline.release())
        ++released;
    EXPECT_EQ(released, 10);
    timeline.deviceLost(at(1.2));
    EXPECT_TRUE(timeline.inOutage());
    auto idle = timeline.idle(at(1.3));
    EXPECT_TRUE(idle.reopenDue);
    EXPECT_FALSE(idle.stallBegan);
    idle = timeline.idle(at(5.0));
    EXPECT_NEAR(seconds(timeline.axisFrames()), 5.0 - 0.2, 0.01) << "filled up to a margin behind";
    EXPECT_TRUE(idle.reopenDue) << "3 s after the first reopen";
}

} // namespace
} // namespace sorvane::platform
