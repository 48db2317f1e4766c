// Playback through a PulseAudio server of the test's own that is killed (kill -9) while it plays or
// while it is paused, or stopped (SIGSTOP) while it plays: the player says so (while a stopped server
// still hangs), gives back the stream's sound server connection and thread, and a later Begin plays
// once the server is back. (PortAudio ended the stream of a killed server by itself, and starting it
// again for the stop that followed waited for good: the player went silent without a word and could
// never be closed. A stopped server's word waited behind the flush of the device, until the server
// went on.)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/EngineTestHost.h"

using namespace rma;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

int Entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A private server in a folder of the test's files; it ends by itself a while after the test
// stops using it, also when the test dies.
class PrivateServer {
 public:
  explicit PrivateServer(std::string dir) : dir_(std::move(dir)) {}
  ~PrivateServer() { Script("stop"); }
  bool Start() { return Script("start"); }
  void Signal(int signal) {
    std::ifstream pidFile(dir_ + "/server.pid");
    pid_t pid = 0;
    if (pidFile >> pid && pid > 0) ::kill(pid, signal);
    if (signal == SIGKILL) killed_ = pid;
  }
  // Starts the server again once the killed one has gone (until it is reaped, the script takes it
  // for a server that still runs).
  bool Restart() {
    const std::string proc = "/proc/" + std::to_string(killed_);
    for (int i = 0; i < 200 && killed_ && access(proc.c_str(), F_OK) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Start();
  }
  std::string socket() const { return "unix:" + dir_ + "/native"; }

 private:
  bool Script(const std::string& command) {
    const std::string line = "SORVANE_PULSE_EXIT_IDLE=30 bash '" PNEN_TEST_SOURCE_DIR "/../../../scripts/pulse-test-server.sh' " +
                             command + " '" + dir_ + "' >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }
  std::string dir_;
  pid_t killed_ = 0;
};

std::string Errors(const EngineFixture& fx) {
  std::string all;
  for (const auto& r : fx.recorder->reportsOf(Report::Error)) all += "[" + r.text + "]";
  return all;
}

std::uint32_t LastPosition(const EngineFixture& fx) {
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  return pos.empty() ? 0u : pos.back().a;
}

struct ServerCase {
  const char* name;
  bool paused;  // the fault while paused, then Begin
  bool stopped;  // SIGSTOP, else kill -9
  const char* error;
};

class ServerFaultPlayback : public ::testing::TestWithParam<ServerCase> {};

}  // namespace

TEST_P(ServerFaultPlayback, TellsTheFailureGivesTheDeviceBackAndPlaysOnceTheServerIsBack) {
  const ServerCase& c = GetParam();
  TestFiles files;
  PrivateServer server(files.dir() + "/server");
  if (!server.Start()) GTEST_SKIP() << "no PulseAudio server could be started";
  ::setenv("PULSE_SERVER", server.socket().c_str(), 1);
  const std::string wav = files.Make("tone.wav", "sine=f=440:d=60:r=44100", "-ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());

  auto owned = std::make_unique<EngineFixture>(RMAOutput::Device, nullptr, "pulse");
  // A player thread that hangs in the device would keep the engine's close waiting for good: a
  // failed case leaves the engine open instead.
  struct KeepOpenOnFailure {
    std::unique_ptr<EngineFixture>& fixture;
    ~KeepOpenOnFailure() {
      if (::testing::Test::HasFailure()) (void)fixture.release();
    }
  } keepOpen{owned};
  EngineFixture& fx = *owned;
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav));
  const int fdsBefore = Entries("/proc/self/fd");
  const int threadsBefore = Entries("/proc/self/task");

  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return LastPosition(fx) >= 500 || !Errors(fx).empty(); }, 15s));
  ASSERT_EQ(Errors(fx), "");
  if (c.paused) {
    ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
    ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Pause) > 0; }, 5s));
  }
  server.Signal(c.stopped ? SIGSTOP : SIGKILL);
  if (c.paused) {
    fx.queue.PumpFor(500ms);
    ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  }
  const bool told = fx.queue.PumpUntil([&] { return !Errors(fx).empty(); }, 20s);
  if (c.stopped) server.Signal(SIGCONT);
  ASSERT_TRUE(told) << "no word of the device's failure while the server is down";
  EXPECT_EQ(Errors(fx), std::string("[") + c.error + "]");
  EXPECT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 5s));

  // Once the server is back, the stream is given back and Begin plays again (from the start, as
  // after any end).
  if (!c.stopped) {
    ASSERT_TRUE(server.Restart());
  }
  EXPECT_TRUE(fx.queue.PumpUntil([&] { return Entries("/proc/self/fd") == fdsBefore; }, 10s))
      << "the stream's connection was given back";
  EXPECT_TRUE(fx.queue.PumpUntil([&] { return Entries("/proc/self/task") == threadsBefore; }, 10s))
      << "the stream's threads ended";
  fx.recorder->clear();
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  EXPECT_TRUE(fx.queue.PumpUntil([&] { return LastPosition(fx) >= 500 || !Errors(fx).empty(); }, 15s));
  EXPECT_EQ(Errors(fx), "");
  EXPECT_GE(LastPosition(fx), 500u) << "nothing played after the server came back";
  ASSERT_EQ(fx.Call([&] { return fx.player->Stop(); }), PNR_OK);
  fx.queue.PumpFor(200ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerFaultPlayback,
                         ::testing::Values(
                             ServerCase{"KilledWhilePlaying", false, false, "The audio playback device stopped."},
                             ServerCase{"KilledWhilePaused", true, false, "The audio playback device stopped."},
                             ServerCase{"StoppedWhilePlaying", false, true,
                                        "The audio playback device takes no more audio."}),
                         [](const auto& info) { return std::string(info.param.name); });
