/*
 * Plays one local file at a time. Public calls change the transport state under mutex_ and queue
 * commands; a presentation thread carries them out, decodes ahead, feeds the output and posts
 * reports. The host runs those later through a posted ReportRun, which calls sinks and hooks with
 * no lock held. Open, stop and seek raise a generation number, and pause raises only the epoch, so
 * that reports from before such a call are dropped at delivery. reportsMutex_ may be taken while
 * mutex_ is held, not the other way round.
 */
#include "EnginePlayer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "EngineStream.h"

namespace rma::engine {

namespace {

template <class T>
bool Contains(const std::vector<ComPtr<T>>& list, T* item) {
  return std::any_of(list.begin(), list.end(), [&](const ComPtr<T>& p) { return p.get() == item; });
}

// Moves the list's reference into removed instead of dropping it, so that the host object's
// Release runs when the caller's variable goes, after the lock is gone.
template <class T>
bool Erase(std::vector<ComPtr<T>>& list, T* item, ComPtr<T>& removed) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ComPtr<T>& p) { return p.get() == item; });
  if (it == list.end()) return false;
  removed = std::move(*it);
  list.erase(it);
  return true;
}

// The longest sleep between two passes while the output plays at a real pace; a new command ends
// it early.
constexpr std::chrono::milliseconds kPacedStep{5};

// Runs an operation so that no exception leaves it: a failure code instead.
template <class F>
PN_RESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PNR_OUTOFMEMORY;
  } catch (...) {
    return PNR_FAIL;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reports

namespace {
// The player whose presentation thread this is (null on every other thread).
thread_local const void* t_presentationThreadOf = nullptr;
}  // namespace

// The one call the host holds for a player's reports: it runs the reports waiting when it starts.
class EnginePlayer::ReportRun final : public IRMAPostedCall {
 public:
  // The counted reference keeps the player alive until the host has run or discarded the call.
  // Either way the object deletes itself, so the host makes exactly one of the two calls.
  explicit ReportRun(EnginePlayer* player) : player_(player) {}
  void Invoke() override {
    player_->RunReports();
    delete this;
  }
  void Discard() override {
    player_->ReportRunDiscarded();
    delete this;
  }

 private:
  ~ReportRun() = default;
  ComPtr<EnginePlayer> player_;
};

// Queues a report and asks the host for a run unless one is already waiting. Reports of the
// presentation thread are held until kReportBatch of them have gathered or FlushReports is called;
// a report from another thread goes at once and takes the held ones with it. Callers may hold
// mutex_, so the host's post has to queue the call and not run it inline, where a delivery would
// lock mutex_ again.
void EnginePlayer::Post(Report report) {
  const bool presentationThread = t_presentationThreadOf == this;
  bool handOver = false;
  {
    std::lock_guard lock(reportsMutex_);
    // Counted before the report becomes visible, so that RunReports cannot subtract it first.
    if (report.kind == Report::Kind::Buffer) queuedHookBuffers_.fetch_add(1);
    reports_.push_back(std::move(report));
    if (presentationThread) {
      // The first report held starts the clock that Run compares with kReportBatchWait.
      if (reportsHeld_++ == 0) heldSince_ = std::chrono::steady_clock::now();
      if (reportsHeld_ < kReportBatch) return;
    }
    reportsHeld_ = 0;
    // The exchange lets one thread alone see false, so at most one run is outstanding however many
    // reports come.
    handOver = !std::exchange(reportRunWaiting_, true);
  }
  // Called after reportsMutex_ is released, since the host's function is outside this code's
  // control.
  if (handOver) host_.post(host_.context, new ReportRun(this));
}

void EnginePlayer::Post(std::function<void(EnginePlayer&)> fn) {
  Report r;
  r.call = std::move(fn);
  Post(std::move(r));
}

void EnginePlayer::FlushReports() {
  bool handOver = false;
  {
    std::lock_guard lock(reportsMutex_);
    // Nothing held means that every queued report already has a run coming.
    if (reportsHeld_ == 0) return;
    reportsHeld_ = 0;
    handOver = !std::exchange(reportRunWaiting_, true);
  }
  if (handOver) host_.post(host_.context, new ReportRun(this));
}

// Runs on the host's side. Each report is moved out under reportsMutex_ and delivered without it,
// so a sink or hook may call the player and cause new reports.
void EnginePlayer::RunReports() {
  std::size_t budget;
  {
    std::lock_guard lock(reportsMutex_);
    // Cleared before any report is taken: one posted during this run then asks for a new run and
    // is not left behind when the budget is used up.
    reportRunWaiting_ = false;
    budget = reports_.size() - reportsHead_;
  }
  // At most the reports waiting now, so that a busy presentation thread cannot hold the host's
  // loop here; what comes meanwhile has a run of its own (or is handed over with its batch).
  for (; budget > 0; --budget) {
    Report r;
    {
      std::lock_guard lock(reportsMutex_);
      // Shutdown may have emptied the queue since the budget was counted.
      if (reportsHead_ == reports_.size()) break;
      r = std::move(reports_[reportsHead_++]);
      // Reports are consumed by moving an index; the vector is cleared only when the index reaches
      // its end. With three reports the head goes 1, 2, 3 and then back to 0.
      if (reportsHead_ == reports_.size()) {
        reports_.clear();
        reportsHead_ = 0;
      }
    }
    // Subtracted before delivery, so a buffer that turns out to be stale or whose hook throws
    // still makes room for the decoder.
    if (r.kind == Report::Kind::Buffer) queuedHookBuffers_.fetch_sub(1);
    try {
      switch (r.kind) {
        case Report::Kind::Buffer:
          DeliverBuffer(r.generation, r.tag, r.buffer, r.first);
          break;
        case Report::Kind::Position:
          DeliverPosition(r.generation, r.tag, r.first, r.second);
          break;
        case Report::Kind::Call:
          r.call(*this);
          break;
      }
    } catch (...) {
      // A report that failed on the host's side is dropped; nothing may escape into the host.
    }
  }
}

void EnginePlayer::ReportRunDiscarded() {
  std::lock_guard lock(reportsMutex_);
  // The reports stay queued. Without this reset no later Post would ask for a run again.
  reportRunWaiting_ = false;
}

// The generation travels with the call and is compared when it is delivered, not when it is
// posted, since a stop or seek may come in between.
void EnginePlayer::PostAdvise(std::uint64_t generation, std::function<void(IRMAClientAdviseSink*)> fn) {
  Post([generation, fn = std::move(fn)](EnginePlayer& p) { p.DeliverAdvise(generation, nullptr, fn); });
}

// Uses the plain fields of Report and the epoch as tag, so that a pause also drops positions still
// in the queue.
void EnginePlayer::PostPosition(std::uint64_t generation, std::uint64_t epoch, ULONG32 position, ULONG32 length) {
  Report r;
  r.kind = Report::Kind::Position;
  r.generation = generation;
  r.tag = epoch;
  r.first = position;
  r.second = length;
  Post(std::move(r));
}

void EnginePlayer::PostError(std::uint64_t generation, PN_RESULT code, std::string message) {
  Post([=, message = std::move(message)](EnginePlayer& p) { p.DeliverError(generation, code, message); });
}

// ---------------------------------------------------------------------------------------------
// Deliveries (host's main thread)

void EnginePlayer::DeliverAdvise(std::uint64_t generation, const std::uint64_t* epoch,
                                 const std::function<void(IRMAClientAdviseSink*)>& fn) {
  // The list behind sinks_ is never changed in place; adding or removing a sink puts a new list
  // there. Holding this pointer is enough to walk it unlocked while a callback changes the sinks.
  std::shared_ptr<const std::vector<ComPtr<IRMAClientAdviseSink>>> targets;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_.load()) return;
    // Only position reports pass an epoch; other reports survive a pause.
    if (epoch && *epoch != epoch_.load()) return;
    targets = sinks_;
  }
  for (auto& s : *targets) fn(s.get());
}

