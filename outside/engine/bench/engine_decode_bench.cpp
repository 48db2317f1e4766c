// Decoding a one-hour Log recording through the engine (null output, unclocked, one audio hook
// like the player's, reports pumped on this thread) against `ffmpeg -i file -f null -`, the two
// alternating. Each run's decode is checked: the engine's hook must see every sample of the hour,
// ffmpeg must report the hour decoded. The median and minimum of each side are reported.
//
// The recording is our own: 44.1 kHz stereo AC-3 at 64 kbit/s (two tones and a little noise,
// different on each side) written by the encoder library's AC-3 encoder and RealMedia writer, made
// once and kept beside this program in data/. SIDEBYSIDE_ROUNDS sets the rounds (at least five).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/SideBySide.h"
#include "tests/support/EngineTestHost.h"
#include "tests/support/LogRecordingFile.h"


using namespace rma;

namespace {

std::string g_file;

std::string MakeRecording(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/hour-44100-stereo-64k.rm";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 1000000) return path;
  std::fprintf(stderr, "making a one-hour recording in %s ...\n", path.c_str());
  const std::string partial = path + ".part";
  std::filesystem::remove(partial);
  std::uint32_t noise = 12345;
  const auto sample = [&](std::uint64_t frame, std::uint32_t channel, std::uint32_t rate) {
    noise = noise * 1664525u + 1013904223u;
    const double t = double(frame) / rate;
    return static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * (220 + 110 * channel) * t) +
                                     2500 * std::sin(2 * M_PI * 3150 * t) + double(std::int32_t(noise) >> 21));
  };
  if (enginetest::WriteLogFile(partial, 3600, 44100, 2, 64000, sample).empty()) return {};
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

struct EngineRun {
  std::uint64_t hookBytes = 0;
  ULONG32 position = 0;
  bool ok = false;
};

EngineRun DecodeThroughEngine(enginetest::EngineLibrary& lib) {
  EngineRun result;
  WaitingQueue queue;
  RMAEngineHost host{sizeof(RMAEngineHost), kEngineHostVersion, &queue, &WaitingQueue::Post, RMAOutput::NullUnclocked,
                     nullptr, nullptr, nullptr, RMALogLevel::Off, nullptr, nullptr, nullptr};
  IRMAClientEngine* engine = nullptr;
  IRmaPlayer* player = nullptr;
  if (PN_FAILED(lib.create(&engine, &host)) || PN_FAILED(engine->CreatePlayer(&player))) return result;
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
  result = {counting.bytes, counting.position, true};
  audio->Release();
  engine->ClosePlayer(player);
  player->Release();
  lib.close(engine);
  return result;
}

// ffmpeg's decode to the null muxer; the time of audio it decoded (s), -1 when it failed.
double DecodeWithFfmpeg() {
  const std::string command = "ffmpeg -nostdin -v error -nostats -i '" + g_file + "' -f null - -progress pipe:1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char line[256];
  double seconds = -1;
  while (std::fgets(line, sizeof line, p))
    if (std::strncmp(line, "out_time_us=", 12) == 0) seconds = std::atof(line + 12) / 1e6;
  return ::pclose(p) == 0 ? seconds : -1;
}

}  // namespace

int main(int, char** argv) {
  const std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  g_file = MakeRecording((dir.empty() ? std::string(".") : dir) + "/data");
  if (g_file.empty()) {
    std::fprintf(stderr, "the recording could not be made\n");
    return 1;
  }
  enginetest::EngineLibrary lib;
  if (!lib.ok()) {
    std::fprintf(stderr, "%s\n", lib.error.c_str());
    return 1;
  }
  constexpr double kHourBytes = 3600.0 * 44100 * 4;
  EngineRun engineRun;
  double ffmpegSeconds = -1;
  sidebyside::Side ffmpeg{"ffmpeg -i file -f null -", nullptr, [&] { ffmpegSeconds = DecodeWithFfmpeg(); },
                          [&] {
                            return ffmpegSeconds >= 3599.9 ? std::string()
                                                           : "ffmpeg decoded " + std::to_string(ffmpegSeconds) + " s";
                          },
                          nullptr};
  sidebyside::Side engine{"engine, unclocked null output, one hook", nullptr,
                          [&] { engineRun = DecodeThroughEngine(lib); },
                          [&] {
                            if (!engineRun.ok) return std::string("the engine failed");
                            if (engineRun.hookBytes < kHourBytes || engineRun.position < 3599000)
                              return "the hook saw " + std::to_string(engineRun.hookBytes) + " bytes, position " +
                                     std::to_string(engineRun.position) + " ms";
                            return std::string();
                          },
                          nullptr};
  const auto result = sidebyside::Compare(ffmpeg, engine, sidebyside::Rounds());
  sidebyside::Print("Decoding one hour of 44.1 kHz stereo AC-3 (64 kbit/s) RealMedia written by our encoder", ffmpeg,
                    engine, result, "ffmpeg time / engine time; at least 0.83 wanted (engine at most 1.2x)");
  return 0;
}
