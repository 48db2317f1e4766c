#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutputDevices.h"
#include "platform/messages/MainThreadDispatcher.h"
#include "platform/messages/MessageTarget.h"
#include "platform/files/Registry.h"
#include "platform/messages/UserNotices.h"
#include "playback/EngineCallQueue.h"
#include "playback/EngineLibrary.h"
#include "playback/KVRAdviseSink.h"
#include "playback/KVRAudioHook.h"
#include "playback/KVRRaWavCopy.h"
#include "playback/RmaObject.h"
#include "streams/WaveUtilsKVR.h"

namespace sorvane {

// The playback level message, posted to the level window: wParam the left peak, lParam the right peak
// (raw 16-bit sample peaks as the peak meter gives them, 0 for silence).
inline constexpr std::uint32_t WM_PLAY_LEVELS = 0x2FFF;

// Result of the stamp check of the last opened file.
enum class TFileSecurity : std::uint8_t {
    fsFileNameOK = 0,        // stored name and stamp both verified
    fsFileNameMisMatch = 1,  // the stamp verifies but the file now bears another name
    fsHashMisMatch = 2,      // a stored name exists but the stamp does not verify
    fsNotPresent = 3,        // the file carries no stamp
};

// The result of a play request: empty when playback began, else the error text.
using TFileResultEvent = std::function<void(const std::string& ErrMsg)>;

// One pair of playback levels, left then right, as the peak meter gives them.
struct TLevelPair {
    std::int32_t left = 0;
    std::int32_t right = 0;
};

using TRmaStreamEvent = std::function<rma::PN_RESULT(rma::IRMAStream* Stream)>;

// The engine's audio stream-information response: hands the stream of a file being opened to
// OnStream, holding a counted reference for the call. No exception leaves the slot (it answers
// E_FAIL then). The engine sees it through Interface(), which shares its reference count.
// Thread contract: the engine calls the slot on the main thread only.
class TKVRRaAudioStreamResponse final : public TInterfacedObject {
public:
    static RmaRef<TKVRRaAudioStreamResponse> Create()
    {
        return RmaRef<TKVRRaAudioStreamResponse>::adopt(new TKVRRaAudioStreamResponse);
    }

    TRmaStreamEvent OnStream;

    rma::IRMAAudioStreamInfoResponse* Interface() { return &slots_; }
    rma::ULONG32 AddRef() { return AddRefImpl(); }
    rma::ULONG32 Release() { return ReleaseImpl(); }

private:
    TKVRRaAudioStreamResponse() : slots_(*this) {}
    ~TKVRRaAudioStreamResponse() override = default;

    struct Slots final : rma::IRMAAudioStreamInfoResponse {
        explicit Slots(TKVRRaAudioStreamResponse& owner) : owner_(owner) {}
        rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
        rma::ULONG32 AddRef() override { return owner_.AddRefImpl(); }
        rma::ULONG32 Release() override { return owner_.ReleaseImpl(); }
        rma::PN_RESULT OnStream(rma::IRMAStream* stream) override;
        TKVRRaAudioStreamResponse& owner_;
    };
    Slots slots_;
};

// The engine player's error sink (defined with the player).
class TKVRErrorSink;

// What the player needs of the program around it.
struct TKVRPlayerServices {
    platform::IMainThreadLoop* loop = nullptr;               // required: the main thread's loop
    platform::Registry* registry = nullptr;                  // required: the engine folder, the preferred device
    platform::IAudioOutputDevices* outputDevices = nullptr;  // for CheckAudioDevice
    platform::IUserNotices* notices = nullptr;               // message boxes (none: not shown)
    std::function<void()> terminateApplication;              // asks the application to end
    std::string applicationTitle = "Sorvane";                // caption of the player's message boxes
    IEngineLibraryLoader* loader = nullptr;                  // none: dlopen
    rma::RMAOutput output = rma::RMAOutput::Automatic;       // where the engine plays
    std::string outputDeviceName;                            // the engine's output device; empty: the default
    // Overall limit of one OpenFile's wait for its worker (the worker itself makes at most three
    // attempts of about 250 ms each, plus the engine's open calls).
    std::chrono::milliseconds openTimeLimit{15000};
    TWaveFormatChooser chooseWaveFormat;                     // the copy's format-choice dialog (none: kept)
};

// The system's player: opens, checks, plays, pauses, stops and seeks recordings of both tasks
// through the player engine, reports position and length, and sends the playback levels to a window
// with a set delay.
//
// Threads: everything runs on the main thread except the open worker that OpenFile starts (it makes
// the engine's open calls and waits for the stream report that the main thread handles while OpenFile
// processes messages). Members the worker touches say so; every other member is main-thread only.
// The engine's reports arrive on the main thread through the call queue.
class TKVRRealAudioG2Play {
public:
    static constexpr const char* kRegistryRoot = "HKEY_CLASSES_ROOT";
    static constexpr const char* kEngineKey = "\\Software\\RealNetworks\\Preferences\\DT_Common";
    static constexpr const char* kSoundMapperKey = "Software\\Microsoft\\Multimedia\\Sound Mapper";
    static constexpr const char* kErrorPrefix = "KVRRealAudioG2Play error - \r";
    static constexpr std::uint32_t kAudioPushdownMs = 2000;
    static constexpr int kOpenAttempts = 3;
    static constexpr int kStreamWaitPasses = 5;  // of 50 ms per attempt
    static constexpr int kSettlePasses = 501;    // of 10 ms
    static constexpr int kZeroLevelPosts = 21;