void EnginePlayer::DeliverPosition(std::uint64_t generation, std::uint64_t epoch, ULONG32 position, ULONG32 length) {
  DeliverAdvise(generation, &epoch, [&](IRMAClientAdviseSink* s) { s->OnPosLength(position, length); });
}

// Gives the stream to the responses first and only then lets the hooks be initialised, so a hook
// that a response adds inside OnStream is included.
void EnginePlayer::DeliverStreamInfo(std::uint64_t generation, std::uint64_t serial) {
  std::shared_ptr<Presentation> pres;
  std::vector<ComPtr<IRMAAudioStreamInfoResponse>> targets;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_.load() || !current_ || current_->serial != serial) return;
    pres = current_;
    targets = responses_;
  }
  for (auto& r : targets) r->OnStream(pres->stream.get());
  std::lock_guard lock(mutex_);
  // OnStream ran without the lock, and the host may have stopped, closed or opened another clip in
  // it.
  if (closed_ || current_ != pres) return;
  // From here on AddPostMixHook posts the initialisation itself; hooks added earlier are covered
  // by the report posted next.
  pres->hooksReady = true;
  Post([serial](EnginePlayer& p) { p.DeliverHookInit(serial); });
  // A seek made during OnStream raises the generation, and the starting position is then no longer
  // worth reporting.
  if (generation == generation_.load())
    PostPosition(generation, epoch_.load(), positionMs_.load(), pres->facts.durationMs);
}

// Calls OnInit once per hook and presentation. The serial is noted under the lock before the call,
// so a second report of this kind finds nothing left to do for the same hook.
void EnginePlayer::DeliverHookInit(std::uint64_t serial) {
  std::vector<ComPtr<IRMAAudioHook>> targets;
  RMAAudioFormat format{};
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !current_ || current_->serial != serial || !current_->opened) return;
    for (auto& h : hooks_) {
      if (h.initialisedFor != serial) {
        h.initialisedFor = serial;
        targets.push_back(h.hook);
      }
    }
    // The cached list was built without the hooks just marked; the next buffer has to rebuild it.
    if (!targets.empty()) bufferTargets_.reset();
    const StreamFacts& f = current_->facts;
    format.uChannels = f.channels;
    format.uBitsPerSample = 16;
    format.ulSamplesPerSec = f.sampleRate;
    // Whole frames first, then bytes, as Step cuts its blocks. A 100 ms block at 44100 Hz in
    // stereo would be 4410 frames, or 17640 bytes.
    const std::uint64_t blockBytes = std::uint64_t(f.sampleRate) * kBlockMs / 1000 * f.channels * 2;
    // The field has 16 bits, so a larger block is given as 65535 instead of wrapping to a small
    // number.
    format.uMaxBlockSize = static_cast<UINT16>(std::min<std::uint64_t>(blockBytes, 0xFFFF));
  }
  for (auto& h : targets) h->OnInit(&format);
}

// Call with mutex_ held. The list is kept between buffers and built again after a change of hooks
// or of presentation; it leaves out hooks that have not had OnInit for this serial.
std::shared_ptr<const EnginePlayer::HookList> EnginePlayer::BufferTargets(std::uint64_t serial) {
  if (!bufferTargets_ || bufferTargetsSerial_ != serial) {
    auto targets = std::make_shared<HookList>();
    for (auto& h : hooks_)
      if (h.initialisedFor == serial) targets->push_back(h.hook);
    bufferTargets_ = std::move(targets);
    bufferTargetsSerial_ = serial;
  }
  return bufferTargets_;
}

