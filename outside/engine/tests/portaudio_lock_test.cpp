// ctest-labels: threads
// The recorders' captures and the engine's playback output share one PortAudio library in one
// process, so they must share one lock around its process-wide calls: capture streams (on the ALSA
// test file device) and playback streams (on the null device) opened and closed from two threads at
// once, the engine taking the host's lock that it was handed. ThreadSanitizer (the threads label)
// checks the two threads' use of that lock and of everything both sides touch.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioOutput.h"
#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/PortAudioSession.h"
#include "platform/tests/support/TestAudioDevices.h"

namespace {

using namespace sorvane::platform;
namespace devices = sorvane::platform::testing;
using namespace std::chrono_literals;

constexpr int kRounds = 40;

// The host's lock as the program hands it to the engine, counting how often the engine takes it.
struct CountedHostLock {
  std::atomic<int> taken{0};
  static void Lock(void* self) {
    PortAudioSession::lockForLibrary(nullptr);
    static_cast<CountedHostLock*>(self)->taken.fetch_add(1);
  }
  static void Unlock(void*) { PortAudioSession::unlockForLibrary(nullptr); }
  rma::engine::AudioLibraryLock handle() { return {&Lock, &Unlock, this}; }
};

TEST(PortAudioLock, CaptureAndPlaybackStreamsOpenAndCloseFromTwoThreadsAtOnceUnderTheHostsLock) {
  const std::string problem = devices::useTestAudioDevices();
  ASSERT_TRUE(problem.empty()) << problem;
  auto inputs = std::make_shared<PortAudioInputDevices>();
  const int input = inputs->findByName(devices::kFileCaptureDevice);
  if (input < 0) GTEST_SKIP() << "the test capture device is not listed";

  CountedHostLock hostLock;
  std::atomic<int> captured{0};
  std::atomic<int> played{0};
  std::thread recorder([&] {
    for (int round = 0; round < kRounds; ++round) {
      PortAudioCapture capture(inputs);
      AudioCaptureFormat format;
      format.device = input;
      format.sampleRate = 44100;
      format.channels = 2;
      format.bufferBytes = 4410 * 4;
      format.bufferCount = 4;
      if (!capture.open(format) || !capture.start()) continue;
      CapturedBuffer buffer;
      if (capture.waitBuffer(buffer, 2s) == CaptureWait::Buffer) ++captured;
      capture.close();
    }
  });
  std::thread player([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::string error;
      auto output = rma::engine::MakeDeviceOutput(devices::kNullPlaybackDevice, error, hostLock.handle());
      if (!output || !output->Open(44100, 2, error)) continue;
      std::vector<std::int16_t> block(441 * 2, 100);
      if (output->Write(block.data(), 441)) ++played;
      output->Close();
    }
  });
  recorder.join();
  player.join();
  EXPECT_EQ(captured.load(), kRounds);
  EXPECT_EQ(played.load(), kRounds);
  // Initialise, the device search, open, close and terminate of every round.
  EXPECT_GE(hostLock.taken.load(), 5 * kRounds) << "the engine's output took its own lock";
}

}  // namespace
