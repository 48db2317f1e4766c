/*
 * Hosts an engine library inside a test process and records what it reports. The fixture loads the
 * library, creates an engine and one player, and registers a single recorder for every kind of
 * report. Calls the engine posts wait in the queue until the test pumps, so a test that never
 * pumps sees none of them run. The queue's inside-call flag is shared: the fixture sets it around
 * an operation, and the queue and recorder read it to count calls posted or run too early. Input
 * audio comes from ffmpeg, in a temporary folder.
 */
#include "EngineTestHost.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace enginetest {

void UseTestAlsaDevices() {
  const char* source = std::getenv("SORVANE_SOURCE_DIR");
  const std::string root = source ? source : PNEN_TEST_SOURCE_DIR "/../../..";
  const std::string config = root + "/platform/tests/audio/asound.conf";
  // Without the file, any ALSA_CONFIG_PATH already set is left alone.
  if (std::filesystem::exists(config)) ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit. Posted calls are not run here; a condition that depends on them needs PumpUntil.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}


using namespace rma;

// ---------------------------------------------------------------------------------------------

EngineLibrary::EngineLibrary() {
  // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, and not at some later
  // call.
  handle_ = dlopen(PNEN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error = dlerror();
    return;
  }
  create = reinterpret_cast<FPRMACreateEngine>(dlsym(handle_, kCreateEngineName));
  close = reinterpret_cast<FPRMACloseEngine>(dlsym(handle_, kCloseEngineName));
  if (!ok()) error = "entry points missing";
}

// The library stays loaded, as the player keeps it: posted calls may still point into it.
EngineLibrary::~EngineLibrary() = default;

// ---------------------------------------------------------------------------------------------

PostQueue::PostQueue() : main_(std::this_thread::get_id()) {}

PostQueue::~PostQueue() {
  std::deque<IRMAPostedCall*> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(calls_);
  }
  // Discard runs without the mutex, which is not recursive: a call that posted from there would
  // otherwise deadlock.
  for (auto* c : left) c->Discard();
}

void PostQueue::PostThunk(void* context, IRMAPostedCall* call) {
  auto* q = static_cast<PostQueue*>(context);
  // Only posts from the thread that made the queue count here; an engine thread posting at the
  // same moment is normal.
  if (std::this_thread::get_id() == q->main_ && q->insideEngineCall.load()) ++q->postedInsideCall_;
  ++q->posted_;
  std::lock_guard lock(q->mutex_);
  q->calls_.push_back(call);
}

int PostQueue::PumpOnce() {
  std::deque<IRMAPostedCall*> now;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole batch lets each call run unlocked and post again. With three queued, the
    // first of which posts another, this returns 3 and leaves one for the next round, so a call
    // that reposts itself cannot trap the loop.
    now.swap(calls_);
  }
  for (auto* c : now) c->Invoke();
  return static_cast<int>(now.size());
}

bool PostQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Pumping comes before the test, so calls already queued run even when done() holds at entry.
    // The timeout is looked at only between rounds; a slow call can overrun it.
    PumpOnce();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PostQueue::PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
  // Picks up calls that arrived after the last round of the loop.
  PumpOnce();
}

std::size_t PostQueue::Queued() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

// ---------------------------------------------------------------------------------------------

const char* KindName(Report::Kind k) {
  // Indexed by the enum's value, so the order must match Report::Kind: Stop is 6 and names[6] is
  // "Stop". A new kind needs its name at the same position.
  static const char* names[] = {"PosLength", "Opened",  "Closed",    "Statistics", "PreSeek",
                                "PostSeek",  "Stop",    "Pause",     "Begin",      "Buffering",
                                "Contacting", "HookInit", "HookBuffer", "StreamInfo", "Error"};
  return names[k];
}

// Each cast picks the base whose table of methods the caller will use through the void pointer;
// storing plain "this" would hand out the wrong one for some interfaces. The caller owns the
// reference added on success.
PN_RESULT Recorder::QueryInterface(const RMAGUID& iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IRMAClientAdviseSink)
    *object = static_cast<IRMAClientAdviseSink*>(this);
  else if (iid == IID_IRMAAudioHook)
    *object = static_cast<IRMAAudioHook*>(this);
  else if (iid == IID_IRMAAudioStreamInfoResponse)
    *object = static_cast<IRMAAudioStreamInfoResponse*>(this);
  else if (iid == IID_IRMAErrorSink)
    *object = static_cast<IRMAErrorSink*>(this);
  else {
    *object = nullptr;
    return PNR_NOINTERFACE;
  }
  AddRef();
  return PNR_OK;
}

void Recorder::Add(Report r) {
  r.onMainThread = std::this_thread::get_id() == queue_.mainThread();
  // Counts a report on whatever thread it arrives, as long as the test is inside Call at that
  // moment.
  if (queue_.insideEngineCall.load()) ++queue_.ranInsideCall;
  std::lock_guard lock(mutex_);
  reports_.push_back(std::move(r));
}