void EnginePlayer::DeliverBuffer(std::uint64_t generation, std::uint64_t serial, const ComPtr<EngineBuffer>& buffer,
                                 ULONG32 timeMs) {
  std::shared_ptr<const HookList> targets;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_.load()) return;
    targets = BufferTargets(serial);
  }
  if (targets->empty()) return;
  // The output record gets its own copy: what a hook writes there must not reach the next hook.
  const std::size_t size = buffer->GetSize();
  auto out = buffers_->Take(size);
  // An empty buffer is not copied, since memcpy must not be given a null pointer even for zero
  // bytes.
  if (size) std::memcpy(out->GetBuffer(), buffer->GetBuffer(), size);
  RMAAudioData in{buffer.get(), timeMs, 0};
  RMAAudioData outData{out.get(), timeMs, 0};
  for (auto& h : *targets) h->OnBuffer(&in, &outData);
}

void EnginePlayer::DeliverError(std::uint64_t generation, PN_RESULT code, const std::string& message) {
  std::vector<ComPtr<IRMAErrorSink>> targets;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_.load()) return;
    // A copy, so that the sinks are called without the lock and may remove themselves.
    targets = errorSinks_;
  }
  for (auto& s : targets) s->ErrorOccurred(code, message.c_str());
}

// ---------------------------------------------------------------------------------------------
// Creation and shutdown

OutputFactory MakeOutputFactory(const HostLink& host) {
  // The settings are copied into the function, so it does not depend on the host link living on.
  const RMAOutput mode = host.output;
  const std::string device = host.deviceName;
  const AudioLibraryLock libraryLock = host.libraryLock;
  return [mode, device, libraryLock](std::string& error) -> std::unique_ptr<AudioOutput> {
    switch (mode) {
      case RMAOutput::NullClocked:
        return MakeClockedNullOutput();
      case RMAOutput::NullUnclocked:
        return MakeUnclockedNullOutput();
      case RMAOutput::Device:
        // A missing device stays an error here: the null result and its text reach the host when
        // playback begins.
        return MakeDeviceOutput(device, error, libraryLock);
      case RMAOutput::Automatic:
      default: {
        auto out = MakeDeviceOutput(device, error, libraryLock);
        if (!out) {
          // The null output replaces the device, so the device's error must not show up later as
          // the player's.
          error.clear();
          out = MakeClockedNullOutput();
        }
        return out;
      }
    }
  };
}

EnginePlayer::EnginePlayer(const HostLink& host, std::unique_ptr<AudioOutput> output, std::string outputError)
    : host_(host), output_(std::move(output)), outputError_(std::move(outputError)) {}

// A missing output does not make this fail. Files can still be opened and inspected, and
// HandleBegin reports the stored error.
ComPtr<EnginePlayer> EnginePlayer::Create(const HostLink& host, const OutputFactory& makeOutput) {
  std::string error;
  auto output = makeOutput(error);
  if (!output && error.empty()) error = "There is no audio playback device.";
  // The count starts at 1, so the reference is adopted; taking another would keep the player from
  // ever being freed.
  auto player = ComPtr<EnginePlayer>::Adopt(new EnginePlayer(host, std::move(output), std::move(error)));
  // The thread holds a bare pointer and no reference. That is why Shutdown has to join it before
  // the object goes.
  player->worker_ = std::thread([p = player.get()] { p->Run(); });
  return player;
}

EnginePlayer::~EnginePlayer() {
  // The engine holds a reference until it has shut the player down, so the worker is joined by
  // then; this covers a player whose engine never got it.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) Shutdown();
}

