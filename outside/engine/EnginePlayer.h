// One engine player: a presentation thread that demuxes, decodes and plays one file at a time, and
// the host-facing operations that steer it. Every report reaches the host through its post
// function and is checked again when the host runs it: a report of an older generation (before a
// stop, a seek or a new open) is dropped, and so is a position report from before a pause.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioOutput.h"
#include "ComObject.h"
#include "EngineLog.h"
#include "EngineValues.h"
#include "MediaDecoder.h"

namespace rma::engine {

// The host's side of the engine: its post function and where audio goes.
struct HostLink {
  void* context = nullptr;
  RMAPostFunction post = nullptr;
  RMAOutput output = RMAOutput::Automatic;
  std::string deviceName;
  EngineLog log;
  AudioLibraryLock libraryLock;  // the host's PortAudio lock, for the device outputs
};

// Makes the output of a player; called once per player on the thread that creates it.
using OutputFactory = std::function<std::unique_ptr<AudioOutput>(std::string& error)>;
OutputFactory MakeOutputFactory(const HostLink& host);

class EngineStream;
class EngineSource;

class EnginePlayer final : public RefCounted,
                           public IRmaPlayer,
                           public IRMAPlayer2,
                           public IRMAAudioPushdown,
                           public IRMAAudioPlayer,
                           public IRMAErrorSinkControl {
 public:
  // Hook buffers posted but not yet run by the host, beyond which decoding waits: a host that
  // stops running its queue holds up decoding instead of filling memory.
  static constexpr int kMaxQueuedHookBuffers = 100;
  // Reports of the presentation thread that may wait for the next hand-over while it decodes
  // without pause (an unpaced output), and for how long at most.
  static constexpr std::size_t kReportBatch = 32;
  static constexpr std::chrono::milliseconds kReportBatchWait{10};
  static constexpr std::uint32_t kBlockMs = 100;
  static constexpr std::uint32_t kPositionStepMs = 100;

  // Starts the presentation thread. Returns with one reference for the caller.
  static ComPtr<EnginePlayer> Create(const HostLink& host, const OutputFactory& makeOutput);

  // Ends the presentation without reports, joins the presentation thread and drops every host
  // object. Not from the presentation thread. Idempotent.
  void Shutdown();

  // IUnknown
  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override;
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }

  // IRmaPlayer
  PN_RESULT OpenURL(const char* url) override;
  PN_RESULT Begin() override;
  PN_RESULT Stop() override;
  PN_RESULT Pause() override;
  PN_RESULT Seek(ULONG32 ms) override;
  PN_RESULT GetSource(UINT16 index, IUnknown** source) override;
  PN_RESULT SetClientContext(IUnknown* context) override;
  PN_RESULT AddAdviseSink(IRMAClientAdviseSink* sink) override;
  PN_RESULT RemoveAdviseSink(IRMAClientAdviseSink* sink) override;

  // IRMAAudioPushdown
  PN_RESULT SetAudioPushdown(UINT32 ms) override;

  // IRMAAudioPlayer
  PN_RESULT AddPostMixHook(IRMAAudioHook* hook, RMABOOL disableWrite, RMABOOL final) override;
  PN_RESULT RemovePostMixHook(IRMAAudioHook* hook) override;
  PN_RESULT AddStreamInfoResponse(IRMAAudioStreamInfoResponse* response) override;
  PN_RESULT RemoveStreamInfoResponse(IRMAAudioStreamInfoResponse* response) override;

  // IRMAErrorSinkControl
  PN_RESULT AddErrorSink(IRMAErrorSink* sink) override;
  PN_RESULT RemoveErrorSink(IRMAErrorSink* sink) override;

  IUnknown* Identity() { return static_cast<IRmaPlayer*>(this); }

 private:
  EnginePlayer(const HostLink& host, std::unique_ptr<AudioOutput> output, std::string outputError);
  ~EnginePlayer() override;