    explicit TKVRRealAudioG2Play(TKVRPlayerServices services);
    ~TKVRRealAudioG2Play();
    TKVRRealAudioG2Play(const TKVRRealAudioG2Play&) = delete;
    TKVRRealAudioG2Play& operator=(const TKVRRealAudioG2Play&) = delete;

    // Published properties.
    platform::IMessageTarget* LevelDestHandle() const { return levelDest_; }
    void SetLevelDestHandle(platform::IMessageTarget* handle);
    std::uint32_t PacketsLevelDelay = 20;
    const std::vector<std::string>& HdrPropsLst() const { return hdrProps_; }
    TRmaAdviseEvent OnPosLen;
    TRmaStopEvent OnStop;
    TFileResultEvent OnFileResult;
    TFileSecurity FileSecurity() const { return fileSecurity_; }
    const std::string& StoredFileName() const { return storedFileName_; }

    // Public fields.
    std::string CurrentFile;
    std::uint8_t PlayState = 0;  // 0 nothing open or ended, 1 open at 0, 2 paused, 4 playing
    std::string ErrorText() const;
    std::string AudioFormatText;
    std::string Title, Author, Copyright, Comment;
    std::int64_t FileSize = 0;

    // Loads and sets up the engine; true at once when done before. Raises on any failure.
    bool InitEngine();
    // Raises unless the preferred playback device can play 44.1 kHz 16-bit stereo. Needs no engine.
    void CheckAudioDevice();
    // Opens Path in the engine, reads its header strings, checks its stamp and builds
    // AudioFormatText; returns after the open ended, the main thread's messages processed meanwhile.
    // False with ErrorText set when the file is not open. Raises only when the engine is not set up.
    bool OpenFile(const std::string& Path);
    void CheckInitialised() const;

    bool Play();
    bool PauseResume();
    bool Stop();
    bool Seek(std::uint32_t Position);
    bool WaitSettled();

    // Handlers of the engine's reports (called through the callback objects; public for tests).
    rma::PN_RESULT PosLength(rma::ULONG32 Pos, rma::ULONG32 Len);
    rma::PN_RESULT ClipStopped();
    rma::PN_RESULT PostSeekDone(rma::ULONG32 Old, rma::ULONG32 New);
    void BufferingDone(TKVRAdviseSink* Sender);
    void HookInit(const rma::RMAAudioFormat* Format);
    void HookBuffer(rma::RMAAudioData* Input, rma::RMAAudioData* Output);
    rma::PN_RESULT StreamInfo(rma::IRMAStream* Stream);
    void ResultTimer();
    // The engine's error report of an open file (a failed output device, audio that cannot be
    // decoded any more): the run's error text; a failed device is also shown, once until audio plays
    // again. Errors while a file is being opened are left to the open's own outcome.
    void EngineError(rma::PN_RESULT Code, const std::string& Message);