PN_RESULT Recorder::OnPosLength(ULONG32 position, ULONG32 length) {
  Add(Report(Report::PosLength, position, length));
  // The callback runs after the report is stored and with the mutex free, so it may read the
  // recorder itself.
  if (onPosition) onPosition(position, length);
  return PNR_OK;
}
PN_RESULT Recorder::OnPresentationOpened() {
  Add(Report(Report::Opened));
  return PNR_OK;
}
PN_RESULT Recorder::OnPresentationClosed() {
  Add(Report(Report::Closed));
  return PNR_OK;
}
PN_RESULT Recorder::OnStatisticsChanged() {
  Add(Report(Report::Statistics));
  return PNR_OK;
}
PN_RESULT Recorder::OnPreSeek(ULONG32 oldTime, ULONG32 newTime) {
  Add(Report(Report::PreSeek, oldTime, newTime));
  return PNR_OK;
}
PN_RESULT Recorder::OnPostSeek(ULONG32 oldTime, ULONG32 newTime) {
  Add(Report(Report::PostSeek, oldTime, newTime));
  return PNR_OK;
}
PN_RESULT Recorder::OnStop() {
  Add(Report(Report::Stop));
  return PNR_OK;
}
PN_RESULT Recorder::OnPause(ULONG32 time) {
  Add(Report(Report::Pause, time));
  return PNR_OK;
}
PN_RESULT Recorder::OnBegin(ULONG32 time) {
  Add(Report(Report::Begin, time));
  return PNR_OK;
}
PN_RESULT Recorder::OnBuffering(ULONG32 flags, UINT16 percent) {
  Add(Report(Report::Buffering, flags, percent));
  return PNR_OK;
}
PN_RESULT Recorder::OnContacting(const char*) {
  Add(Report(Report::Contacting));
  return PNR_OK;
}
PN_RESULT Recorder::OnInit(RMAAudioFormat* format) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the report is added: a test that sees HookInit can rely on lastFormat().
    format_ = *format;
  }
  Add(Report(Report::HookInit, format->uChannels, format->ulSamplesPerSec));
  return PNR_OK;
}
PN_RESULT Recorder::OnBuffer(RMAAudioData* in, RMAAudioData*) {
  const auto* data = reinterpret_cast<const std::int16_t*>(in->pData->GetBuffer());
  // Bytes to 16-bit samples, all channels counted: 4096 bytes are 2048 samples, or 1024 stereo
  // frames. The output buffer is not touched, as this hook only listens.
  const std::size_t n = in->pData->GetSize() / 2;
  {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), data, data + n);
  }
  Add(Report(Report::HookBuffer, in->pData->GetSize(), in->ulAudioTime));
  if (onBuffer) onBuffer(in->ulAudioTime);
  return PNR_OK;
}
PN_RESULT Recorder::OnStream(IRMAStream* stream) {
  Add(Report(Report::StreamInfo));
  if (onStream) onStream(stream);
  return PNR_OK;
}
PN_RESULT Recorder::ErrorOccurred(PN_RESULT code, const char* message) {
  // The code is kept as unsigned, so compare it with an equally cast value. A null message becomes
  // empty text, since a std::string cannot be built from null.
  Add(Report(Report::Error, static_cast<std::uint32_t>(code), 0, message ? message : ""));
  return PNR_OK;
}

std::vector<Report> Recorder::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<Report> Recorder::reportsOf(Report::Kind kind) const {
  std::vector<Report> out;
  // Filters a copy, so the mutex is not held meanwhile; two calls in a row may see different
  // lists.
  for (auto& r : reports())
    if (r.kind == kind) out.push_back(r);
  return out;
}

int Recorder::count(Report::Kind kind) const { return static_cast<int>(reportsOf(kind).size()); }

// The last format stays, as it is not part of what a test counts.
void Recorder::clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
  samples_.clear();
}

std::vector<std::int16_t> Recorder::hookSamples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

RMAAudioFormat Recorder::lastFormat() const {
  std::lock_guard lock(mutex_);
  return format_;
}

// ---------------------------------------------------------------------------------------------

