// ctest-labels: pulse
// Real-time playback through the PulseAudio test server: the engine plays on PortAudio's "pulse"
// device at the pace of the sound server, the hook buffers follow the signal, and the sound
// reaches the server's sink.
#include <fcntl.h>
#include <unistd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// The samples a MonitorRecording wrote.
std::vector<std::int16_t> MonitorSamples(const std::string& path) {
  const auto heard = TestFiles::Read(path);
  std::vector<std::int16_t> samples(heard.size() / 2);
  std::memcpy(samples.data(), heard.data(), samples.size() * 2);
  return samples;
}

std::string FirstError(const EngineFixture& fx) {
  const auto errors = fx.recorder->reportsOf(Report::Error);
  return errors.empty() ? std::string() : errors[0].text;
}

class PulsePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build tree's test server (started by the ctest fixture "pulse"), unless one is named.
    const char* binaryDir = std::getenv("SORVANE_BINARY_DIR");
    if (!std::getenv("PULSE_SERVER") && binaryDir)
      ::setenv("PULSE_SERVER", (std::string("unix:") + binaryDir + "/pulse-test-server/native").c_str(), 1);
    if (RunQuiet({"pactl", "info"}) != 0) GTEST_SKIP() << "no PulseAudio server";
  }

  // The engine on the server's device with the file open and its reports cleared; null after a
  // failure.
  EngineFixture* OpenOnTheServer(const std::string& wav) {
    if (wav.empty()) return nullptr;
    fx_ = std::make_unique<EngineFixture>(RMAOutput::Device, nullptr, "pulse");
    if (!fx_->ok() || !fx_->Open(wav)) {
      ADD_FAILURE() << (fx_->ok() ? FirstError(*fx_) : fx_->setupError);
      return nullptr;
    }
    fx_->recorder->clear();
    return fx_.get();
  }

 private:
  std::unique_ptr<EngineFixture> fx_;
};

}  // namespace

TEST_F(PulsePlayback, PlaysInRealTimeWithTheLevelsFollowingTheSignal) {
  TestFiles files;
  // One second of silence, then one second of a 1 kHz tone at half scale.
  EngineFixture* opened = OpenOnTheServer(files.Make(
      "step.wav", "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):s=44100:d=2", "-ac 2 -c:a pcm_s16le"));
  ASSERT_TRUE(opened);
  EngineFixture& fx = *opened;

  const std::string raw = files.dir() + "/monitor.raw";
  MonitorRecording monitor(raw);
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 15s)) << FirstError(fx);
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
  const std::vector<std::int16_t> monitorSamples = MonitorSamples(raw);
  if (monitorSamples.empty()) GTEST_SKIP() << "parec recorded nothing";
  EXPECT_GT(Peak(monitorSamples, 0, monitorSamples.size()), 8000);
  // Whole: one second of tone without a gap (10 ms windows at the monitor's 8 kHz).
  constexpr std::size_t kWindow = 80;
  std::size_t first = 0, last = 0, quiet = 0;
  bool loud = false;
  for (std::size_t from = 0; from + kWindow <= monitorSamples.size(); from += kWindow) {
    if (Peak(monitorSamples, from, from + kWindow) < 2000) continue;
    if (!loud) first = from;
    loud = true;
    last = from;
  }
  ASSERT_TRUE(loud);
  for (std::size_t from = first; from <= last; from += kWindow)
    if (Peak(monitorSamples, from, from + kWindow) < 2000) ++quiet;
  EXPECT_EQ(quiet, 0u) << "the tone had gaps";
  EXPECT_NEAR((last + kWindow - first) / 8.0, 1000.0, 60.0) << "ms of tone";
}

namespace {

// The tone's frequency in each window of a mono recording, from its zero crossings (0 in silence).
std::vector<double> FrequencyTrack(const std::vector<std::int16_t>& s, int rate, std::size_t window) {
  std::vector<double> track;
  for (std::size_t from = 0; from + window <= s.size(); from += window) {
    if (Peak(s, from, from + window) < 2000) {
      track.push_back(0);
      continue;
    }
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + window; ++i)
      if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    track.push_back(crossings / 2.0 * rate / static_cast<double>(window));
  }
  return track;
}

}  // namespace

