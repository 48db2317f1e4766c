// The PortAudio output on the project's ALSA test device "sorvane_null", which takes playback as
// fast as it is written: the ring, the audio callback, pause, flush and the drained end, directly
// and through the engine.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "AudioOutput.h"
#include "support/EngineTestHost.h"

using namespace rma;
using namespace rma::engine;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNullDevice = "sorvane_null";

class TestDevices : public ::testing::Environment {
 public:
  void SetUp() override { UseTestAlsaDevices(); }
};
// Registered during static initialisation, so SetUp runs before the first test opens a device.
// GoogleTest owns the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestDevices);

// EXPECT_TRUE records a failure but lets the function go on, so the result can be null and callers
// must assert it before use.
std::unique_ptr<AudioOutput> NullDevice() {
  std::string error;
  auto out = MakeDeviceOutput(kNullDevice, error);
  EXPECT_TRUE(out) << error;
  return out;
}

}  // namespace

TEST(DeviceOutput, PlaysWhatIsWrittenHoldsWhilePausedAndDrains) {
  auto out = NullDevice();
  ASSERT_TRUE(out);
  std::string error;
  ASSERT_TRUE(out->Open(44100, 2, error)) << error;
  EXPECT_TRUE(out->Paced());
  // Write counts frames, the vector samples: 4410 frames of two channels are 8820 samples, 100 ms
  // at 44100 Hz.
  std::vector<std::int16_t> block(4410 * 2, 1000);
  ASSERT_TRUE(out->Write(block.data(), 4410));
  ASSERT_TRUE(out->Write(block.data(), 4410));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(out->FramesPlayed(), 0u) << "held until running";
  out->SetRunning(true);
  ASSERT_TRUE(WaitFor([&] { return out->Drained(); }, 5s));
  EXPECT_EQ(out->FramesPlayed(), 8820u);
  EXPECT_EQ(out->FramesWritten(), 8820u);

  // Paused: what is queued stays queued.
  out->SetRunning(false);
  ASSERT_TRUE(out->Write(block.data(), 4410));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(out->Drained());
  EXPECT_EQ(out->FramesPlayed(), 8820u);
  out->SetRunning(true);
  ASSERT_TRUE(WaitFor([&] { return out->Drained(); }, 5s));
  // The counters carry on across a pause: 8820 + 4410 = 13230.
  EXPECT_EQ(out->FramesPlayed(), 13230u);

  // Flush starts the counters again; the ring refuses more than it holds.
  out->Flush();
  EXPECT_EQ(out->FramesPlayed(), 0u);
  EXPECT_EQ(out->FramesWritten(), 0u);
  // Stopped first, so that no audio leaves the ring while the loop fills it and the accepted
  // blocks measure its capacity.
  out->SetRunning(false);
  int accepted = 0;
  while (out->Write(block.data(), 4410) && accepted < 100) ++accepted;
  // Half a second is 22050 frames, or five blocks of 4410; the bounds allow one block either way.
  EXPECT_GE(accepted, 4);
  EXPECT_LE(accepted, 6) << "the ring holds about half a second";
  // The refused Write above means a full ring and must not show up as a device failure.
  EXPECT_TRUE(out->TakeFailure().empty());
  out->Close();
}

TEST(DeviceOutput, EnginePlaysSeeksAndEndsOnTheDevice) {
  TestFiles files;
  const std::string wav = files.Make("tone.wav", "sine=f=440:d=3:r=22050", "-ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  EngineFixture fx(RMAOutput::Device, nullptr, kNullDevice);
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav));
  ASSERT_EQ(fx.Call([&] { return fx.player->Seek(1000); }), PNR_OK);
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 15s));
  // Keeps pumping so that a second stop report would be counted.
  fx.queue.PumpFor(100ms);
  EXPECT_EQ(fx.recorder->count(Report::Error), 0)
      << (fx.recorder->count(Report::Error) ? fx.recorder->reportsOf(Report::Error)[0].text : "");
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_GE(pos.size(), 2u);
  // Skips the first report, which the open gives at position 0, before the seek.
  for (std::size_t i = 1; i < pos.size(); ++i) EXPECT_GE(pos[i].a, 1000u);
  EXPECT_NEAR(pos.back().a, 3000.0, 60.0);
  // The seek leaves 2000 of 3000 ms, which makes 20 hook buffers of 100 ms.
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 20);
  for (auto& r : fx.recorder->reports()) EXPECT_TRUE(r.onMainThread);
}
