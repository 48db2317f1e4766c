// The level queue and the report handlers: which position report releases which pair, the stop
// report's zero levels, and decoded buffers that cannot be metered.
#include <gtest/gtest.h>

#include "support/FakeEngine.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;
using namespace rma;

namespace {

class PlayerLevels : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }

    // Queues n pairs, pair i with the peak 100 x (i + 1) on both sides (a symmetric signal leaves the
    // DC values at 0, so the peaks come through unchanged).
    void Queue(int n, int first = 0)
    {
        for (int i = first; i < first + n; ++i) {
            const auto a = static_cast<std::int16_t>(100 * (i + 1));
            Buffer({a, static_cast<std::int16_t>(-a)});
        }
    }
    void Buffer(const std::vector<std::int16_t>& samples)
    {
        auto buffer = FakeBuffer::Samples(samples);
        RMAAudioData in{buffer.get(), 0, 0};
        player().HookBuffer(&in, nullptr);
    }
    void Init(UINT16 channels)
    {
        RMAAudioFormat format{channels, 16, 8000, 1600};
        player().HookInit(&format);
    }
    std::vector<std::intptr_t> Posted()
    {
        std::vector<std::intptr_t> left;
        for (const auto& m : rig.window.messages()) {
            EXPECT_EQ(m.message, WM_PLAY_LEVELS);
            left.push_back(m.wParam);
        }
        return left;
    }
    TKVRRealAudioG2Play& player() { return *rig.player; }

    PlayerRig rig;
};

struct ReleaseCase {
    const char* name;
    std::uint32_t delay;
    int queued;
    ULONG32 pos, len;
    int reports;
    std::vector<std::intptr_t> posted;  // left peaks, in order
    std::size_t left;                   // pairs still queued
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class LevelRelease : public PlayerLevels, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(LevelRelease, PositionReportsReleaseAtMostOnePairEach)
{
    const ReleaseCase& c = GetParam();
    Init(1);
    player().PacketsLevelDelay = c.delay;
    Queue(c.queued);
    for (int i = 0; i < c.reports; ++i)
        player().PosLength(c.pos, c.len);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(player().LevelQueueSize(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, LevelRelease,
    ::testing::Values(
        // 25 queued, delay 20: the five oldest are dropped and the sixth goes out, 19 stay.
        ReleaseCase{"drops_the_surplus_then_posts", 20, 25, 1000, 60000, 1, {600}, 19},
        ReleaseCase{"exactly_the_delay_posts", 20, 20, 1000, 60000, 1, {100}, 19},
        ReleaseCase{"fewer_than_the_delay_wait", 20, 19, 1000, 60000, 3, {}, 19},
        // Near the end the queue drains one pair per report even when it holds fewer.
        ReleaseCase{"near_the_end_drains", 20, 3, 58500, 60000, 3, {100, 200, 300}, 0},
        ReleaseCase{"not_yet_near_the_end", 20, 3, 57500, 60000, 3, {}, 3},
        ReleaseCase{"one_ms_inside_the_end", 20, 3, 58001, 60000, 1, {100}, 2},
        ReleaseCase{"exactly_the_delay_from_the_end_waits", 20, 3, 58000, 60000, 1, {}, 3},
        // A position past the length counts as far from the end.
        ReleaseCase{"past_the_length_is_far", 20, 3, 61000, 60000, 2, {}, 3},
        ReleaseCase{"delay_17_then_waits", 17, 18, 1000, 60000, 2, {200}, 16},
        // A delay of 0 drops every pair and sends none (never a pair from an empty queue).
        ReleaseCase{"delay_0_sends_nothing", 0, 5, 1000, 60000, 2, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerLevels, EmptyQueueStillReportsThePositionAndSetsThePlayState)
{
    std::vector<std::pair<ULONG32, ULONG32>> seen;
    player().OnPosLen = [&](ULONG32 p, ULONG32 l) {
        seen.emplace_back(p, l);
        return PNR_OK;
    };
    player().PosLength(0, 3000);
    EXPECT_EQ(player().PlayState, 1);
    player().PosLength(100, 3000);
    EXPECT_EQ(player().PlayState, 4);
    player().PosLength(0, 3000);
    EXPECT_EQ(player().PlayState, 1);
    EXPECT_EQ(seen, (std::vector<std::pair<ULONG32, ULONG32>>{{0, 3000}, {100, 3000}, {0, 3000}}));
    EXPECT_TRUE(rig.window.messages().empty());
}

TEST_F(PlayerLevels, StereoBuffersGiveBothSidesAndMonoTheSameTwice)
{
    Init(2);
    player().PacketsLevelDelay = 1;
    Buffer({1000, -3000, -1000, 3000});
    player().PosLength(100, 60000);
    Init(1);
    Buffer({2000, -2000});
    player().PosLength(200, 60000);
    const auto messages = rig.window.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].wParam, 1000);
    EXPECT_EQ(messages[0].lParam, 3000);
    EXPECT_EQ(messages[1].wParam, 2000);
    EXPECT_EQ(messages[1].lParam, 2000);
}

TEST_F(PlayerLevels, BuffersThatCannotBeMeteredQueueSilenceAndRaiseNothing)
{
    player().PacketsLevelDelay = 3;
    // Before the hook reported its format.
    EXPECT_NO_THROW(Buffer({5000, -5000}));
    // More than two channels.
    Init(3);
    EXPECT_NO_THROW(Buffer({5000, -5000, 5000, -5000, 5000, -5000}));
    // Through the hook object, as the engine calls it.
    auto hook = TKVRAudioHook::Create();
    hook->OnBuffer = [this](RMAAudioData* in, RMAAudioData* out) { player().HookBuffer(in, out); };
    auto buffer = FakeBuffer::Samples({5000, -5000, 5000});
    RMAAudioData in{buffer.get(), 0, 0};
    EXPECT_EQ(hook->Interface()->OnBuffer(&in, nullptr), PNR_OK);
    EXPECT_EQ(player().LevelQueueSize(), 3u);
    for (int i = 0; i < 3; ++i)
        player().PosLength(59950, 60000);
    EXPECT_EQ(Posted(), (std::vector<std::intptr_t>{0, 0, 0}));
}

struct StopCase {
    const char* name;
    std::uint8_t stateBefore;
    int onStopCalls;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopReport : public PlayerLevels, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopReport, CallsOnStopOnlyWhilePlayingAndAlwaysSendsZeroLevels)
{
    int calls = 0;
    player().OnStop = [&] {
        ++calls;
        return PNR_OK;
    };
    player().PlayState = GetParam().stateBefore;
    player().ClipStopped();
    EXPECT_EQ(calls, GetParam().onStopCalls);
    EXPECT_EQ(player().PlayState, 0);
    EXPECT_EQ(Posted(), std::vector<std::intptr_t>(21, 0));
    for (const auto& m : rig.window.messages())
        EXPECT_EQ(m.lParam, 0);
}

INSTANTIATE_TEST_SUITE_P(States, StopReport,
                         ::testing::Values(StopCase{"playing", 4, 1}, StopCase{"paused", 2, 0},
                                           StopCase{"at_zero", 1, 0}, StopCase{"nothing_open", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerLevels, WithoutALevelWindowNothingIsPostedAndTheQueueStillMoves)
{
    player().SetLevelDestHandle(nullptr);
    Init(1);
    player().PacketsLevelDelay = 2;
    Queue(3);
    player().PosLength(100, 60000);
    player().ClipStopped();
    EXPECT_EQ(player().LevelQueueSize(), 1u);
    EXPECT_TRUE(rig.window.messages().empty());
}

} // namespace