// Ends the thread first and then empties the shared state, so nothing on the presentation thread
// can use a list while it is being taken apart. A second call finds no thread to join and empty
// lists.
void EnginePlayer::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // An Open command that was never handled still owns its file descriptor.
    for (auto& c : commands_)
      if (c.fd >= 0) ::close(c.fd);
    commands_.clear();
  }
  // The decoder was given the address of this flag, so an open or read in progress can give up
  // instead of holding the join.
  cancel_.store(true);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Host objects are released here, on the caller's thread, outside the lock.
  std::shared_ptr<const std::vector<ComPtr<IRMAClientAdviseSink>>> sinks =
      std::make_shared<const std::vector<ComPtr<IRMAClientAdviseSink>>>();
  std::vector<HookEntry> hooks;
  std::shared_ptr<const HookList> bufferTargets;
  std::vector<ComPtr<IRMAAudioStreamInfoResponse>> responses;
  std::vector<ComPtr<IRMAErrorSink>> errorSinks;
  ComPtr<IUnknown> context;
  std::shared_ptr<Presentation> pres;
  {
    std::lock_guard lock(mutex_);
    // The list swapped in is empty, not null, because RemoveAdviseSink dereferences sinks_ without
    // looking at closed_.
    sinks.swap(sinks_);
    hooks.swap(hooks_);
    bufferTargets.swap(bufferTargets_);
    responses.swap(responses_);
    errorSinks.swap(errorSinks_);
    std::swap(context, context_);
    pres.swap(current_);
    transport_ = Transport::None;
  }
  // Reports not yet run go too: a ReportRun the host still holds finds none.
  std::vector<Report> reports;
  {
    std::lock_guard lock(reportsMutex_);
    // Keeps the count of queued buffers in step with the reports dropped here.
    for (std::size_t i = reportsHead_; i < reports_.size(); ++i)
      if (reports_[i].kind == Report::Kind::Buffer) queuedHookBuffers_.fetch_sub(1);
    reports.swap(reports_);
    reportsHead_ = 0;
    reportsHeld_ = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// IUnknown

PN_RESULT EnginePlayer::QueryInterface(const RMAGUID& iid, void** object) {
  if (!object) return PNR_POINTER;
  // IUnknown is answered through the IRmaPlayer base each time, so that one player always gives
  // one address; ClosePlayer finds players by comparing it.
  if (iid == IID_IUnknown || iid == IID_IRmaPlayer) return AnswerInterface(static_cast<IRmaPlayer*>(this), object);
  if (iid == IID_IRMAPlayer2) return AnswerInterface(static_cast<IRMAPlayer2*>(this), object);
  if (iid == IID_IRMAAudioPushdown) return AnswerInterface(static_cast<IRMAAudioPushdown*>(this), object);
  if (iid == IID_IRMAAudioPlayer) return AnswerInterface(static_cast<IRMAAudioPlayer*>(this), object);
  if (iid == IID_IRMAErrorSinkControl) return AnswerInterface(static_cast<IRMAErrorSinkControl*>(this), object);
  return NoInterface(object);
}

// ---------------------------------------------------------------------------------------------
// Transport (any thread)

void EnginePlayer::Enqueue(Command c) {
  commands_.push_back(c);
  wake_.notify_all();
}

// Call with mutex_ held. Opening, Failed and None do not count as open.
bool EnginePlayer::PresentationOpen() const {
  return current_ && current_->opened &&
         (transport_ == Transport::Ready || transport_ == Transport::Playing || transport_ == Transport::Paused ||
          transport_ == Transport::Ended);
}

// Checks and opens the file on the caller's thread, so a bad path is answered directly; reading
// the format is left to the presentation thread and reported through the sinks.
PN_RESULT EnginePlayer::OpenURL(const char* url) {
  try {
    if (!url) return PNR_POINTER;
    if (strncasecmp(url, "file:", 5) != 0) return PNR_INVALID_URL;
    std::string path(url + 5);
    if (path.rfind("//", 0) == 0) path.erase(0, 2);
    if (path.empty()) return PNR_INVALID_URL;
    // Non-blocking, so that a FIFO or device named here cannot hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return PNR_FILE_NOT_FOUND;
    struct stat st {};
    // Tested on the open descriptor, not on the path, so the answer holds for the very file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return PNR_FILE_NOT_FOUND;
    }
    std::lock_guard lock(mutex_);
    if (closed_) {
      ::close(fd);
      return PNR_UNEXPECTED;
    }
    // Reports still queued for the previous clip carry the old number and are dropped.
    const std::uint64_t generation = ++generation_;
    ++epoch_;
    auto pres = std::make_shared<Presentation>();
    pres->serial = ++serials_;
    current_ = pres;
    transport_ = Transport::Opening;
    // The clip being replaced ends without an OnStop.
    stopOwed_ = false;
    positionMs_.store(0);
    Command c{CommandKind::Open};
    c.generation = generation;
    c.serial = pres->serial;
    // The queued command now owns the descriptor: HandleOpen closes it, or Shutdown if the command
    // is never handled.
    c.fd = fd;
    Enqueue(c);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::Begin() {
  try {
    std::lock_guard lock(mutex_);
    if (closed_ || !PresentationOpen()) return PNR_UNEXPECTED;
    // Also true while the thread is still buffering, because the transport changes when the call
    // is made and not when sound starts.
    if (transport_ == Transport::Playing) return PNR_OK;
    transport_ = Transport::Playing;
    // One OnStop is owed for this run. Stop, EndRun and FailRun each clear the flag when they post
    // it, so the host gets it once whichever comes first.
    stopOwed_ = true;
    Command c{CommandKind::Begin};
    c.generation = generation_.load();
    Enqueue(c);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::Pause() {
  try {
    std::lock_guard lock(mutex_);
    if (closed_ || !PresentationOpen() || transport_ == Transport::Ended) return PNR_UNEXPECTED;
    if (transport_ == Transport::Paused) return PNR_OK;
    transport_ = Transport::Paused;
    // The generation stays the same, so hook buffers already queued are still delivered and Begin
    // goes on with the same run.
    ++epoch_;  // position reports still queued belong to the time before the pause
    Command c{CommandKind::Pause};
    c.generation = generation_.load();
    Enqueue(c);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::Stop() {
  try {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    if (!current_) return PNR_OK;
    if (transport_ == Transport::Opening) {
      // Cancels the open: its stream report, when it comes, is of an old generation.
      ++generation_;
      ++epoch_;
      current_.reset();
      transport_ = Transport::None;
      Command c{CommandKind::Stop};
      c.generation = generation_.load();
      Enqueue(c);
      return PNR_OK;
    }
    // Nothing to stop when the clip has ended or was stopped already.
    if (!PresentationOpen() || transport_ == Transport::Ended) return PNR_OK;
    // Raised before OnStop is posted: the report carries the new number and passes, while
    // everything queued earlier is dropped.
    const std::uint64_t generation = ++generation_;
    ++epoch_;
    if (stopOwed_) {
      stopOwed_ = false;
      PostAdvise(generation, [](IRMAClientAdviseSink* s) { s->OnStop(); });
    }
    // The clip stays open in this state, so a later Begin plays it again from the start.
    transport_ = Transport::Ended;
    Command c{CommandKind::Stop};
    c.generation = generation;
    Enqueue(c);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::Seek(ULONG32 ms) {
  try {
    std::lock_guard lock(mutex_);
    if (closed_ || !PresentationOpen()) return PNR_UNEXPECTED;
    const std::uint32_t old = positionMs_.load();
    // Makes hook buffers and positions from before the jump stale, and keeps EndRun from ending
    // the clip if its end is reached at the same moment.
    const std::uint64_t generation = ++generation_;
    ++epoch_;
    // Posted from here and not by the thread, so it comes before the OnPostSeek that HandleSeek
    // posts.
    PostAdvise(generation, [old, ms](IRMAClientAdviseSink* s) { s->OnPreSeek(old, ms); });
    // A seek revives an ended clip; a playing or paused one keeps its state.
    if (transport_ == Transport::Ended) transport_ = Transport::Ready;
    Command c{CommandKind::Seek};
    c.generation = generation;
    c.ms = ms;
    // Carried along so that OnPreSeek and OnPostSeek name the same old position.
    c.oldMs = old;
    Enqueue(c);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::GetSource(UINT16 index, IUnknown** source) {
  if (!source) return PNR_POINTER;
  *source = nullptr;
  if (index != 0) return PNR_INVALID_PARAMETER;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    if (closed_ || !current_ || !current_->opened) return PNR_UNEXPECTED;
    // The reference taken here belongs to the caller.
    current_->source->AddRef();
    *source = static_cast<IRMAStreamSource*>(current_->source.get());
    return PNR_OK;
  });
}

PN_RESULT EnginePlayer::SetClientContext(IUnknown* context) {
  // Declared outside the locked part, so the previous context is released after the lock is gone
  // and its Release may call the player.
  ComPtr<IUnknown> old;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    old = std::exchange(context_, ComPtr<IUnknown>(context));
    return PNR_OK;
  });
}

PN_RESULT EnginePlayer::AddAdviseSink(IRMAClientAdviseSink* sink) {
  if (!sink) return PNR_POINTER;
  try {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    // Adding a sink twice succeeds but keeps one entry, so one removal is enough.
    if (!Contains(*sinks_, sink)) {
      // Changed as a copy, since a delivery may be walking the present list without the lock.
      auto sinks = std::make_shared<std::vector<ComPtr<IRMAClientAdviseSink>>>(*sinks_);
      sinks->emplace_back(sink);
      sinks_ = std::move(sinks);
    }
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

// A delivery that has already taken the old list still reaches the sink, even after this returns.
PN_RESULT EnginePlayer::RemoveAdviseSink(IRMAClientAdviseSink* sink) {
  ComPtr<IRMAClientAdviseSink> removed;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    auto sinks = std::make_shared<std::vector<ComPtr<IRMAClientAdviseSink>>>(*sinks_);
    if (!Erase(*sinks, sink, removed)) return PNR_FAIL;
    sinks_ = std::move(sinks);
    return PNR_OK;
  });
}

PN_RESULT EnginePlayer::SetAudioPushdown(UINT32 ms) {
  // Both limits are allowed. Step reads the value on each pass, so a change takes effect during
  // playback.
  if (ms < 100 || ms > 10000) return PNR_INVALID_PARAMETER;
  pushdownMs_.store(ms);
  return PNR_OK;
}

PN_RESULT EnginePlayer::AddPostMixHook(IRMAAudioHook* hook, RMABOOL, RMABOOL) {
  if (!hook) return PNR_POINTER;
  try {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    for (auto& h : hooks_)
      if (h.hook.get() == hook) return PNR_OK;
    hooks_.push_back(HookEntry{ComPtr<IRMAAudioHook>(hook), 0});
    // Dropped under the same lock as the change of hooks, so the next buffer does not go by the
    // old list.
    bufferTargets_.reset();
    // Before that point DeliverStreamInfo still has to run and will initialise this hook with the
    // others.
    if (current_ && current_->hooksReady) {
      const std::uint64_t serial = current_->serial;
      Post([serial](EnginePlayer& p) { p.DeliverHookInit(serial); });
    }
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::RemovePostMixHook(IRMAAudioHook* hook) {
  ComPtr<IRMAAudioHook> removed;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](const HookEntry& h) { return h.hook.get() == hook; });
    if (it == hooks_.end()) return PNR_FAIL;
    removed = std::move(it->hook);
    hooks_.erase(it);
    bufferTargets_.reset();
    return PNR_OK;
  });
}

// A response hears of streams whose report is delivered after it was added; a stream already
// announced is not repeated.
PN_RESULT EnginePlayer::AddStreamInfoResponse(IRMAAudioStreamInfoResponse* response) {
  if (!response) return PNR_POINTER;
  try {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    if (!Contains(responses_, response)) responses_.emplace_back(response);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::RemoveStreamInfoResponse(IRMAAudioStreamInfoResponse* response) {
  ComPtr<IRMAAudioStreamInfoResponse> removed;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    return Erase(responses_, response, removed) ? PNR_OK : PNR_FAIL;
  });
}

PN_RESULT EnginePlayer::AddErrorSink(IRMAErrorSink* sink) {
  if (!sink) return PNR_POINTER;
  try {
    std::lock_guard lock(mutex_);
    if (closed_) return PNR_UNEXPECTED;
    if (!Contains(errorSinks_, sink)) errorSinks_.emplace_back(sink);
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

PN_RESULT EnginePlayer::RemoveErrorSink(IRMAErrorSink* sink) {
  ComPtr<IRMAErrorSink> removed;
  return Guarded([&] {
    std::lock_guard lock(mutex_);
    return Erase(errorSinks_, sink, removed) ? PNR_OK : PNR_FAIL;
  });
}

// ---------------------------------------------------------------------------------------------
// Presentation thread

void EnginePlayer::Run() {
  // Tells Post that reports from this thread may be held back for a batch.
  t_presentationThreadOf = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!closed_ && !commands_.empty()) {
      const Command c = commands_.front();
      commands_.pop_front();
      lock.unlock();
      try {
        Handle(c);
      } catch (...) {
        FailRun(PNR_FAIL, "The player failed.");
      }
      // What a command reports goes to the host at once.
      FlushReports();
      lock.lock();
    }
    if (closed_) break;
    lock.unlock();
    StepResult next = StepResult::Idle;
    try {
      next = Step();
    } catch (...) {
      FailRun(PNR_FAIL, "The player failed.");
    }
    // Decoding on without a pause hands its reports over in batches (a full one, or the oldest
    // waiting kReportBatchWait); before any wait, everything goes.
    if (next != StepResult::Again) {
      FlushReports();
    } else {
      bool due;
      {
        std::lock_guard reportsLock(reportsMutex_);
        // Covers slow decoding, where a batch might take long to fill.
        due = reportsHeld_ > 0 && std::chrono::steady_clock::now() - heldSince_ >= kReportBatchWait;
      }
      if (due) FlushReports();
    }
    lock.lock();
    if (closed_) break;
    // A command may have been queued while Step ran unlocked; its notification is past, so the
    // queue is looked at before waiting.
    if (!commands_.empty() || next == StepResult::Again) continue;
    if (next == StepResult::Wait)
      wake_.wait_for(lock, kPacedStep, [&] { return closed_ || !commands_.empty(); });
    else
      wake_.wait(lock, [&] { return closed_ || !commands_.empty(); });
  }
  lock.unlock();
  // The output and decoder are used by this thread alone, so they are also closed and freed here.
  pending_.clear();
  if (output_) {
    if (outputOpen_) output_->Close();
    output_.reset();
  }
  decoder_.reset();
  playing_.reset();
}

void EnginePlayer::Handle(const Command& c) {
  // Reports posted from now on carry the command's generation; if a later call has raised it
  // meanwhile, they are dropped at delivery.
  runGeneration_ = c.generation;
  runEpoch_ = epoch_.load();
  switch (c.kind) {
    case CommandKind::Open:
      HandleOpen(c);
      break;
    case CommandKind::Begin:
      HandleBegin(c);
      break;
    case CommandKind::Pause:
      if (mode_ == Mode::Prefill) {
        // The buffering that began is settled, so a waiting host is not held up by the pause.
        PostAdvise(runGeneration_, [f = prefillFlags_](IRMAClientAdviseSink* s) { s->OnBuffering(f, 100); });
      }
      if (mode_ == Mode::Playing || mode_ == Mode::Prefill || mode_ == Mode::Ready) {
        if (outputOpen_) output_->SetRunning(false);
        // The decoder, the decoded blocks and the audio queued in the output all stay, so Begin
        // can go on from here.
        mode_ = Mode::Paused;
        const std::uint32_t pos = PositionMs();
        PostAdvise(runGeneration_, [pos](IRMAClientAdviseSink* s) { s->OnPause(pos); });
      }
      break;
    case CommandKind::Stop: {
      bool cancelled;
      {
        std::lock_guard lock(mutex_);
        // True when Stop cancelled an open or a newer OpenURL has replaced the clip; then
        // everything is closed. Otherwise decoder and output stay open for another Begin.
        cancelled = !current_ || current_ != playing_;
      }
      pending_.clear();
      if (outputOpen_) {
        output_->SetRunning(false);
        output_->Flush();
      }
      if (cancelled) {
        if (outputOpen_) output_->Close();
        outputOpen_ = false;
        decoder_.reset();
        playing_.reset();
        mode_ = Mode::Idle;
      } else if (mode_ != Mode::Idle) {
        mode_ = Mode::Ended;
      }
      break;
    }
    case CommandKind::Seek:
      HandleSeek(c);
      break;
  }
}

void EnginePlayer::HandleOpen(const Command& c) {
  std::shared_ptr<Presentation> pres;
  {
    std::lock_guard lock(mutex_);
    // Stays null when the clip was cancelled or replaced before its command came up; the earlier
    // clip is then still closed below.
    if (current_ && current_->serial == c.serial) pres = current_;
  }
  // Whatever was open before ends here, without reports.
  pending_.clear();
  if (outputOpen_) {
    output_->SetRunning(false);
    output_->Flush();
    // The next clip may have another rate or channel count, and those are fixed when the output is
    // opened.
    output_->Close();
    outputOpen_ = false;
  }
  decoder_.reset();
  playing_.reset();
  mode_ = Mode::Idle;
  if (!pres) {
    ::close(c.fd);
    return;
  }

  std::string error;
  MediaDecoder::Limits limits;
  limits.cancel = &cancel_;
  limits.log = host_.log;
  // Runs without the lock, since reading the file can take time. The descriptor is closed right
  // after it on success and failure alike, so the decoder must not count on this number
  // afterwards.
  auto decoder = MediaDecoder::Open(c.fd, limits, error);
  ::close(c.fd);

  std::lock_guard lock(mutex_);
  // A stop, a seek or another open may have come during the unlocked work; the new decoder is then
  // simply dropped.
  if (closed_ || current_ != pres || c.generation != generation_.load()) return;
  if (!decoder) {
    transport_ = Transport::Failed;
    PostError(c.generation, PNR_BAD_FORMAT, error);
    return;
  }
  pres->facts = decoder->Facts();
  pres->stream = EngineStream::Make(pres->facts);
  pres->source = EngineSource::Make(pres->stream);
  pres->opened = true;
  transport_ = Transport::Ready;
  // Owed from the opening on, so Stop on a clip that was never begun also reports OnStop.
  stopOwed_ = true;
  decoder_ = std::move(decoder);
  playing_ = pres;
  mode_ = Mode::Ready;
  ResetPosition(0);
  const std::uint64_t generation = c.generation;
  const std::uint64_t serial = pres->serial;
  // Sinks learn of the opened presentation before the stream, the hooks and the first position are
  // reported.
  PostAdvise(generation, [](IRMAClientAdviseSink* s) { s->OnPresentationOpened(); });
  Post([generation, serial](EnginePlayer& p) { p.DeliverStreamInfo(generation, serial); });
}

void EnginePlayer::HandleBegin(const Command&) {
  if (!decoder_ || mode_ == Mode::Idle || mode_ == Mode::Playing || mode_ == Mode::Prefill) return;
  // Stop and the natural end both leave the decoder where it was, so playing again means going
  // back to 0. After a pause or a seek this is skipped.
  if (mode_ == Mode::Ended) {
    std::string error;
    if (!decoder_->Seek(0, error)) {
      FailRun(PNR_DECODE_ERROR, error);
      return;
    }
    pending_.clear();
    // Also sets the output's frame count to 0, which ResetPosition relies on.
    if (outputOpen_) output_->Flush();
    ResetPosition(0);
  }
  if (!outputOpen_) {
    // Starts with the error kept from creation, so that a missing output is explained and not just
    // reported.
    std::string error = outputError_;
    if (!output_ || !output_->Open(playing_->facts.sampleRate, playing_->facts.channels, error)) {
      FailRun(PNR_AUDIO_DEVICE, error.empty() ? "The audio playback device cannot be opened." : error);
      return;
    }
    outputOpen_ = true;
  }
  const std::uint32_t pos = PositionMs();
  PostAdvise(runGeneration_, [pos](IRMAClientAdviseSink* s) { s->OnBegin(pos); });
  PostAdvise(runGeneration_, [](IRMAClientAdviseSink* s) { s->OnBuffering(kBufferingStart, 0); });
  prefillFlags_ = kBufferingStart;
  // The output is not started yet. Step does that once enough is decoded; after a pause the audio
  // still queued counts towards it.
  mode_ = Mode::Prefill;
}

void EnginePlayer::HandleSeek(const Command& c) {
  if (!decoder_ || mode_ == Mode::Idle) return;
  pending_.clear();
  if (outputOpen_) {
    output_->SetRunning(false);
    // Comes before ResetPosition, because the position is baseMs_ plus the frames played since the
    // last flush.
    output_->Flush();
  }
  std::uint32_t target = c.ms;
  const std::uint32_t duration = playing_->facts.durationMs;
  // With a duration of 60000, a seek to 75000 goes to 60000. A duration of 0 sets no limit.
  if (duration && target > duration) target = duration;
  std::string error;
  if (!decoder_->Seek(target, error)) {
    PostError(runGeneration_, PNR_DECODE_ERROR, error);
    // The host still gets its OnPostSeek, naming the old position.
    target = c.oldMs;
  }
  ResetPosition(target);
  const std::uint32_t old = c.oldMs;
  PostAdvise(runGeneration_, [old, target](IRMAClientAdviseSink* s) { s->OnPostSeek(old, target); });
  PostAdvise(runGeneration_, [](IRMAClientAdviseSink* s) { s->OnBuffering(kBufferingSeek, 0); });
  // Playback has to fill its buffer again from the new place, so Step reports the 100 percent
  // later. When nothing is playing, it is reported right below.
  if (mode_ == Mode::Playing || mode_ == Mode::Prefill) {
    prefillFlags_ = kBufferingSeek;
    mode_ = Mode::Prefill;
    return;
  }
  // Ready instead of Ended, or the next Begin would go back to 0 and lose the target.
  if (mode_ == Mode::Ended) mode_ = Mode::Ready;
  PostAdvise(runGeneration_, [](IRMAClientAdviseSink* s) { s->OnBuffering(kBufferingSeek, 100); });
}

// Starts counting anew from ms. An open output has to be flushed as well, or frames played earlier
// would be added to the new base.
void EnginePlayer::ResetPosition(std::uint32_t ms) {
  baseMs_ = ms;
  decodedFrames_ = 0;
  lastReportMs_ = ms;
  endOfFile_ = false;
  waitingForHost_ = false;
  positionMs_.store(ms);
}

// The audible position, never past the duration the header gives.
std::uint32_t EnginePlayer::PositionMs() {
  if (!outputOpen_ || !playing_ || playing_->facts.sampleRate == 0) return baseMs_;
  const std::uint64_t played = output_->FramesPlayed();
  // With a base of 30000 ms and 22050 frames played at 44100 Hz this gives 30500 ms.
  std::uint64_t pos = baseMs_ + played * 1000 / playing_->facts.sampleRate;
  if (playing_->facts.durationMs) pos = std::min<std::uint64_t>(pos, playing_->facts.durationMs);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(pos, 0xFFFFFFFFu));
}

// One pass of playback: decode ahead, finish the buffering if enough is there, hand blocks to the
// output, then report the position or the end. Paced outputs return Wait and unpaced ones Again;
// Idle means there is nothing to do until a command comes.
EnginePlayer::StepResult EnginePlayer::Step() {
  if (mode_ != Mode::Prefill && mode_ != Mode::Playing) return StepResult::Idle;
  const StreamFacts& facts = playing_->facts;
  const std::uint32_t rate = facts.sampleRate;
  // At least one frame, since a very low rate would otherwise round to an empty block.
  const std::size_t blockFrames = std::max<std::size_t>(1, std::size_t(rate) * kBlockMs / 1000);
  // For a pushdown of 2000 ms at 44100 Hz this is 88200 frames.
  const std::uint64_t pushdownFrames = std::uint64_t(pushdownMs_.load()) * rate / 1000;
  const bool paced = output_->Paced();
  bool waitingForHost = false;

  // Decode ahead of what is audible, up to the pushdown.
  int budget = paced ? 64 : 1;
  std::uint64_t played = output_->FramesPlayed();
  // The smaller value is subtracted so that the unsigned difference cannot wrap: with 1000 frames
  // played and 900 decoded it is 0.
  while (!endOfFile_ && decodedFrames_ - std::min(played, decodedFrames_) < pushdownFrames && budget-- > 0) {
    // Decoding faster than the host runs its reports would let the queued buffers grow without
    // limit.
    if (queuedHookBuffers_.load() >= kMaxQueuedHookBuffers) {
      waitingForHost = true;
      // Once per wait: a host whose queue stands still shows in its log, not only as silence.
      if (!std::exchange(waitingForHost_, true) && host_.log.Wants(RMALogLevel::Debug))
        host_.log.Write(RMALogLevel::Debug, "decoding waits for the host: " + std::to_string(kMaxQueuedHookBuffers) +
                                                " hook buffers not yet run");
      break;
    }
    waitingForHost_ = false;
    std::string error;
    const std::size_t frameBytes = std::size_t(facts.channels) * sizeof(std::int16_t);
    auto buffer = buffers_->Take(blockFrames * frameBytes);
    const long frames = decoder_->Read(static_cast<void*>(buffer->GetBuffer()), blockFrames, error);
    if (frames < 0) {
      FailRun(PNR_DECODE_ERROR, error);
      return StepResult::Idle;
    }
    // Zero frames means the end of the file; what is already decoded still has to be played.
    if (frames == 0) {
      endOfFile_ = true;
      break;
    }
    // The last read can be shorter than a block, and hooks take the length from the buffer.
    buffer->Shorten(static_cast<std::size_t>(frames) * frameBytes);
    // The time of the block's first frame, so it is worked out before decodedFrames_ grows. With
    // base 0 and 88200 frames decoded at 44100 Hz it is 2000 ms.
    const auto timeMs = static_cast<ULONG32>(baseMs_ + decodedFrames_ * 1000 / rate);
    bool anyHook;
    {
      std::lock_guard lock(mutex_);
      anyHook = !hooks_.empty();
    }
    // Without hooks nothing is queued, so the limit above cannot hold decoding back.
    if (anyHook) {
      Report r;
      r.kind = Report::Kind::Buffer;
      r.generation = runGeneration_;
      r.tag = playing_->serial;
      r.first = timeMs;
      r.buffer = buffer;
      Post(std::move(r));
    }
    pending_.push_back(Block{buffer, static_cast<std::size_t>(frames)});
    decodedFrames_ += static_cast<std::uint64_t>(frames);
  }

  // The end of the file counts as enough, or a clip shorter than the pushdown would never start.
  if (mode_ == Mode::Prefill && (endOfFile_ || decodedFrames_ - std::min(played, decodedFrames_) >= pushdownFrames)) {
    PostAdvise(runGeneration_, [f = prefillFlags_](IRMAClientAdviseSink* s) { s->OnBuffering(f, 100); });
    mode_ = Mode::Playing;
    output_->SetRunning(true);
  }

  while (!pending_.empty()) {
    const Block& b = pending_.front();
    // The output takes a block whole or not at all. A refused block stays at the front and is
    // tried again on the next pass, which keeps the order.
    if (!output_->Write(reinterpret_cast<const std::int16_t*>(b.buffer->GetBuffer()), b.frames)) break;
    pending_.pop_front();
  }

  if (mode_ == Mode::Playing) {
    const std::uint32_t pos = PositionMs();
    // Published for Seek, which reads the old position on the caller's thread.
    positionMs_.store(pos);
    if (pos >= lastReportMs_ + kPositionStepMs) {
      lastReportMs_ = pos;
      PostPosition(runGeneration_, runEpoch_, pos, facts.durationMs);
    }
    // All three are needed: the file is read, no block waits here, and the output has played what
    // it was given.
    if (endOfFile_ && pending_.empty() && output_->Drained()) {
      EndRun();
      return StepResult::Idle;
    }
    if (std::string failure = output_->TakeFailure(); !failure.empty()) {
      FailRun(PNR_AUDIO_DEVICE, failure);
      // A device that failed is not started again: the next Begin opens a new one, which also
      // reaches a sound server that was restarted meanwhile.
      if (outputOpen_) output_->Close();
      outputOpen_ = false;
      return StepResult::Idle;
    }
  }
  // Waiting for the host also sleeps on an unpaced output, which would otherwise spin until the
  // host catches up.
  return (paced || waitingForHost) ? StepResult::Wait : StepResult::Again;
}

void EnginePlayer::EndRun() {
  {
    std::lock_guard lock(mutex_);
    // A stop or seek asked for meanwhile decides what happens next.
    if (closed_ || runGeneration_ != generation_.load()) return;
    if (stopOwed_) {
      stopOwed_ = false;
      const std::uint32_t pos = PositionMs();
      positionMs_.store(pos);
      // A last position before OnStop, since the regular reports come only every kPositionStepMs
      // and may have missed the end.
      if (pos != lastReportMs_) PostPosition(runGeneration_, runEpoch_, pos, playing_->facts.durationMs);
      PostAdvise(runGeneration_, [](IRMAClientAdviseSink* s) { s->OnStop(); });
    }
    transport_ = Transport::Ended;
  }
  pending_.clear();
  // Held but neither flushed nor closed; HandleBegin flushes it before the clip plays again.
  if (outputOpen_) output_->SetRunning(false);
  mode_ = Mode::Ended;
}

void EnginePlayer::FailRun(PN_RESULT code, const std::string& message) {
  // Posted before OnStop, so the host knows the reason when the stop arrives.
  PostError(runGeneration_, code, message);
  {
    std::lock_guard lock(mutex_);
    // With an older generation the host has already asked for something else, and its new state
    // must not be marked as ended.
    if (!closed_ && runGeneration_ == generation_.load() && stopOwed_ && playing_) {
      stopOwed_ = false;
      PostAdvise(runGeneration_, [](IRMAClientAdviseSink* s) { s->OnStop(); });
    }
    if (!closed_ && runGeneration_ == generation_.load() && playing_) transport_ = Transport::Ended;
  }
  // Handed over now: the flush below can wait on a sound server that hangs.
  FlushReports();
  pending_.clear();
  if (outputOpen_) {
    output_->SetRunning(false);
    output_->Flush();
  }
  // Without an open clip the mode stays Idle, since Ended would tell HandleBegin that there is a
  // clip to rewind.
  if (mode_ != Mode::Idle) mode_ = Mode::Ended;
}

}  // namespace rma::engine
