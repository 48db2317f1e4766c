// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/fakes/BeepToneFake.h"
#include "platform/audio/fakes/SystemBeepFake.h"
#include "platform/messages/ThreadRegistry.h"
#include "streams/KVRBeeper.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Checks the beeper against a fake system sound, a fake tone player and a real thread registry. A
// beep sounds the system sound in the calling thread and then plays its tone on a thread from the
// registry, so tests wait on the registry or on the fake player before they count tones. The
// player can be held, which keeps tones sounding and makes overlap and the limit on simultaneous
// tones testable without relying on timing.
class KVRBeeperTest : public ::testing::Test {
protected:
    // Releasing comes first: a test that stops early may leave a tone held, and waitForAll would
    // then wait for it for ever. The wait has to end before the members go, as the tone threads
    // still use them.
    ~KVRBeeperTest() override {
        tones_.release();
        threads_.waitForAll();
    }

    platform::FakeSystemBeep systemBeep_;
    platform::FakeTonePlayer tones_;
    platform::ThreadRegistry threads_;
    // Declared last because it is built from references to the three members above, and so it is
    // also destroyed before them.
    TKVRBeeper beeper_{systemBeep_, tones_, threads_};
};

TEST_F(KVRBeeperTest, AsyncBeepSoundsTheSystemSoundFirstInTheCallerAndReturnsBeforeTheTone) {
    tones_.hold();  // the tone lasts until released
    beeper_.AsyncBeep();
    // Back already, while the tone is still sounding on its own thread.
    ASSERT_TRUE(tones_.waitForStarted(1, 30s));
    // The fake lists a tone once it has ended, so a started but held tone is not in the list yet.
    EXPECT_TRUE(tones_.tones().empty()) << "AsyncBeep waited for its tone";
    ASSERT_EQ(systemBeep_.beeps().size(), 1u);
    EXPECT_EQ(systemBeep_.beeps()[0], std::this_thread::get_id());

    tones_.release();
    ASSERT_TRUE(tones_.waitForTones(1, 30s));
    const auto tone = tones_.tones()[0];
    EXPECT_EQ(tone.frequencyHz, 400);
    EXPECT_EQ(tone.durationMs, 50);
    EXPECT_NE(tone.thread, std::this_thread::get_id());
}

// Each thread needs its own copy of the frequency and duration. If the calls shared one place for
// them, a later call could overwrite the values before an earlier thread had read them.
TEST_F(KVRBeeperTest, BackToBackTonesKeepTheirOwnValues) {
    beeper_.AsyncBeepTone(880, 20);
    beeper_.AsyncBeepTone(1000, 20);
    beeper_.AsyncBeepTone(2000, 35);
    threads_.waitForAll();
    std::vector<std::pair<int, int>> heard;
    for (const auto& tone : tones_.tones()) {
        heard.emplace_back(tone.frequencyHz, tone.durationMs);
    }
    // The threads may finish in any order, so the tones are sorted before they are compared.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{880, 20}, {1000, 20}, {2000, 35}}));
    EXPECT_EQ(systemBeep_.beeps().size(), 3u);
}

TEST_F(KVRBeeperTest, CallsFromManyThreadsAtOnceEachSound) {
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([this, i] { beeper_.AsyncBeepTone(100 + i, 10); });
    }
    // The callers are joined before the registry is waited for; otherwise a caller could still
    // start a tone after the wait had ended.
    for (auto& caller : callers) {
        caller.join();
    }
    threads_.waitForAll();
    // Nothing holds the tones here, but all eight may overlap, so this count relies on
    // kMaxTonesAtOnce being at least 8.
    EXPECT_EQ(tones_.tones().size(), 8u);
    EXPECT_EQ(systemBeep_.beeps().size(), 8u);
}

TEST_F(KVRBeeperTest, AFloodOfTonesOpensOnlyABoundedNumberAtOnce) {
    // The recycler beeps for every file it deletes: a cut allocation over a year of recordings gave
    // thousands of tone threads at once, each opening an output stream.
    tones_.hold();
    for (int i = 0; i < 1000; ++i)
        beeper_.AsyncBeepTone(2000, 20);
    ASSERT_TRUE(tones_.waitForStarted(TKVRBeeper::kMaxTonesAtOnce, 30s));
    EXPECT_EQ(systemBeep_.beeps().size(), 1000u) << "every call still gives the default sound";
    tones_.release();
    threads_.waitForAll();
    // Tones over the limit are dropped, not queued: after the release no more than the first
    // kMaxTonesAtOnce have sounded, although every call gave the system sound.
    EXPECT_EQ(tones_.tones().size(), static_cast<std::size_t>(TKVRBeeper::kMaxTonesAtOnce));

    // Ended tones must give their places back. If the count of running tones were not lowered,
    // this one would be dropped as well.
    beeper_.AsyncBeepTone(880, 20); // the flood is over: the next tone sounds
    threads_.waitForAll();
    ASSERT_EQ(tones_.tones().size(), static_cast<std::size_t>(TKVRBeeper::kMaxTonesAtOnce) + 1);
    EXPECT_EQ(tones_.tones().back().frequencyHz, 880);
}

// BeepProc plays in the calling thread, so the tones can be read without waiting. Null stands for
// the default of 400 Hz for 50 ms.
TEST_F(KVRBeeperTest, BeepProcWithoutAToneSoundsTheDefault) {
    beeper_.BeepProc(nullptr);
    const TKVRBeeperTone tone{70, 20};
    beeper_.BeepProc(&tone);
    ASSERT_EQ(tones_.tones().size(), 2u);
    EXPECT_EQ(tones_.tones()[0].frequencyHz, 400);
    EXPECT_EQ(tones_.tones()[0].durationMs, 50);
    EXPECT_EQ(tones_.tones()[1].frequencyHz, 70);
    EXPECT_EQ(tones_.tones()[1].durationMs, 20);
}

// A system sound and a tone player that fail must not reach the caller.
struct ThrowingBeep final : platform::ISystemBeep {
    void beep() override { throw std::runtime_error("no sound system"); }
};
struct ThrowingTones final : platform::ITonePlayer {
    void playTone(int, int) override { throw std::runtime_error("no output"); }
};

// The system sound throws in the caller, where EXPECT_NO_THROW can see it. The tone throws on its
// own thread, where an escaping exception would end the whole program, so the final wait makes
// sure that those threads have run within this test.
TEST(KVRBeeperFailureTest, NeverRaises) {
    ThrowingBeep beep;
    ThrowingTones tones;
    platform::ThreadRegistry threads;
    TKVRBeeper beeper(beep, tones, threads);
    EXPECT_NO_THROW(beeper.AsyncBeep());
    EXPECT_NO_THROW(beeper.AsyncBeepTone(880, 20));
    EXPECT_NO_THROW(beeper.BeepProc(nullptr));
    threads.waitForAll();
}

} // namespace
} // namespace sorvane