TEST_F(PulsePlayback, ResumesWhereItPausedAfterATenSecondPause) {
  TestFiles files;
  // A rising tone marks every moment of the file by its pitch: 300 Hz at the start, 100 Hz more each
  // second.
  EngineFixture* opened =
      OpenOnTheServer(files.Make("sweep.wav", "aevalsrc=0.5*sin(2*PI*(300*t+50*t*t)):s=44100:d=12", "-ac 2 -c:a pcm_s16le"));
  ASSERT_TRUE(opened);
  EngineFixture& fx = *opened;
  auto errors = [&] { return FirstError(fx); };

  constexpr int kRate = 8000;
  const std::string raw = files.dir() + "/monitor.raw";
  MonitorRecording monitor(raw);
  std::this_thread::sleep_for(300ms);
  auto lastPosition = [&] {
    const auto pos = fx.recorder->reportsOf(Report::PosLength);
    return pos.empty() ? 0u : pos.back().a;
  };
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return lastPosition() >= 2000; }, 15s)) << errors();
  ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
  fx.queue.PumpFor(10s);
  const std::uint32_t pausedAt = lastPosition();
  const std::size_t reportsBefore = fx.recorder->reportsOf(Report::PosLength).size();
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return lastPosition() >= pausedAt + 2000 || !errors().empty(); }, 15s));
  ASSERT_EQ(errors(), "") << "the pause was taken for a device that stopped";
  ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
  fx.queue.PumpFor(500ms);
  monitor.Stop();

  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_GT(pos.size(), reportsBefore);
  EXPECT_GE(pos[reportsBefore].a, pausedAt) << "the position went on from the pause";
  EXPECT_LE(pos[reportsBefore].a, pausedAt + 500);

  // What the sink heard: the tone, ten seconds of silence, then the tone again at the pitch it had
  // when it paused, not from the file's start.
  const std::vector<std::int16_t> samples = MonitorSamples(raw);
  if (samples.empty()) GTEST_SKIP() << "parec recorded nothing";
  constexpr std::size_t kWindow = kRate / 20;  // 50 ms
  const std::vector<double> track = FrequencyTrack(samples, kRate, kWindow);
  std::size_t lastBefore = 0, firstAfter = 0, silentRun = 0, longestSilence = 0;
  bool inSecond = false;
  for (std::size_t i = 0; i < track.size(); ++i) {
    if (track[i] == 0) {
      ++silentRun;
      continue;
    }
    if (lastBefore != 0 && silentRun * kWindow > 8 * kRate && !inSecond) {
      inSecond = true;
      firstAfter = i;
      longestSilence = silentRun;
    }
    if (!inSecond) lastBefore = i;
    silentRun = 0;
  }
  ASSERT_TRUE(inSecond) << "no sound after the pause";
  EXPECT_GE(longestSilence * kWindow, 9u * kRate);
  // Inside the sound, off its ragged edges.
  const double before = track[lastBefore - 2];
  const double after = track[firstAfter + 2];
  EXPECT_GT(before, 450) << "the tone of 2 s or more into the file";
  EXPECT_NEAR(after, before, 60) << "the sound after the pause goes on from where it paused";
}

// The whole program held three times for 600 ms while it plays (a loaded or swapping machine): the
// device runs dry meanwhile. Playback goes on each time, without a word of a failure, to the end.
TEST_F(PulsePlayback, GoesOnToTheEndAfterTheProgramWasHeld) {
  TestFiles files;
  EngineFixture* opened = OpenOnTheServer(files.Make("tone.wav", "sine=f=440:d=5:r=44100", "-ac 2 -c:a pcm_s16le"));
  ASSERT_TRUE(opened);
  EngineFixture& fx = *opened;
  auto lastPosition = [&] {
    const auto pos = fx.recorder->reportsOf(Report::PosLength);
    return pos.empty() ? 0u : pos.back().a;
  };
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return lastPosition() >= 1000 || !FirstError(fx).empty(); }, 15s))
      << FirstError(fx);
  for (int hold = 0; hold < 3; ++hold) {
    // A child stops this process and lets it go on 600 ms later.
    const pid_t self = ::getpid();
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::kill(self, SIGSTOP);
      ::usleep(600000);
      ::kill(self, SIGCONT);
      ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    int status = 0;
    while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
    }
    fx.queue.PumpFor(300ms);
  }
  EXPECT_TRUE(
      fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0 || !FirstError(fx).empty(); }, 20s));
  EXPECT_EQ(FirstError(fx), "");
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1) << "playback did not reach the end; at " << lastPosition() << " ms";
  EXPECT_NEAR(lastPosition(), 5000.0, 150.0);
}