EngineFixture::EngineFixture(RMAOutput output, PostQueue* externalQueue, const char* deviceName, RMALogLevel logLevel)
    : queue(externalQueue ? *externalQueue : ownQueue) {
  // Each early return leaves player null, which is what ok() tests, and the reason in setupError.
  if (!library.ok()) {
    setupError = "library: " + library.error;
    return;
  }
  RMAEngineHost host{sizeof(RMAEngineHost), kEngineHostVersion, &queue, &PostQueue::PostThunk, output, deviceName,
                     &EngineLogLines::Thunk, &log, logLevel, nullptr, nullptr, nullptr};
  if (PN_FAILED(library.create(&engine, &host))) {
    setupError = "CreateEngine failed";
    return;
  }
  if (PN_FAILED(engine->CreatePlayer(&player))) {
    setupError = "CreatePlayer failed";
    return;
  }
  void* ap = nullptr;
  player->QueryInterface(IID_IRMAAudioPlayer, &ap);
  audioPlayer = static_cast<IRMAAudioPlayer*>(ap);
  // Starts with one reference, which the fixture keeps until its destructor.
  recorder = new Recorder(queue);
  player->AddAdviseSink(recorder);
  void* esc = nullptr;
  if (PN_SUCCEEDED(player->QueryInterface(IID_IRMAErrorSinkControl, &esc))) {
    auto* control = static_cast<IRMAErrorSinkControl*>(esc);
    control->AddErrorSink(recorder);
    control->Release();
  }
  audioPlayer->AddStreamInfoResponse(recorder);
  // Like the player component: the hook is added while the stream is reported.
  recorder->onStream = [this](IRMAStream* stream) {
    // stream_ owns a reference to the latest stream reported; the one before it is given back
    // here.
    if (stream_) stream_->Release();
    stream_ = stream;
    stream_->AddRef();
    audioPlayer->AddPostMixHook(recorder, 0, 0);
  };
}

// Interfaces taken from the player go first, then the player, then the engine that made it. The
// null checks cover a constructor that stopped early.
EngineFixture::~EngineFixture() {
  if (stream_) stream_->Release();
  if (audioPlayer) audioPlayer->Release();
  if (engine && player) engine->ClosePlayer(player);
  if (player) player->Release();
  if (engine) library.close(engine);
  // Calls still queued are discarded by the queue; the recorder outlives them.
  if (recorder) recorder->Release();
}

// The operation must not pump the queue, or the reports run there count as delivered inside the
// call. Calls do not nest: an inner one would clear the mark for the rest of the outer.
PN_RESULT EngineFixture::Call(const std::function<PN_RESULT()>& op) {
  queue.insideEngineCall = true;
  const PN_RESULT r = op();
  queue.insideEngineCall = false;
  return r;
}

bool EngineFixture::Open(const std::string& path, std::chrono::milliseconds timeout) {
  // Counted beforehand so that reports of an earlier open do not end the wait at once.
  const int before = recorder->count(Report::PosLength) + recorder->count(Report::Error);
  const std::string url = "file:" + path;
  if (PN_FAILED(Call([&] { return player->OpenURL(url.c_str()); }))) return false;
  queue.PumpUntil(
      [&] { return recorder->count(Report::PosLength) + recorder->count(Report::Error) > before; }, timeout);
  // Looks at everything recorded, so an error left from an earlier open gives false; clear the
  // recorder before opening again.
  return recorder->count(Report::Error) == 0 && recorder->count(Report::PosLength) > 0;
}

// Each interface is released as soon as the next step has been tried, so failures leak nothing.
// Null when any step fails.
IRMAValues* EngineFixture::Header() {
  IUnknown* source = nullptr;
  if (PN_FAILED(player->GetSource(0, &source))) return nullptr;
  void* ss = nullptr;
  PN_RESULT r = source->QueryInterface(IID_IRMAStreamSource, &ss);
  source->Release();
  if (PN_FAILED(r)) return nullptr;
  auto* streamSource = static_cast<IRMAStreamSource*>(ss);
  IUnknown* s = nullptr;
  r = streamSource->GetStream(0, &s);
  streamSource->Release();
  if (PN_FAILED(r)) return nullptr;
  void* st = nullptr;
  r = s->QueryInterface(IID_IRMAStream, &st);
  s->Release();
  if (PN_FAILED(r)) return nullptr;
  auto* stream = static_cast<IRMAStream*>(st);
  IRMAValues* header = stream->GetHeader();
  // The stream is released next, so the header needs its own reference, which the caller must
  // release.
  header->AddRef();
  stream->Release();
  return header;
}

// ---------------------------------------------------------------------------------------------

TestFiles::TestFiles() {
  // A writable array, because mkdtemp puts the made name into it.
  char pattern[] = "/tmp/pnen-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  dir_ = made ? made : "/tmp";
}

TestFiles::~TestFiles() {
  std::error_code ec;
  // The fallback folder is shared with the whole system and must never be removed. The error code
  // keeps remove_all from throwing out of a destructor.
  if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
}

std::string TestFiles::Make(const std::string& name, const std::string& input, const std::string& outputArgs) {
  const std::string out = dir_ + "/" + name;
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", input};
  std::istringstream words(outputArgs);
  // Split at whitespace without quoting: "-ac 2 -c:a pcm_s16le" gives four arguments, and none can
  // contain a space.
  for (std::string w; words >> w;) args.push_back(w);
  args.push_back(out);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must be complete by now; growing it
  // later could move them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  // An ffmpeg ended by a signal counts as failed, like a nonzero exit code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

std::string TestFiles::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string out = dir_ + "/" + name;
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out;
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> TestFiles::Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace enginetest
