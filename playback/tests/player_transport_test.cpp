// ctest-labels: threads
// Play, pause, resume, seek and stop against the real engine (wall-clocked null output): every report
// on the main thread and in order, exactly one stop report, none while paused, seeks settling within
// the settle wait, play results through OnFileResult, and the levels reaching the level window.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;

// Qt's event queue hands the posted engine reports to the main thread under its own locks, which
// ThreadSanitizer cannot see in the uninstrumented Qt library; races with Qt Core on the stack are
// not judged here. Races in the player's own state (worker and main thread) stay checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\n";
}

namespace {

struct Position {
    rma::ULONG32 pos, len;
    bool onMainThread;
};

class PlayerTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<PlayerRig>();
        ASSERT_TRUE(player().InitEngine());
        const auto main = std::this_thread::get_id();
        player().OnPosLen = [this, main](rma::ULONG32 pos, rma::ULONG32 len) {
            if (positions.empty()) {
                // The stream report and the hook's format report come before the first position.
                streamBeforeFirstPosition = player().StreamReady();
                hookBeforeFirstPosition = player().Channels() != 0;
            }
            positions.push_back({pos, len, std::this_thread::get_id() == main});
            return rma::PNR_OK;
        };
        player().OnStop = [this, main] {
            ++stops;
            stopOnMainThread = std::this_thread::get_id() == main;
            return rma::PNR_OK;
        };
        player().OnFileResult = [this](const std::string& text) { results.push_back(text); };
        // 1 s of silence, 1 s of a tone (ffmpeg's sine peaks at 4095), 1 s of silence.
        threeSeconds = MakeWithFfmpeg(files, "quiet-loud-quiet.wav", "sine=f=440:d=3:r=8000",
                                      "-af volume='if(between(t,1,2),1,0)':eval=frame -ac 1 -c:a pcm_s16le");
        ASSERT_FALSE(threeSeconds.empty());
    }
    void TearDown() override { rig.reset(); }
    TKVRRealAudioG2Play& player() { return *rig->player; }
    rma::ULONG32 LastPosition() const { return positions.empty() ? 0 : positions.back().pos; }

    std::unique_ptr<PlayerRig> rig;
    TempFolder files;
    std::string threeSeconds;
    std::vector<Position> positions;
    int stops = 0;
    bool stopOnMainThread = false;
    std::vector<std::string> results;
    bool streamBeforeFirstPosition = false;
    bool hookBeforeFirstPosition = false;
};

TEST_F(PlayerTransport, PlaysToTheEndWithPositionsOneStopAndLevelsThatFollowTheSignal)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds)) << player().ErrorText();
    // The open reports the position 0 with the length, on the main thread, inside OpenFile.
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front().pos, 0u);
    EXPECT_NEAR(positions.front().len, 3000.0, 30.0);
    EXPECT_TRUE(positions.front().onMainThread);
    EXPECT_TRUE(streamBeforeFirstPosition);
    EXPECT_TRUE(hookBeforeFirstPosition);
    EXPECT_EQ(player().PlayState, 1);

    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return stops > 0; }, 15s));
    rig->PumpFor(300ms);  // nothing may follow the stop

    EXPECT_EQ(results, std::vector<std::string>{""});
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stopOnMainThread);
    EXPECT_EQ(player().PlayState, 0);
    ASSERT_GE(positions.size(), 20u);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_TRUE(positions[i].onMainThread);
        EXPECT_GE(positions[i].pos, positions[i - 1].pos) << "report " << i;
    }
    EXPECT_NEAR(positions.back().pos, 3000.0, 100.0);

    // Levels: one pair released per report, the queue drained at the end, then 21 zero pairs.
    const auto messages = rig->window.messages();
    ASSERT_GT(messages.size(), 21u + 20u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.message, WM_PLAY_LEVELS);
        EXPECT_TRUE(m.onMainThread);
        EXPECT_EQ(m.wParam, m.lParam) << "mono: both sides alike";
    }
    for (std::size_t i = messages.size() - 21; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].wParam, 0) << i;
    // The pairs of the clip come out oldest first, one per report: a run of quiet pairs, the second
    // of tone (about ten pairs of 100 ms), quiet again. Pairs beyond the delay are dropped at the
    // start and a report releases only one, so the first and last few may be missing.
    std::vector<std::intptr_t> levels;
    for (std::size_t i = 0; i + 21 < messages.size(); ++i)
        levels.push_back(messages[i].wParam);
    ASSERT_GE(levels.size(), 25u);
    ASSERT_LE(levels.size(), 30u);
    auto loud = [](std::intptr_t level) { return level > 3500; };
    const auto first = std::find_if(levels.begin(), levels.end(), loud) - levels.begin();
    const auto last = levels.rend() - std::find_if(levels.rbegin(), levels.rend(), loud) - 1;
    EXPECT_GE(first, 5);
    EXPECT_LE(first, 11);
    EXPECT_GE(last - first + 1, 9);
    EXPECT_LE(last - first + 1, 11);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(levels.size()); ++i) {
        if (i < first - 1 || i > last + 1) {
            EXPECT_LT(levels[static_cast<std::size_t>(i)], 200) << "pair " << i;
        } else if (i > first && i < last) {
            EXPECT_GT(levels[static_cast<std::size_t>(i)], 3500) << "pair " << i;
        }
    }
}

