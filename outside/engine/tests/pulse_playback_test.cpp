// ctest-labels: pulse
// Real-time playback through the PulseAudio test server: the engine plays on PortAudio's "pulse"
// device at the pace of the sound server, the hook buffers follow the signal, and the sound
// reaches the server's sink.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/EngineTestHost.h"

extern char** environ;

using namespace rma;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

int RunQuiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records the sound server's default monitor into a raw 16-bit mono file while it lives.
class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& path) {
    std::vector<std::string> args = {"parec", "--device=@DEFAULT_MONITOR@", "--format=s16le", "--rate=8000",
                                     "--channels=1", "--raw", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~MonitorRecording() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

int Peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int(s[i])));
  return peak;
}

}  // namespace

TEST(PulsePlayback, PlaysInRealTimeWithTheLevelsFollowingTheSignal) {
  // The build tree's test server (started by the ctest fixture "pulse"), unless one is named.
  const char* binaryDir = std::getenv("SORVANE_BINARY_DIR");
  if (!std::getenv("PULSE_SERVER") && binaryDir)
    ::setenv("PULSE_SERVER", (std::string("unix:") + binaryDir + "/pulse-test-server/native").c_str(), 1);
  if (RunQuiet({"pactl", "info"}) != 0) GTEST_SKIP() << "no PulseAudio server";
  TestFiles files;
  // One second of silence, then one second of a 1 kHz tone at half scale.
  const std::string wav = files.Make("step.wav", "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):s=44100:d=2",
                                     "-ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  EngineFixture fx(RMAOutput::Device, nullptr, "pulse");
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav)) << (fx.recorder->count(Report::Error) ? fx.recorder->reportsOf(Report::Error)[0].text : "");
  fx.recorder->clear();

  const std::string raw = files.dir() + "/monitor.raw";
  MonitorRecording monitor(raw);
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 15s))
      << (fx.recorder->count(Report::Error) ? fx.recorder->reportsOf(Report::Error)[0].text : "no stop");
  const auto took = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(300ms);
  monitor.Stop();

  EXPECT_EQ(fx.recorder->count(Report::Error), 0);
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);
  // Paced by the sound server: two seconds of audio take about two seconds.
  EXPECT_GE(took, 1800ms);
  EXPECT_LE(took, 6000ms);
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_GE(pos.size(), 10u);
  EXPECT_NEAR(pos.back().a, 2000.0, 150.0);

  // The hook's levels: silent buffers first, loud ones after one second.
  const auto hooks = fx.recorder->reportsOf(Report::HookBuffer);
  const auto samples = fx.recorder->hookSamples();
  ASSERT_EQ(hooks.size(), 20u);
  const std::size_t perBuffer = 4410 * 2;
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    const int peak = Peak(samples, i * perBuffer, (i + 1) * perBuffer);
    if (i < 10) {
      EXPECT_LT(peak, 50) << "buffer " << i;
    } else {
      EXPECT_GT(peak, 8000) << "buffer " << i;
      EXPECT_LT(peak, 16500) << "buffer " << i;
    }
  }

  // The tone reached the server's sink.
  const auto heard = TestFiles::Read(raw);
  std::vector<std::int16_t> monitorSamples(heard.size() / 2);
  std::memcpy(monitorSamples.data(), heard.data(), monitorSamples.size() * 2);
  if (monitorSamples.empty()) GTEST_SKIP() << "parec recorded nothing";
  EXPECT_GT(Peak(monitorSamples, 0, monitorSamples.size()), 8000);
}