    // Copying the decoded audio into a WAV file. Each operation makes the copier when there is none.
    // PrepareWaveCopy raises when no file is loaded; it gives the copier the decoded audio's rate and
    // channels (and so resets the file format to that PCM format). The others raise the copier's texts.
    void PrepareWaveCopy();
    void ChooseWaveFormat();
    void WaveFormatText(std::string& text);
    double WaveKbitPerSec();
    // Starts the copy into WaveCopyFileName; an existing file of that name is replaced (once the
    // copy is complete) only when WaveCopyReplaceConfirmed is set.
    void StartWaveCopy();
    // Frees the copier, which finishes the file with what was copied. A copy with an end
    // (WaveCopyEndTime) that has not reached it counts as stopped: a file it was to replace stays.
    void StopWaveCopy();
    // The same for a copy that the browser saw reach its End Mark: it counts as complete.
    void CompleteWaveCopy();
    std::string WaveCopyFileName;
    bool WaveCopyReplaceConfirmed = false;
    // Where the copy ends, as a day serial of the recordings' time (the End Mark); 0: no end, the copy
    // runs until it is stopped. Each decoded buffer is cut there, reckoned from its own position in
    // its recording and the recording's start time (its name), so the copy holds exactly the audio
    // before the mark however late the player's reports come; the copy then finishes by itself.
    double WaveCopyEndTime = 0;
    bool WaveCopying() const { return waveCopying_; }
    // Called on the main thread after a copy ended other than by being stopped or reaching its end:
    // decoded audio of another rate or channel count arrived (the next recording of a stretch), the
    // file could not be written (a full disk) or not finished. The reason as text. The handler must
    // not block (a message box is shown later).
    std::function<void(const std::string& reason)> OnWaveCopyStopped;

    // For tests and the level window.
    std::size_t LevelQueueSize() const;
    bool SeekPending() const { return seekPending_; }
    bool BufferingPending() const { return bufferingPending_; }
    bool Initialised() const { return initialised_; }
    bool OpenDone() const;
    bool StreamReady() const { return streamReady_.load(); }
    int Channels() const { return channels_.load(); }
    std::uint32_t SampleRate() const { return sampleRate_.load(); }
    const std::string& MimeType() const { return mimeType_; }
    const std::string& CodecID() const { return codecId_; }
    std::uint32_t AvgBitRate() const { return avgBitRate_; }
    std::uint32_t Duration() const { return duration_; }
    std::uint32_t Preroll() const { return preroll_; }
    int OpenTries() const { return openTries_.load(); }
    bool FileResultPending() const { return fileResultTimer_; }
    // The hook currently added to the engine's audio player (empty when none).
    TKVRAudioHook* InstalledHook() const;

    // Shared with tests: the format text of the given open results.
    static std::string BitRateText(std::uint32_t avgBitRate);

private:
    void Shutdown();
    void ReleaseEngine();
    void OpenThreadProc();
    void EngineOpen(const std::string& Path);
    void StartResultTimer();
    void SetErrorText(const std::string& text);
    void ClearLevelQueue();
    void ShowMessage(const std::string& text, platform::NoticeIcon icon);
    void RequestTerminate();
    void BuildAudioFormatText();
    void OpenFault();

    TKVRPlayerServices services_;
    TDlopenEngineLoader defaultLoader_;
    IEngineLibraryLoader* loader_;
    TEngineCallQueue callQueue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // checked by delayed calls