TEST_F(PlayerTransport, PauseHoldsThePositionReportsAndResumeGoesOnFromThere)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds));
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return LastPosition() >= 500; }, 10s));
    ASSERT_TRUE(player().PauseResume());
    EXPECT_EQ(player().PlayState, 2);
    rig->PumpFor(100ms);
    const std::size_t before = positions.size();
    const rma::ULONG32 pausedAt = LastPosition();
    rig->PumpFor(500ms);
    EXPECT_EQ(positions.size(), before) << "position reports while paused";
    EXPECT_EQ(player().PlayState, 2);

    ASSERT_TRUE(player().PauseResume());
    ASSERT_TRUE(rig->PumpUntil([&] { return positions.size() > before + 2; }, 5s));
    EXPECT_EQ(player().PlayState, 4);
    EXPECT_GE(positions[before].pos, pausedAt);
    EXPECT_LE(positions[before].pos, pausedAt + 300);
    EXPECT_EQ(stops, 0);
}

TEST_F(PlayerTransport, SeekSettlesWithinTheWaitAndPlaysOnFromTheNewPosition)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds));
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return LastPosition() >= 200; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    // Settled within the wait's own count of passes (true); the clock only guards against a hang,
    // since the passes take longer on a loaded machine.
    EXPECT_TRUE(player().Seek(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(player().SeekPending());
    EXPECT_FALSE(player().BufferingPending());
    const std::size_t after = positions.size();
    ASSERT_TRUE(rig->PumpUntil([&] { return positions.size() > after + 1; }, 5s));
    EXPECT_GE(positions[after].pos, 2000u);
    EXPECT_LT(positions[after].pos, 2400u);
}

TEST_F(PlayerTransport, SeekWhilePausedReturnsAtOnceAndItsReportsClearTheFlags)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds));
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return LastPosition() >= 200; }, 10s));
    ASSERT_TRUE(player().PauseResume());
    EXPECT_TRUE(player().Seek(1000));
    EXPECT_TRUE(player().SeekPending());
    EXPECT_TRUE(player().BufferingPending());
    ASSERT_TRUE(rig->PumpUntil([&] { return !player().SeekPending() && !player().BufferingPending(); }, 5s));
    EXPECT_EQ(player().PlayState, 2);
}

