// ctest-labels: threads
// Playback on a device that takes longer than a second to start, as a sound server's device does
// on a loaded machine or while it wakes: the output opens, plays, restarts after a flush, and gives
// back every device and thread it opened. (Through a PortAudio callback stream the start gave up
// after a second with "Wait timed out", and each such Play left a device, a sound server
// connection and a thread open until the program ended.)
// This program stands in for ALSA's snd_pcm_open, snd_pcm_close and snd_pcm_start, which PortAudio
// calls: it counts the devices open and makes each start take 1.5 s.
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioOutput.h"
#include "support/EngineTestHost.h"

namespace {

std::atomic<int> gOpenPcms{0};
std::atomic<int> gSlowStarts{0};

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  static const auto real = Next<int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open");
  const int result = real(pcm, name, stream, mode);
  if (result == 0) ++gOpenPcms;
  return result;
}

extern "C" int snd_pcm_close(snd_pcm_t* pcm) {
  static const auto real = Next<int (*)(snd_pcm_t*)>("snd_pcm_close");
  --gOpenPcms;
  return real(pcm);
}

extern "C" int snd_pcm_start(snd_pcm_t* pcm) {
  static const auto real = Next<int (*)(snd_pcm_t*)>("snd_pcm_start");
  ++gSlowStarts;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return real(pcm);
}

using namespace rma::engine;
using enginetest::WaitFor;
using namespace std::chrono_literals;

namespace {

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The project's ALSA test device "sorvane_null" takes playback as fast as it is written.
class SlowDeviceStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { enginetest::UseTestAlsaDevices(); }
};

TEST_F(SlowDeviceStart, PlaysRestartsAndGivesBackWhatItOpened) {
  std::string error;
  auto out = MakeDeviceOutput("sorvane_null", error);
  ASSERT_TRUE(out) << error;
  const int pcmsBefore = gOpenPcms.load();
  const int threadsBefore = Threads();
  const int startsBefore = gSlowStarts.load();
  std::vector<std::int16_t> block(4410 * 2, 1000);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(out->Open(44100, 2, error)) << error;
    EXPECT_EQ(out->TakeFailure(), "");
    for (int flush = 0; flush < 2; ++flush) {
      SCOPED_TRACE(flush);
      if (flush == 1) out->Flush();  // seek, stop and replay start the device again
      ASSERT_TRUE(out->Write(block.data(), 4410));
      ASSERT_TRUE(out->Write(block.data(), 4410));
      out->SetRunning(true);
      EXPECT_TRUE(WaitFor([&] { return out->Drained(); }, 5s));
      EXPECT_EQ(out->FramesPlayed(), 8820u);
      EXPECT_EQ(out->TakeFailure(), "");
      out->SetRunning(false);
    }
    out->Close();
    EXPECT_EQ(gOpenPcms.load(), pcmsBefore) << "the device was left open";
    EXPECT_TRUE(WaitFor([&] { return Threads() == threadsBefore; }, 2s)) << "a thread was left running";
  }
  EXPECT_GE(gSlowStarts.load() - startsBefore, 4) << "the device was started through snd_pcm_start";
}

}  // namespace
