// A small fake host for engine tests: the library loaded with dlopen, a posted-call queue that the
// test pumps on its own "main thread", and a recorder that implements every callback interface and
// notes each report with the thread it arrived on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RealPlayerEngine.h"

namespace enginetest {

// Points ALSA at the project's test devices ("sorvane_null", which takes playback as fast as it is
// written, and the rest) before the process's first PortAudio use; no JACK server is started.
void UseTestAlsaDevices();

// Looks every 2 ms until done holds; false after the limit.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The engine library as the player loads it.
class EngineLibrary {
 public:
  EngineLibrary();
  ~EngineLibrary();
  bool ok() const { return create != nullptr && close != nullptr; }
  std::string error;
  rma::FPRMACreateEngine create = nullptr;
  rma::FPRMACloseEngine close = nullptr;

 private:
  void* handle_ = nullptr;
};

// The host's main-thread queue. Post may be called from any thread; Pump runs the calls on the
// thread that calls it.
class PostQueue {
 public:
  PostQueue();
  ~PostQueue();  // discards what is left
  static void PostThunk(void* context, rma::IRMAPostedCall* call);

  // Runs the calls queued now (not those they post); returns how many ran.
  int PumpOnce();
  // Pumps every 2 ms until done() or the timeout; true when done() became true.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Pumps for a while regardless.
  void PumpFor(std::chrono::milliseconds time);
  std::size_t Queued() const;
  // Calls posted since the queue was made.
  int Posted() const { return posted_.load(); }
  std::thread::id mainThread() const { return main_; }
  int postsFromMainThreadInsideCall() const { return postedInsideCall_.load(); }

  // Set while the test is inside an engine operation: a call run then would break the rule that
  // reports are never delivered inside the call that caused them.
  std::atomic<bool> insideEngineCall{false};
  std::atomic<int> ranInsideCall{0};