TEST_F(PlayerTransport, StopWhilePlayingGivesOneStopReportAndZeroLevels)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds));
    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return LastPosition() >= 300; }, 10s));
    rig->window.clear();
    ASSERT_TRUE(player().Stop());
    ASSERT_TRUE(rig->PumpUntil([&] { return stops > 0; }, 5s));
    rig->PumpFor(400ms);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(player().PlayState, 0);
    const auto messages = rig->window.messages();
    ASSERT_GE(messages.size(), 21u);
    for (std::size_t i = messages.size() - 21; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].wParam, 0);
}

TEST_F(PlayerTransport, PlayRequestsReportOnceAndNotWhileAResultIsPending)
{
    ASSERT_TRUE(player().OpenFile(threeSeconds));
    ASSERT_TRUE(player().Play());
    EXPECT_TRUE(player().FileResultPending());
    EXPECT_FALSE(player().Play()) << "a result still pending";
    // The result comes when the engine has answered (later on a loaded machine); then no second one.
    ASSERT_TRUE(rig->PumpUntil([&] { return !results.empty(); }, 5s));
    rig->PumpFor(50ms);
    EXPECT_EQ(results, std::vector<std::string>{""});

    // After a failed open the open's error is reported without asking the engine.
    ASSERT_FALSE(player().OpenFile(files.file("missing.wav")));
    results.clear();
    EXPECT_FALSE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return !results.empty(); }, 5s));
    rig->PumpFor(50ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], player().ErrorText());
    EXPECT_NE(results[0], "");
}

// A Log recording of the encoder library (RealMedia, AC-3 as "dnet") through the same transport.
TEST_F(PlayerTransport, LogRecordingPlaysSeeksAndEndsWithOneStopReportOnTheMainThread)
{
    std::string error;
    LogFileSpec spec;
    spec.seconds = 3.0;
    const std::string path = MakeLogFile(files, "46010.583333-1-Log.rm", spec, error);
    ASSERT_FALSE(path.empty()) << error;
    ASSERT_TRUE(player().OpenFile(path)) << player().ErrorText();
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(streamBeforeFirstPosition);
    EXPECT_TRUE(hookBeforeFirstPosition);
    const rma::ULONG32 length = positions.front().len;
    EXPECT_NEAR(length, 3000.0, 150.0);

    ASSERT_TRUE(player().Play());
    ASSERT_TRUE(rig->PumpUntil([&] { return LastPosition() >= 300; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(player().Seek(1500)); // settled within the wait's passes
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const std::size_t afterSeek = positions.size();
    ASSERT_TRUE(rig->PumpUntil([&] { return stops > 0; }, 15s));
    rig->PumpFor(300ms);  // nothing may follow the stop

    EXPECT_EQ(results, std::vector<std::string>{""});
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(stopOnMainThread);
    EXPECT_EQ(player().PlayState, 0);
    ASSERT_GT(positions.size(), afterSeek + 5);
    EXPECT_GE(positions[afterSeek].pos, 1400u);
    EXPECT_LT(positions[afterSeek].pos, 2000u);
    for (std::size_t i = afterSeek; i < positions.size(); ++i) {
        EXPECT_TRUE(positions[i].onMainThread);
        if (i > afterSeek) {
            EXPECT_GE(positions[i].pos, positions[i - 1].pos) << "report " << i;
        }
    }
    EXPECT_NEAR(positions.back().pos, length, 150.0);
    const auto messages = rig->window.messages();
    ASSERT_GT(messages.size(), 21u);
    for (const auto& m : messages)
        EXPECT_TRUE(m.onMainThread);
}

TEST_F(PlayerTransport, OperationsBeforeTheEngineIsSetUpRaise)
{
    PlayerRig fresh;
    TKVRRealAudioG2Play& p = *fresh.player;
    const std::function<void()> calls[] = {
        [&] { p.Play(); }, [&] { p.PauseResume(); }, [&] { p.Stop(); }, [&] { p.Seek(0); },
        [&] { p.WaitSettled(); }, [&] { p.OpenFile(threeSeconds); }};
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "KVRRealAudioG2Play not initialised!");
        }
    }
}

} // namespace
