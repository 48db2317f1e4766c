// Decoding a one-hour RealMedia recording through the engine (null output, unclocked, one audio
// hook like the player's, reports pumped on this thread) against `ffmpeg -i file -f null -`, in one
// run. Prints the ratio of the two wall-clock times at the end.
//
// The recording (AC-3 at 64 kbit/s, 44.1 kHz stereo, as the Log recorder writes) is made with
// ffmpeg once and kept beside this program in data/.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/EngineTestHost.h"

extern char** environ;

using namespace rma;

namespace {

std::string g_file;

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeRecording(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/hour.rm";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 1000000) return path;
  std::fprintf(stderr, "making a one-hour recording in %s ...\n", path.c_str());
  const std::string partial = path + ".part.rm";
  if (!Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=f=440:r=44100:d=3600,aformat=channel_layouts=stereo", "-f", "lavfi", "-i",
            "anoisesrc=r=44100:a=0.05:d=3600", "-filter_complex", "amix=inputs=2:duration=first", "-c:a", "ac3",
            "-b:a", "64k", partial}))
    return {};
  std::filesystem::rename(partial, path);
  return path;
}

// The host's queue, pumped by the benchmark thread; waits on a condition instead of polling.
class WaitingQueue {
 public:
  static void Post(void* context, IRMAPostedCall* call) {
    auto* q = static_cast<WaitingQueue*>(context);
    {
      std::lock_guard lock(q->mutex_);
      q->calls_.push_back(call);
    }
    q->ready_.notify_one();
  }
  void PumpUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::deque<IRMAPostedCall*> now;
      {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !calls_.empty(); });
        now.swap(calls_);
      }
      for (auto* c : now) c->Invoke();
    }
  }
  ~WaitingQueue() {
    for (auto* c : calls_) c->Discard();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<IRMAPostedCall*> calls_;
};

// Sink, hook and response in one, counting what arrives.
class CountingHost : public IRMAClientAdviseSink, public IRMAAudioHook, public IRMAAudioStreamInfoResponse {
 public:
  explicit CountingHost(IRMAAudioPlayer* audio) : audio_(audio) {}
  PN_RESULT QueryInterface(const RMAGUID&, void** o) override {
    *o = nullptr;
    return PNR_NOINTERFACE;
  }
  ULONG32 AddRef() override { return 2; }
  ULONG32 Release() override { return 1; }
  PN_RESULT OnPosLength(ULONG32 p, ULONG32) override {
    position = p;
    ++positions;
    return PNR_OK;
  }
  PN_RESULT OnPresentationOpened() override { return PNR_OK; }
  PN_RESULT OnPresentationClosed() override { return PNR_OK; }
  PN_RESULT OnStatisticsChanged() override { return PNR_OK; }
  PN_RESULT OnPreSeek(ULONG32, ULONG32) override { return PNR_OK; }
  PN_RESULT OnPostSeek(ULONG32, ULONG32) override { return PNR_OK; }
  PN_RESULT OnStop() override {
    stopped = true;
    return PNR_OK;
  }
  PN_RESULT OnPause(ULONG32) override { return PNR_OK; }
  PN_RESULT OnBegin(ULONG32) override { return PNR_OK; }
  PN_RESULT OnBuffering(ULONG32, UINT16) override { return PNR_OK; }
  PN_RESULT OnContacting(const char*) override { return PNR_OK; }
  PN_RESULT OnInit(RMAAudioFormat*) override { return PNR_OK; }
  PN_RESULT OnBuffer(RMAAudioData* in, RMAAudioData*) override {
    bytes += in->pData->GetSize();
    return PNR_OK;
  }
  PN_RESULT OnStream(IRMAStream*) override {
    audio_->AddPostMixHook(this, 0, 0);
    streamed = true;
    return PNR_OK;
  }

  IRMAAudioPlayer* audio_;
  bool streamed = false;
  bool stopped = false;
  ULONG32 position = 0;
  std::uint64_t positions = 0;
  std::uint64_t bytes = 0;
};

void BM_EngineDecodeHour(benchmark::State& state) {
  enginetest::EngineLibrary lib;
  if (!lib.ok()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  for (auto _ : state) {
    WaitingQueue queue;
    RMAEngineHost host{sizeof(RMAEngineHost), kEngineHostVersion, &queue, &WaitingQueue::Post, RMAOutput::NullUnclocked,
                       nullptr, nullptr, nullptr, RMALogLevel::Off};
    IRMAClientEngine* engine = nullptr;
    IRmaPlayer* player = nullptr;
    if (PN_FAILED(lib.create(&engine, &host)) || PN_FAILED(engine->CreatePlayer(&player))) {
      state.SkipWithError("engine");
      return;
    }
    void* ap = nullptr;
    player->QueryInterface(IID_IRMAAudioPlayer, &ap);
    auto* audio = static_cast<IRMAAudioPlayer*>(ap);
    CountingHost counting(audio);
    player->AddAdviseSink(&counting);
    audio->AddStreamInfoResponse(&counting);
    const std::string url = "file:" + g_file;
    player->OpenURL(url.c_str());
    queue.PumpUntil([&] { return counting.streamed; });
    player->Begin();
    queue.PumpUntil([&] { return counting.stopped; });
    state.counters["audio_s"] = counting.position / 1000.0;
    state.counters["hook_MB"] = counting.bytes / 1e6;
    audio->Release();
    engine->ClosePlayer(player);
    player->Release();
    lib.close(engine);
  }
}

void BM_FfmpegNullHour(benchmark::State& state) {
  for (auto _ : state) {
    if (!Run({"ffmpeg", "-nostdin", "-v", "error", "-i", g_file, "-f", "null", "-"})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

BENCHMARK(BM_EngineDecodeHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegNullHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  g_file = MakeRecording((dir.empty() ? std::string(".") : dir) + "/data");
  if (g_file.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the recording\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double engine = 0, ffmpeg = 0;
  for (auto& [name, t] : reporter.seconds) {
    if (name.find("BM_EngineDecodeHour") == 0) engine = t;
    if (name.find("BM_FfmpegNullHour") == 0) ffmpeg = t;
  }
  if (engine > 0 && ffmpeg > 0) std::printf("engine / ffmpeg time ratio: %.3f (target at most 1.2)\n", engine / ffmpeg);
  benchmark::Shutdown();
  return 0;
}
