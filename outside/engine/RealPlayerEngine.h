// Interfaces of the player engine library libpnen3260.so.
//
// Header only: it describes what the library hands out and what it calls back, and needs nothing of
// the library to compile, so the player and its tests can build fakes behind the same interfaces.
//
// Loading: dlopen the library, then dlsym "CreateEngine" and "CloseEngine" (kCreateEngineName,
// kCloseEngineName). CreateEngine takes the host description RMAEngineHost, whose post function is
// how every callback reaches the host's main thread.
//
// Objects are reference counted (QueryInterface/AddRef/Release). Every interface lists its own
// operations after its parent's, in declaration order; that order is the slot order of the virtual
// table and must not change. The interfaces have no virtual destructor on purpose (it would take a
// slot); objects are freed by their last Release.
//
// Result codes are 32-bit; a code with the top bit set (negative) is a failure. No exception ever
// leaves the library: every operation catches and answers with a code.
//
// Threads:
// - The engine's own threads decode and play. Every report to the host (advise sink, audio hook,
//   stream-information response, error sink) is handed to the host's post function and runs when
//   the host invokes the posted call on its main thread. No report is ever delivered inside the
//   engine call that caused it.
// - The operations may be called from any thread; the player calls OpenURL from a worker thread and
//   everything else from its main thread. Each object serialises its own operations.
// - Host objects handed to the engine (sinks, hooks, responses) must have thread-safe (atomic)
//   reference counts: the engine takes and drops references from the calling thread.
// - After a stop, a seek or a new OpenURL, reports of the previous presentation that are still
//   queued in the host are dropped when invoked (the engine keeps a generation count); position
//   reports queued before a pause are dropped the same way.
//
// Reports of one file, in the order the host sees them:
//   OpenURL -> OnPresentationOpened, IRMAAudioStreamInfoResponse::OnStream (a hook added inside it
//   is initialised next), IRMAAudioHook::OnInit, OnPosLength(0, duration);
//   Begin -> OnBegin, OnBuffering(kBufferingStart, 0), OnBuffering(kBufferingStart, 100), then
//   OnPosLength about every 100 ms of audible time and OnBuffer with 100 ms of audio about the
//   pushdown (2000 ms) ahead of it; at the end of the clip, or on Stop, exactly one OnStop;
//   Pause -> OnPause, no position reports until the next Begin;
//   Seek -> OnPreSeek, OnPostSeek, OnBuffering(kBufferingSeek, 0 ... 100);
//   a file that cannot be played -> IRMAErrorSink::ErrorOccurred(PNR_BAD_FORMAT, text) and no
//   stream report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rma {

// ---------------------------------------------------------------------------------------------
// Basic types and result codes

using PN_RESULT = std::int32_t;
using RMABOOL = std::int32_t;  // 0 false, any other value true
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using ULONG32 = std::uint32_t;
using UCHAR = unsigned char;

constexpr PN_RESULT rmaCode(std::uint32_t bits) { return static_cast<PN_RESULT>(bits); }

inline constexpr PN_RESULT PNR_OK = 0;
inline constexpr PN_RESULT PNR_NOTIMPL = rmaCode(0x80004001u);
inline constexpr PN_RESULT PNR_NOINTERFACE = rmaCode(0x80004002u);
inline constexpr PN_RESULT PNR_POINTER = rmaCode(0x80004003u);  // a required pointer was null
inline constexpr PN_RESULT PNR_FAIL = rmaCode(0x80004005u);     // E_FAIL
inline constexpr PN_RESULT PNR_UNEXPECTED = rmaCode(0x8000FFFFu);  // wrong state (closed, nothing open)
inline constexpr PN_RESULT PNR_OUTOFMEMORY = rmaCode(0x8007000Eu);
inline constexpr PN_RESULT PNR_INVALID_PARAMETER = rmaCode(0x80070057u);
inline constexpr PN_RESULT PNR_PROP_NOT_FOUND = rmaCode(0x80040201u);   // no header value of that name
inline constexpr PN_RESULT PNR_INVALID_URL = rmaCode(0x80040210u);      // not a "file:" URL
inline constexpr PN_RESULT PNR_FILE_NOT_FOUND = rmaCode(0x80040211u);   // the file cannot be opened
inline constexpr PN_RESULT PNR_BAD_FORMAT = rmaCode(0x80040212u);       // not a playable file (error report)
inline constexpr PN_RESULT PNR_DECODE_ERROR = rmaCode(0x80040213u);     // the audio cannot be decoded
inline constexpr PN_RESULT PNR_AUDIO_DEVICE = rmaCode(0x80040214u);     // the output device failed
inline constexpr PN_RESULT PNR_VERSION = rmaCode(0x80040215u);          // host description of another version

