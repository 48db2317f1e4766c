// The wall-clocked null output on a fake clock: audio leaves at the sample rate while running,
// holds while paused, an underrun is not made up later, and the buffer refuses what does not fit.
#include <gtest/gtest.h>

#include "AudioOutput.h"

using namespace rma::engine;
using namespace std::chrono_literals;

namespace {

// Time that moves only when a test adds to now, so frame counts can be checked exactly and without
// sleeping. The function from fn() keeps a pointer to this object, so the clock must stay in place
// and outlive the output; each test declares it first.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  SteadyNow fn() {
    return [this] { return now; };
  }
};

}  // namespace

TEST(ClockedNullOutput, PlaysAtTheSampleRateOnlyWhileRunning) {
  FakeClock clock;
  auto out = MakeClockedNullOutput(clock.fn(), 500);
  std::string error;
  ASSERT_TRUE(out->Open(8000, 1, error));
  std::vector<std::int16_t> block(800);
  ASSERT_TRUE(out->Write(block.data(), 800));
  ASSERT_TRUE(out->Write(block.data(), 800));
  clock.now += 50ms;
  EXPECT_EQ(out->FramesPlayed(), 0u) << "not started";
  out->SetRunning(true);
  clock.now += 50ms;
  EXPECT_EQ(out->FramesPlayed(), 400u);
  clock.now += 37ms;
  // 87 ms of running at 8 frames a millisecond; the 50 ms before the start count for nothing.
  EXPECT_EQ(out->FramesPlayed(), 696u);
  out->SetRunning(false);
  clock.now += 1s;
  EXPECT_EQ(out->FramesPlayed(), 696u) << "paused";
  EXPECT_FALSE(out->Drained());
  out->SetRunning(true);
  clock.now += 113ms;
  // 113 ms add 904 frames to the 696, exactly the 1600 written.
  EXPECT_EQ(out->FramesPlayed(), 1600u) << "all of it, and no more than was written";
  EXPECT_TRUE(out->Drained());
}

TEST(ClockedNullOutput, UnderrunIsNotMadeUpLater) {
  FakeClock clock;
  auto out = MakeClockedNullOutput(clock.fn(), 500);
  std::string error;
  ASSERT_TRUE(out->Open(1000, 2, error));
  std::vector<std::int16_t> block(200);
  out->SetRunning(true);
  ASSERT_TRUE(out->Write(block.data(), 100));
  clock.now += 300ms;  // 200 ms with nothing to play
  EXPECT_EQ(out->FramesPlayed(), 100u);
  ASSERT_TRUE(out->Write(block.data(), 100));
  clock.now += 50ms;
  // Had the 200 ms of silence been credited, all 200 frames would count as played here.
  EXPECT_EQ(out->FramesPlayed(), 150u);
}

TEST(ClockedNullOutput, RefusesWhatDoesNotFitAndFlushStartsAgain) {
  FakeClock clock;
  auto out = MakeClockedNullOutput(clock.fn(), 200);
  std::string error;
  ASSERT_TRUE(out->Open(1000, 1, error));
  std::vector<std::int16_t> block(150);
  ASSERT_TRUE(out->Write(block.data(), 150));
  EXPECT_FALSE(out->Write(block.data(), 100)) << "250 ms in a 200 ms buffer";
  out->SetRunning(true);
  clock.now += 60ms;
  // 60 ms have played, so 90 frames remain and 100 more make 190 of 200. Nothing asks for
  // FramesPlayed in between: Write itself must take the elapsed time into account.
  EXPECT_TRUE(out->Write(block.data(), 100));
  // 150 + 100: the refused block is not counted.
  EXPECT_EQ(out->FramesWritten(), 250u);
  out->Flush();
  EXPECT_EQ(out->FramesPlayed(), 0u);
  EXPECT_EQ(out->FramesWritten(), 0u);
  clock.now += 1s;
  // Still running after the flush, but with nothing queued no time turns into frames.
  EXPECT_EQ(out->FramesPlayed(), 0u);
}

TEST(UnclockedNullOutput, TakesEverythingAtOnce) {
  auto out = MakeUnclockedNullOutput();
  std::string error;
  ASSERT_TRUE(out->Open(44100, 2, error));
  std::vector<std::int16_t> block(2 * 44100);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(out->Write(block.data(), 44100));
  // Needs neither SetRunning nor a clock: 100 seconds of audio count as played once written.
  EXPECT_EQ(out->FramesPlayed(), 100u * 44100u);
  EXPECT_TRUE(out->Drained());
  EXPECT_FALSE(out->Paced());
}