  // Host-visible state of the presentation (under mutex_).
  enum class Transport { None, Opening, Failed, Ready, Playing, Paused, Ended };

  struct Presentation {
    std::uint64_t serial = 0;
    bool opened = false;      // stream information known
    bool hooksReady = false;  // stream information delivered: hooks get OnInit at once
    StreamFacts facts;
    ComPtr<EngineSource> source;
    ComPtr<EngineStream> stream;
  };

  struct HookEntry {
    ComPtr<IRMAAudioHook> hook;
    std::uint64_t initialisedFor = 0;  // presentation serial of its last OnInit
  };

  enum class CommandKind { Open, Begin, Pause, Stop, Seek };
  struct Command {
    CommandKind kind;
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;
    int fd = -1;
    std::uint32_t ms = 0;
    std::uint32_t oldMs = 0;
  };

  // Worker-side mode of the presentation thread.
  enum class Mode { Idle, Ready, Prefill, Playing, Paused, Ended };

  // One report waiting to run on the host's main thread. The frequent ones (a decoded buffer, a
  // position) are plain values, so that handing one over allocates nothing; the rest carry a call.
  struct Report {
    enum class Kind : std::uint8_t { Call, Buffer, Position };
    Kind kind = Kind::Call;
    std::uint64_t generation = 0;
    std::uint64_t tag = 0;        // Buffer: the presentation serial; Position: the epoch
    ULONG32 first = 0;            // Buffer: its time; Position: the position
    ULONG32 second = 0;           // Position: the length
    ComPtr<EngineBuffer> buffer;  // Buffer
    std::function<void(EnginePlayer&)> call;  // Call
  };

  // Posting: the report runs on the host's main thread, in the order of posting, unless the player
  // was shut down. Reports wait in the player's own queue; the host is handed one call (a
  // ReportRun) that runs the queue whenever none is waiting to start. Reports posted on the
  // presentation thread are handed over in batches (FlushReports); others at once.
  void Post(Report report);
  void Post(std::function<void(EnginePlayer&)> fn);
  // Hands the presentation thread's waiting reports to the host. Presentation thread.
  void FlushReports();
  // Runs the reports waiting now, one at a time. Host's main thread, also from inside a report
  // whose handler processes messages (the order holds: every run takes the oldest report).
  void RunReports();
  void ReportRunDiscarded();
  class ReportRun;

  // Deliveries, on the host's main thread.
  void DeliverAdvise(std::uint64_t generation, const std::uint64_t* epoch,
                     const std::function<void(IRMAClientAdviseSink*)>& fn);
  void DeliverPosition(std::uint64_t generation, std::uint64_t epoch, ULONG32 position, ULONG32 length);
  void DeliverStreamInfo(std::uint64_t generation, std::uint64_t serial);
  void DeliverHookInit(std::uint64_t serial);
  void DeliverBuffer(std::uint64_t generation, std::uint64_t serial, const ComPtr<EngineBuffer>& buffer,
                     ULONG32 timeMs);
  void DeliverError(std::uint64_t generation, PN_RESULT code, const std::string& message);
  // The hooks that take buffers of a presentation (those initialised for it), shared and rebuilt
  // only when the hooks change, so that a delivery copies no list. Under mutex_.
  using HookList = std::vector<ComPtr<IRMAAudioHook>>;
  std::shared_ptr<const HookList> BufferTargets(std::uint64_t serial);

  // Posting helpers for the advise sink (any thread).
  void PostAdvise(std::uint64_t generation, std::function<void(IRMAClientAdviseSink*)> fn);
  void PostPosition(std::uint64_t generation, std::uint64_t epoch, ULONG32 position, ULONG32 length);
  void PostError(std::uint64_t generation, PN_RESULT code, std::string message);

  void Enqueue(Command c);  // under mutex_
  bool PresentationOpen() const;  // under mutex_