constexpr bool PN_SUCCEEDED(PN_RESULT r) { return r >= 0; }
constexpr bool PN_FAILED(PN_RESULT r) { return r < 0; }

// Interface identifiers: {xxxxxxxx-0901-11D1-8B06-00A024406D59}, data1 tells them apart.
struct RMAGUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

constexpr bool operator==(const RMAGUID& a, const RMAGUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

constexpr RMAGUID rmaId(std::uint32_t n) {
  return RMAGUID{n, 0x0901, 0x11D1, {0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59}};
}

inline constexpr RMAGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr RMAGUID IID_IRMAStream = rmaId(0x00000400);
inline constexpr RMAGUID IID_IRMAStreamSource = rmaId(0x00000401);
inline constexpr RMAGUID IID_IRmaPlayer = rmaId(0x00000402);
inline constexpr RMAGUID IID_IRMAClientEngine = rmaId(0x00000403);
inline constexpr RMAGUID IID_IRMAPlayer2 = rmaId(0x00000411);
inline constexpr RMAGUID IID_IRMAAudioPlayer = rmaId(0x00000700);
inline constexpr RMAGUID IID_IRMAAudioHook = rmaId(0x00000705);
inline constexpr RMAGUID IID_IRMAAudioStreamInfoResponse = rmaId(0x00000706);
inline constexpr RMAGUID IID_IRMAAudioPushdown = rmaId(0x0000070D);
inline constexpr RMAGUID IID_IRMAClientAdviseSink = rmaId(0x00000B00);
inline constexpr RMAGUID IID_IRMAErrorSink = rmaId(0x00000B01);
inline constexpr RMAGUID IID_IRMAErrorSinkControl = rmaId(0x00000B02);
inline constexpr RMAGUID IID_IRMABuffer = rmaId(0x00001300);
inline constexpr RMAGUID IID_IRMAValues = rmaId(0x00001302);

// Names of the stream header values (IRMAStream::GetHeader).
inline constexpr const char* kHeaderMimeType = "MimeType";            // text
inline constexpr const char* kHeaderPreroll = "Preroll";              // ULONG32, ms
inline constexpr const char* kHeaderDuration = "Duration";            // ULONG32, ms
inline constexpr const char* kHeaderAvgBitRate = "AvgBitRate";        // ULONG32, bits per second
inline constexpr const char* kHeaderSamplesPerSecond = "SamplesPerSecond";  // ULONG32, Hz of the decoded audio
inline constexpr const char* kHeaderOpaqueData = "OpaqueData";        // buffer, RealMedia audio only

// MIME types the engine reports. RealMedia audio carries as "OpaqueData" the stream's type-specific
// data from the file (the ".ra" header), in which the codec's four-character code ("dnet", "cook",
// "sipr", "atrc", "raac", "racp", ...) lies at a byte offset from 60 to 70 (62 for a version 4
// header, 66 for version 5).
inline constexpr const char* kMimeRealAudio = "audio/x-pn-realaudio";
inline constexpr const char* kMimeMpegElementary = "audio/MPEG-ELEMENTARY";  // MPEG audio files
inline constexpr const char* kMimeWavPcm = "audio/L16";                      // WAV, PCM of any width
inline constexpr const char* kMimeWavAcm = "audio/x-pn-windows-acm";         // WAV, other codecs
inline constexpr const char* kMimeWavALaw = "audio/PCMA";                    // WAV, CCITT A-law
inline constexpr const char* kMimeWavMpeg = "audio/MPA";                     // WAV, MPEG audio inside

// Buffering flags of IRMAClientAdviseSink::OnBuffering.
inline constexpr ULONG32 kBufferingStart = 0;  // preroll at begin
inline constexpr ULONG32 kBufferingSeek = 1;   // refill after a seek

// ---------------------------------------------------------------------------------------------
// Records

// Format of the decoded audio that reaches the audio hooks: 16-bit signed PCM, interleaved, one or
// two channels, at the file's own sample rate. Channels at byte 0, sample rate at byte 4.
struct RMAAudioFormat {
  UINT16 uChannels;
  UINT16 uBitsPerSample;
  ULONG32 ulSamplesPerSec;
  UINT16 uMaxBlockSize;  // bytes in the largest buffer the hook will see
};
static_assert(offsetof(RMAAudioFormat, uChannels) == 0);
static_assert(offsetof(RMAAudioFormat, ulSamplesPerSec) == 4);

struct IRMABuffer;

// One buffer of decoded audio. pData holds the samples (RMAAudioFormat); the record and its buffer
// are valid for the duration of the call (AddRef the buffer to keep it).
struct RMAAudioData {
  IRMABuffer* pData;
  ULONG32 ulAudioTime;  // presentation time of the first sample, ms
  UINT16 uAudioStreamType;  // 0
};
static_assert(offsetof(RMAAudioData, pData) == 0);

// ---------------------------------------------------------------------------------------------
// Interfaces the engine implements

struct IUnknown {
  // *object receives the interface iid names (with a reference taken), or null with PNR_NOINTERFACE.
  virtual PN_RESULT QueryInterface(const RMAGUID& iid, void** object) = 0;
  virtual ULONG32 AddRef() = 0;
  virtual ULONG32 Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Bytes with a size. Buffers handed out by the engine are never written again after they are handed
// out.
struct IRMABuffer : IUnknown {
  virtual ULONG32 GetSize() = 0;    // 1: size in bytes
  virtual UCHAR* GetBuffer() = 0;   // 2: the data (null when the size is 0)

 protected:
  ~IRMABuffer() = default;
};

// Named values; names compare without regard to letter case. A get of an absent name, or of a name
// that holds another kind of value, gives PNR_PROP_NOT_FOUND and leaves the out-argument alone.
struct IRMAValues : IUnknown {
  virtual PN_RESULT GetPropertyULONG32(const char* name, ULONG32* value) = 0;  // 1
  // 2: *value receives the buffer (one reference).
  virtual PN_RESULT GetPropertyBuffer(const char* name, IRMABuffer** value) = 0;
  // 3: *value receives a buffer holding the zero-terminated text (size counts the terminator).
  virtual PN_RESULT GetPropertyCString(const char* name, IRMABuffer** value) = 0;

 protected:
  ~IRMAValues() = default;
};

// The audio stream of an open presentation.
struct IRMAStream : IUnknown {
  // 1: the stream header. No reference is taken for the caller: AddRef it to keep it beyond the
  // stream's life.
  virtual IRMAValues* GetHeader() = 0;

 protected:
  ~IRMAStream() = default;
};

// A presentation's source (IRmaPlayer::GetSource), queried for IRMAStreamSource.
struct IRMAStreamSource : IUnknown {
  // 1: *stream receives stream index (one reference): the audio stream is index 0, the only one.
  virtual PN_RESULT GetStream(UINT16 index, IUnknown** stream) = 0;

 protected:
  ~IRMAStreamSource() = default;
};

struct IRMAClientAdviseSink;
struct IRMAAudioHook;
struct IRMAAudioStreamInfoResponse;
struct IRMAErrorSink;

// One player: one presentation at a time.
struct IRmaPlayer : IUnknown {
  // 1: opens "file:" + full path. The file is opened at once (PNR_INVALID_URL, PNR_FILE_NOT_FOUND);
  // its demuxing runs on the engine's thread, which answers through the stream-information
  // responses, or through the error sinks when the file is not playable. A new open ends the
  // presentation before it without a stop report.
  virtual PN_RESULT OpenURL(const char* url) = 0;
  // 2: starts or resumes playback (PNR_UNEXPECTED when nothing is open). After the clip ended or was
  // stopped it plays again from the start.
  virtual PN_RESULT Begin() = 0;
  // 3: stops playback. Each run (from an open or a Begin after the last stop report) ends in
  // exactly one stop report: from Stop, or at the end of the clip, whichever comes first. Stop
  // while the file is still being opened cancels the open without reports.
  virtual PN_RESULT Stop() = 0;
  // 4: pauses; no position reports until the next Begin.
  virtual PN_RESULT Pause() = 0;
  // 5: seeks to ms; settles later: pre-seek, post-seek, then buffering reports up to 100 percent.
  virtual PN_RESULT Seek(ULONG32 ms) = 0;
  // 6: *source receives the source of the open presentation (index 0 only; one reference).
  virtual PN_RESULT GetSource(UINT16 index, IUnknown** source) = 0;
  // 7: the host's context object; the engine holds a reference and asks it nothing.
  virtual PN_RESULT SetClientContext(IUnknown* context) = 0;
  // 8: adds an advise sink (the engine holds a reference until the player is closed).
  virtual PN_RESULT AddAdviseSink(IRMAClientAdviseSink* sink) = 0;
  // 9: removes an advise sink added before.
  virtual PN_RESULT RemoveAdviseSink(IRMAClientAdviseSink* sink) = 0;

 protected:
  ~IRmaPlayer() = default;
};

// Queried from the player and held by the host; no operations of its own.
struct IRMAPlayer2 : IUnknown {
 protected:
  ~IRMAPlayer2() = default;
};

// How far decoding runs ahead of what is audible.
struct IRMAAudioPushdown : IUnknown {
  virtual PN_RESULT SetAudioPushdown(UINT32 ms) = 0;  // 1: 100 to 10000 ms (default 2000)

 protected:
  ~IRMAAudioPushdown() = default;
};

// The audio side of a player, queried from it.
struct IRMAAudioPlayer : IUnknown {
  // 1: adds a post-mix hook; it gets OnInit once per presentation, then every decoded buffer (100 ms
  // of audio, the pushdown ahead of the audible position). Adding a hook that is already added
  // changes nothing. Hooks see the audio; what they write into the output record is not played.
  virtual PN_RESULT AddPostMixHook(IRMAAudioHook* hook, RMABOOL disableWrite, RMABOOL final) = 0;
  // 2: removes a hook; buffers still queued for it are not delivered (PNR_FAIL when not added).
  virtual PN_RESULT RemovePostMixHook(IRMAAudioHook* hook) = 0;
  // 3: adds a stream-information response; it hears of the audio stream of every presentation
  // opened from then on. Adding one that is already added changes nothing.
  virtual PN_RESULT AddStreamInfoResponse(IRMAAudioStreamInfoResponse* response) = 0;
  // 4: removes a response added before.
  virtual PN_RESULT RemoveStreamInfoResponse(IRMAAudioStreamInfoResponse* response) = 0;

 protected:
  ~IRMAAudioPlayer() = default;
};

// Error reports of a player, queried from it.
struct IRMAErrorSinkControl : IUnknown {
  virtual PN_RESULT AddErrorSink(IRMAErrorSink* sink) = 0;     // 1
  virtual PN_RESULT RemoveErrorSink(IRMAErrorSink* sink) = 0;  // 2

 protected:
  ~IRMAErrorSinkControl() = default;
};

// The engine: players.
struct IRMAClientEngine : IUnknown {
  // 1: *player receives a new player (one reference).
  virtual PN_RESULT CreatePlayer(IRmaPlayer** player) = 0;
  // 2: ends the player's presentation without reports, joins its threads and drops every
  // reference it holds to host objects; the player answers PNR_UNEXPECTED from then on.
  virtual PN_RESULT ClosePlayer(IUnknown* player) = 0;

 protected:
  ~IRMAClientEngine() = default;
};

// ---------------------------------------------------------------------------------------------
// Interfaces the host implements (the engine calls them on the host's main thread only)

struct IRMAClientAdviseSink : IUnknown {
  virtual PN_RESULT OnPosLength(ULONG32 position, ULONG32 length) = 0;   // 1: ms, about every 100 ms
  virtual PN_RESULT OnPresentationOpened() = 0;                          // 2
  virtual PN_RESULT OnPresentationClosed() = 0;                          // 3
  virtual PN_RESULT OnStatisticsChanged() = 0;                           // 4
  virtual PN_RESULT OnPreSeek(ULONG32 oldTime, ULONG32 newTime) = 0;     // 5
  virtual PN_RESULT OnPostSeek(ULONG32 oldTime, ULONG32 newTime) = 0;    // 6
  virtual PN_RESULT OnStop() = 0;                                        // 7
  virtual PN_RESULT OnPause(ULONG32 time) = 0;                           // 8
  virtual PN_RESULT OnBegin(ULONG32 time) = 0;                           // 9
  virtual PN_RESULT OnBuffering(ULONG32 flags, UINT16 percentComplete) = 0;  // 10
  virtual PN_RESULT OnContacting(const char* hostName) = 0;              // 11

 protected:
  ~IRMAClientAdviseSink() = default;
};

struct IRMAAudioHook : IUnknown {
  virtual PN_RESULT OnInit(RMAAudioFormat* format) = 0;                      // 1
  virtual PN_RESULT OnBuffer(RMAAudioData* in, RMAAudioData* out) = 0;       // 2

 protected:
  ~IRMAAudioHook() = default;
};

struct IRMAAudioStreamInfoResponse : IUnknown {
  // 1: the audio stream of a presentation being opened (an IRMAStream; the same object as
  // GetSource(0) -> IRMAStreamSource::GetStream(0)). The stream stays valid for the call; AddRef to
  // keep it.
  virtual PN_RESULT OnStream(IRMAStream* stream) = 0;

 protected:
  ~IRMAAudioStreamInfoResponse() = default;
};

struct IRMAErrorSink : IUnknown {
  // 1: a file that cannot be played (PNR_BAD_FORMAT, PNR_DECODE_ERROR) or an output device that
  // failed (PNR_AUDIO_DEVICE); message is a one-line text for the operator.
  virtual PN_RESULT ErrorOccurred(PN_RESULT code, const char* message) = 0;

 protected:
  ~IRMAErrorSink() = default;
};

// ---------------------------------------------------------------------------------------------
// Creation: the host description and the entry points

// A report waiting to run on the host's main thread. The host calls exactly one of Invoke (on its
// main thread) or Discard (when it shuts down before it could run the call, on any thread); either
// frees the call. Calls posted before CloseEngine may still come afterwards and do nothing then;
// the library must stay loaded until every call has been invoked or discarded.
struct IRMAPostedCall {
  virtual void Invoke() = 0;
  virtual void Discard() = 0;

 protected:
  ~IRMAPostedCall() = default;
};

// Hands a call to the host's main-thread queue. Called from any engine thread, also while the
// host's main thread is inside an engine operation and while the engine holds its own lock: it must
// not run the call itself, must not call into the engine and must not block for long.
using RMAPostFunction = void (*)(void* hostContext, IRMAPostedCall* call);

// Where the audio goes.
enum class RMAOutput : std::uint32_t {
  Automatic = 0,      // the default playback device; the wall-clocked null output when there is none
  Device = 1,         // the default playback device (or deviceName); an error report when it fails
  NullClocked = 2,    // nowhere, at the pace of the wall clock (tests, machines without a sound card)
  NullUnclocked = 3,  // nowhere, as fast as the file decodes (benchmarks)
};

// Levels of the engine's log, from the most severe; a host chooses the most detailed it wants.
enum class RMALogLevel : std::uint32_t { Off = 0, Error = 1, Warning = 2, Info = 3, Debug = 4 };

// One line of the engine's log (FFmpeg's messages about the files the engine reads, and at the Debug
// level the engine's own notes, such as decoding waiting for a host that does not run its queue),
// without a line break. Called on the engine's own threads, not through the post function: it must be
// thread-safe, must not call into the engine and must not block for long.
using RMALogFunction = void (*)(void* logContext, RMALogLevel level, const char* line);

// Takes or releases the host's lock around the calls into the audio library (PortAudio) that touch
// its process-wide state: initialise, terminate, device queries, opening and closing streams. A host
// that uses the same library itself hands its own lock, so that one library in one process is
// guarded by one lock. Called on the engine's threads; must not call into the engine.
using RMALockFunction = void (*)(void* lockContext);

inline constexpr std::uint32_t kEngineHostVersion = 3;

struct RMAEngineHost {
  std::uint32_t size;     // sizeof(RMAEngineHost)
  std::uint32_t version;  // kEngineHostVersion
  void* context;          // passed to post unchanged
  RMAPostFunction post;   // required
  RMAOutput output;
  const char* deviceName;  // output device by name (null or empty: the default); copied at creation
  RMALogFunction log;      // the engine's log; null: nothing is logged (nothing goes to stderr)
  void* logContext;        // passed to log unchanged
  RMALogLevel logLevel;    // the most detailed level passed to log
  // The host's audio-library lock (both or neither; null: the engine's own lock).
  RMALockFunction lockAudioLibrary;
  RMALockFunction unlockAudioLibrary;
  void* audioLibraryLockContext;  // passed to both unchanged
};

// CreateEngine: *engine receives the engine (one reference). PNR_VERSION for a host description of
// another size or version, PNR_INVALID_PARAMETER without a post function or with only one of the two
// lock functions.
using FPRMACreateEngine = PN_RESULT (*)(IRMAClientEngine** engine, const RMAEngineHost* host);
// CloseEngine: closes every player the engine still has, then releases the caller's reference.
using FPRMACloseEngine = PN_RESULT (*)(IRMAClientEngine* engine);

inline constexpr const char* kCreateEngineName = "CreateEngine";
inline constexpr const char* kCloseEngineName = "CloseEngine";
inline constexpr const char* kEngineLibraryName = "libpnen3260.so";

}  // namespace rma