 private:
  mutable std::mutex mutex_;
  std::deque<rma::IRMAPostedCall*> calls_;
  std::thread::id main_;
  std::atomic<int> postedInsideCall_{0};
  std::atomic<int> posted_{0};
};

struct Report {
  enum Kind {
    PosLength, Opened, Closed, Statistics, PreSeek, PostSeek, Stop, Pause, Begin, Buffering, Contacting,
    HookInit, HookBuffer, StreamInfo, Error
  };
  Report(Kind k, std::uint32_t first = 0, std::uint32_t second = 0, std::string message = {})
      : kind(k), a(first), b(second), text(std::move(message)) {}
  Kind kind;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::string text;
  bool onMainThread = true;
};

const char* KindName(Report::Kind k);

// Implements the advise sink, the audio hook, the stream-information response and the error sink;
// one object can be registered as all four. Reference counted like a host object.
class Recorder : public rma::IRMAClientAdviseSink,
                 public rma::IRMAAudioHook,
                 public rma::IRMAAudioStreamInfoResponse,
                 public rma::IRMAErrorSink {
 public:
  explicit Recorder(PostQueue& queue) : queue_(queue) {}
  virtual ~Recorder() = default;

  rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
  rma::ULONG32 AddRef() override { return ++refs_; }
  rma::ULONG32 Release() override {
    const rma::ULONG32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  rma::PN_RESULT OnPosLength(rma::ULONG32 position, rma::ULONG32 length) override;
  rma::PN_RESULT OnPresentationOpened() override;
  rma::PN_RESULT OnPresentationClosed() override;
  rma::PN_RESULT OnStatisticsChanged() override;
  rma::PN_RESULT OnPreSeek(rma::ULONG32 oldTime, rma::ULONG32 newTime) override;
  rma::PN_RESULT OnPostSeek(rma::ULONG32 oldTime, rma::ULONG32 newTime) override;
  rma::PN_RESULT OnStop() override;
  rma::PN_RESULT OnPause(rma::ULONG32 time) override;
  rma::PN_RESULT OnBegin(rma::ULONG32 time) override;
  rma::PN_RESULT OnBuffering(rma::ULONG32 flags, rma::UINT16 percent) override;
  rma::PN_RESULT OnContacting(const char* host) override;
  rma::PN_RESULT OnInit(rma::RMAAudioFormat* format) override;
  rma::PN_RESULT OnBuffer(rma::RMAAudioData* in, rma::RMAAudioData* out) override;
  rma::PN_RESULT OnStream(rma::IRMAStream* stream) override;
  rma::PN_RESULT ErrorOccurred(rma::PN_RESULT code, const char* message) override;

  std::vector<Report> reports() const;
  std::vector<Report> reportsOf(Report::Kind kind) const;
  int count(Report::Kind kind) const;
  void clear();
  // Samples of every hook buffer, in order.
  std::vector<std::int16_t> hookSamples() const;
  rma::RMAAudioFormat lastFormat() const;

  // Called inside OnStream with the stream (the player's stream-information handler).
  std::function<void(rma::IRMAStream*)> onStream;
  // Called inside OnPosLength.
  std::function<void(rma::ULONG32, rma::ULONG32)> onPosition;
  // Called inside OnBuffer with the buffer's time.
  std::function<void(rma::ULONG32)> onBuffer;

 private:
  void Add(Report r);

  PostQueue& queue_;
  std::atomic<rma::ULONG32> refs_{1};
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::vector<std::int16_t> samples_;
  rma::RMAAudioFormat format_{};
};

// The engine's log lines as a host receives them (on engine threads).
class EngineLogLines {
 public:
  static void Thunk(void* self, rma::RMALogLevel level, const char* line) {
    auto* lines = static_cast<EngineLogLines*>(self);
    std::lock_guard lock(lines->mutex_);
    lines->lines_.emplace_back(level, line);
  }
  std::vector<std::pair<rma::RMALogLevel, std::string>> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<rma::RMALogLevel, std::string>> lines_;
};

// One engine with one player, driven like the player component drives it; its log takes the
// engine's lines up to logLevel.
class EngineFixture {
 public:
  explicit EngineFixture(rma::RMAOutput output = rma::RMAOutput::NullClocked, PostQueue* queue = nullptr,
                         const char* deviceName = nullptr, rma::RMALogLevel logLevel = rma::RMALogLevel::Warning);
  ~EngineFixture();

  bool ok() const { return player != nullptr; }
  // Runs an engine operation with the "inside a call" mark set.
  rma::PN_RESULT Call(const std::function<rma::PN_RESULT()>& op);
  // OpenURL("file:" + path) and wait for the stream or an error.
  bool Open(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The header of the open stream (through source 0 -> stream source -> stream 0).
  rma::IRMAValues* Header();

  EngineLibrary library;
  EngineLogLines log;
  PostQueue ownQueue;
  PostQueue& queue;
  Recorder* recorder = nullptr;  // one reference held by the fixture
  rma::IRMAClientEngine* engine = nullptr;
  rma::IRmaPlayer* player = nullptr;
  rma::IRMAAudioPlayer* audioPlayer = nullptr;
  std::string setupError;

 private:
  rma::IRMAStream* stream_ = nullptr;
};

// Test files, made with ffmpeg into a temporary folder that is removed with the object.
class TestFiles {
 public:
  TestFiles();
  ~TestFiles();
  const std::string& dir() const { return dir_; }
  // Runs ffmpeg with the given arguments (after the input options) to make dir/name; empty path
  // when ffmpeg failed. input: an lavfi source, e.g. "sine=f=440:d=2:r=22050".
  std::string Make(const std::string& name, const std::string& input, const std::string& outputArgs);
  // Writes bytes to dir/name.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes);
  static std::vector<std::uint8_t> Read(const std::string& path);

 private:
  std::string dir_;
};

}  // namespace enginetest