  // Presentation thread.
  void Run();
  void Handle(const Command& c);
  void HandleOpen(const Command& c);
  void HandleBegin(const Command& c);
  void HandleSeek(const Command& c);
  void ResetPosition(std::uint32_t ms);
  // One step of playing: Again at once, Wait a paced moment, Idle until the next command.
  enum class StepResult { Idle, Wait, Again };
  StepResult Step();
  void EndRun();
  void FailRun(PN_RESULT code, const std::string& message);
  std::uint32_t PositionMs();

  const HostLink host_;

  // --- Shared state, under mutex_ (any thread) ---
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::deque<Command> commands_;
  // Replaced whole on a change (never changed in place), so that a delivery shares it.
  std::shared_ptr<const std::vector<ComPtr<IRMAClientAdviseSink>>> sinks_ =
      std::make_shared<const std::vector<ComPtr<IRMAClientAdviseSink>>>();
  std::vector<HookEntry> hooks_;
  std::shared_ptr<const HookList> bufferTargets_;  // of bufferTargetsSerial_; null when hooks changed
  std::uint64_t bufferTargetsSerial_ = 0;
  std::vector<ComPtr<IRMAAudioStreamInfoResponse>> responses_;
  std::vector<ComPtr<IRMAErrorSink>> errorSinks_;
  ComPtr<IUnknown> context_;
  std::shared_ptr<Presentation> current_;
  Transport transport_ = Transport::None;
  bool stopOwed_ = false;  // the current run still owes its one stop report
  std::uint64_t serials_ = 0;
  std::atomic<bool> cancel_{false};  // set by Shutdown: ends a demuxer call in progress

  // --- Counters read at delivery without the lock ---
  std::atomic<std::uint64_t> generation_{1};  // bumped by open, seek and stop (under mutex_)
  std::atomic<std::uint64_t> epoch_{1};       // bumped with the generation and by pause
  std::atomic<std::uint32_t> pushdownMs_{2000};
  std::atomic<std::uint32_t> positionMs_{0};  // last audible position, written by the worker
  std::atomic<int> queuedHookBuffers_{0};  // Buffer reports posted and not yet run or dropped

  // --- Reports for the host, under reportsMutex_ (any thread; taken after mutex_ where both are
  // held; never held while a report runs or while the host's post function is called) ---
  std::mutex reportsMutex_;
  std::vector<Report> reports_;       // oldest first, from reportsHead_
  std::size_t reportsHead_ = 0;
  std::size_t reportsHeld_ = 0;       // of them, posted on the presentation thread since the last hand-over
  bool reportRunWaiting_ = false;     // a ReportRun is with the host and has not started
  std::chrono::steady_clock::time_point heldSince_;  // when the oldest held report was posted

  // Decoded buffers and the hooks' output copies come from here (any thread).
  const std::shared_ptr<BufferPool> buffers_ = BufferPool::Make();

  // --- Presentation thread only ---
  std::thread worker_;
  std::unique_ptr<AudioOutput> output_;
  std::string outputError_;
  bool outputOpen_ = false;
  std::unique_ptr<MediaDecoder> decoder_;
  std::shared_ptr<Presentation> playing_;  // the presentation the worker has open
  Mode mode_ = Mode::Idle;
  std::uint64_t runGeneration_ = 0;  // generation of the last command the worker took
  std::uint64_t runEpoch_ = 0;
  std::uint32_t baseMs_ = 0;             // position of output frame 0
  std::uint64_t decodedFrames_ = 0;      // since baseMs_
  std::uint32_t lastReportMs_ = 0;
  ULONG32 prefillFlags_ = kBufferingStart;
  bool endOfFile_ = false;
  bool waitingForHost_ = false;  // decoding stopped at the limit of hook buffers the host has not run
  struct Block {
    ComPtr<EngineBuffer> buffer;  // the same bytes the hooks get
    std::size_t frames;
  };
  std::deque<Block> pending_;  // decoded, not yet in the output
};

}  // namespace rma::engine