    // Engine (main thread; the worker uses enginePlayer_ while it runs, which stays set meanwhile).
    void* engineLib_ = nullptr;
    rma::FPRMACreateEngine createEngineProc_ = nullptr;
    rma::FPRMACloseEngine closeEngineProc_ = nullptr;
    bool initialised_ = false;
    RmaRef<rma::IRMAClientEngine> engine_;
    RmaRef<rma::IRmaPlayer> enginePlayer_;
    RmaRef<rma::IRMAPlayer2> enginePlayer2_;
    RmaRef<TKVRAdviseSink> adviseSink_;
    RmaRef<TKVRErrorSink> errorSink_;  // registered when the engine takes error sinks
    RmaRef<rma::IRMAStream> engineStream_;
    RmaRef<rma::IRMAStreamSource> engineStreamSource_;
    RmaRef<rma::IUnknown> engineSource_;
    RmaRef<rma::IRMAValues> streamHeader_;
    RmaRef<rma::IRMAAudioPushdown> audioPushdown_;
    RmaRef<TKVRRaAudioStreamResponse> streamResponse_;
    RmaRef<rma::IUnknown> clientContext_;

    // Shared with the open worker; every access under openLock_ (never held across an engine call
    // that could wait for the main thread).
    mutable std::mutex openLock_;
    RmaRef<rma::IRMAAudioPlayer> audioPlayer_;  // written by the worker at each attempt, read by StreamInfo
    RmaRef<TKVRAudioHook> audioHook_;           // the hook of the current attempt: worker writes, StreamInfo reads
    RmaRef<TKVRAudioHook> installedHook_;       // the hook added to audioPlayer_: StreamInfo adds, the worker removes
    std::string errorText_;                     // worker (attempt start, failures) and main thread (StreamInfo, Play)
    bool openDone_ = true;                      // false from OpenFile's start until the worker's end
    bool openFaulted_ = false;                  // the engine's open call threw; the worker sets it

    // The open worker: joined by OpenFile when it ended, else by the next OpenFile or the destructor.
    std::thread openThread_;
    std::atomic<bool> openCancel_{false};       // main thread asks the worker to stop (time limit, destruction)
    std::atomic<bool> streamReady_{false};      // worker clears at each open, StreamInfo and failures set it
    std::atomic<bool> hookAdded_{false};        // per attempt: worker clears, StreamInfo sets
    std::atomic<bool> hookInitialised_{false};  // worker clears at each attempt, HookInit sets
    std::atomic<int> openTries_{0};             // worker counts, tests read
    int waitCount_ = 0;                         // worker only
    bool responseAdded_ = false;                // worker only (the response is added at the first attempt)
    std::string openPath_;                      // set before the worker starts, read-only while it runs
    std::atomic<int> channels_{0};              // worker clears at each attempt, HookInit sets, main reads
    std::atomic<std::uint32_t> sampleRate_{0};  // StreamInfo and HookInit set, main reads

    // Main thread.
    platform::IMessageTarget* levelDest_ = nullptr;
    std::vector<std::string> hdrProps_;
    TFileSecurity fileSecurity_ = TFileSecurity::fsNotPresent;
    std::string storedFileName_;
    bool seekPending_ = false;
    bool bufferingPending_ = false;
    bool fileResultTimer_ = false;
    bool runFailed_ = false;          // ErrorText holds the engine's error of a run, not of the open
    bool deviceErrorShown_ = false;   // a device failure was shown and no audio has played since
    std::vector<std::string> codecIds_, codecKinds_, codecTexts_, mimeTypes_;
    int codecIndex_ = -1;
    int mimeKind_ = -1;
    std::string mimeType_, codecId_;
    std::uint32_t avgBitRate_ = 0;
    std::uint32_t duration_ = 0;
    std::uint32_t preroll_ = 0;
    TDSWaveUtilsKVR waveUtils_;
    TKVRRaWavCopy& waveCopy();
    // Finishes and frees the copier; a failure, or the given reason, goes to OnWaveCopyStopped.
    void EndWaveCopy(bool complete, std::string reason);
    // Writes what of a decoded buffer lies before the copy's end; ends the copy there or on failure.
    void CopyBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t timeMs);
    std::unique_ptr<TKVRRaWavCopy> waveCopy_;
    bool waveCopying_ = false;

    // Filled and drained on the main thread, emptied by the worker: its own lock.
    mutable std::mutex levelLock_;
    std::deque<TLevelPair> levelQueue_;
};

} // namespace sorvane
