/*
 * Plays RealAudio and other streams through an engine library loaded at run time, meters the
 * decoded audio and can copy it to a wave file. InitEngine must succeed before a file is opened or
 * moved about in; those calls raise otherwise. OpenFile lets a worker thread drive the engine
 * while the calling thread keeps the message loop going, and the stream and format reports fill in
 * what it waits for. Decoded buffers then queue one level pair each and feed a running copy, while
 * position reports take the pairs out again and post them. openLock_ and levelLock_ guard the
 * state these paths share.
 */
#include "playback/KVRRealAudioG2Play.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "platform/audio/PortAudioSession.h"
#include "platform/files/TextFormat.h"
#include "streams/WaveUtilsKVR.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recordings/RecordingFileName.h"

namespace sorvane {

using namespace rma;

namespace {

constexpr std::uint32_t kOpaqueCodecFirst = 60;  // the codec's code lies at byte 60 + i, i = 0..10
// With 11 steps the last code tried covers bytes 70 to 73, so opaque data of 74 bytes or more is
// searched in full and shorter data only as far as four whole bytes remain.
constexpr std::uint32_t kOpaqueCodecSteps = 11;

// RealAudio codecs the engine decodes that the codec table gives no kind word or text: 14.4
// ("lpcJ"), 28.8 ("28_8") and lossless ("ralf"). A stream of one of them opens like one of the table
// whose text is empty; only a stream without any code the engine plays is refused.
const char* const kUntabledCodecIds[] = {"lpcJ", "28_8", "ralf"};

// When a code is a failure, raises the player's error text with the step's message.
void CheckResult(PN_RESULT code, const std::string& message)
{
    if (PN_FAILED(code))
        throw std::runtime_error(std::string(TKVRRealAudioG2Play::kErrorPrefix) + message);
}

std::string Lower(std::string s)
{
    // The character goes in as unsigned char because tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int IndexOfNoCase(const std::vector<std::string>& list, const std::string& value)
{
    // Both sides are lowered, so case never decides a match; the first equal entry wins and -1
    // means none. Callers use the result as an index into parallel tables and must test it first.
    const std::string key = Lower(value);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (Lower(list[i]) == key)
            return static_cast<int>(i);
    return -1;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Trim(const std::string& s)
{
    // Only blanks are cut, not tabs or line ends. A text of nothing but blanks has no first
    // character to keep and gives an empty string.
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The component as the engine player's client context: an object that answers no engine interface.
class TClientContext final : public IUnknown, public TInterfacedObject {
public:
    PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override
    {
        if (!object)
            return PNR_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            // The pointer handed out carries a reference of its own, which the asker releases;
            // without this count the object could go while the asker still holds it.
            AddRef();
            return PNR_OK;
        }
        *object = nullptr;
        return PNR_NOINTERFACE;
    }
    ULONG32 AddRef() override { return AddRefImpl(); }
    ULONG32 Release() override { return ReleaseImpl(); }
};

} // namespace

// The engine player's error sink: hands each error report to OnError. No exception leaves the slot.
// Thread contract: the engine calls the slot on the main thread only; OnError is set and cleared
// there.
class TKVRErrorSink final : public IRMAErrorSink, public TInterfacedObject {
public:
    static RmaRef<TKVRErrorSink> Create() { return RmaRef<TKVRErrorSink>::adopt(new TKVRErrorSink); }

    std::function<void(PN_RESULT, const std::string&)> OnError;

    PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override
    {
        if (!object)
            return PNR_POINTER;
        if (iid == IID_IUnknown || iid == IID_IRMAErrorSink) {
            *object = static_cast<IRMAErrorSink*>(this);
            AddRef();
            return PNR_OK;
        }
        *object = nullptr;
        return PNR_NOINTERFACE;
    }
    ULONG32 AddRef() override { return AddRefImpl(); }
    ULONG32 Release() override { return ReleaseImpl(); }
    PN_RESULT ErrorOccurred(PN_RESULT code, const char* message) override
    {
        try {
            // A missing message becomes an empty text, and an exception from the handler is
            // swallowed here, so the engine is told PNR_OK in either case.
            if (OnError)
                OnError(code, message ? message : "");
        } catch (...) {
        }
        return PNR_OK;
    }

private:
    // Constructor and destructor are private, so a sink is made only through Create and cannot be
    // placed on the stack or deleted directly while the engine still refers to it.
    TKVRErrorSink() = default;
    ~TKVRErrorSink() override = default;
};

// ---------------------------------------------------------------------------------------------
// Stream-information response

PN_RESULT TKVRRaAudioStreamResponse::Slots::QueryInterface(const RMAGUID& iid, void** object)
{
    if (!object)
        return PNR_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRMAAudioStreamInfoResponse) {
        *object = static_cast<IRMAAudioStreamInfoResponse*>(this);
        AddRef();
        return PNR_OK;
    }
    *object = nullptr;
    return PNR_NOINTERFACE;
}

PN_RESULT TKVRRaAudioStreamResponse::Slots::OnStream(IRMAStream* stream)
{
    RmaRef<IRMAStream> hold(stream);
    try {
        // The handler's own result is dropped: the engine hears PNR_OK even when StreamInfo
        // refuses the stream. The refusal reaches OpenFile through the error text and streamReady_
        // instead.
        if (owner_.OnStream)
            owner_.OnStream(stream);
    } catch (...) {
        return PNR_FAIL;
    }
    return PNR_OK;
}

// ---------------------------------------------------------------------------------------------
// Creation

TKVRRealAudioG2Play::TKVRRealAudioG2Play(TKVRPlayerServices services)
    : services_(std::move(services)),
      loader_(services_.loader ? services_.loader : &defaultLoader_),
      callQueue_(*services_.loop)
{
    // One response object serves every open of this player. Its handler holds a bare this pointer,
    // so the player has to outlive the reports. services_.loop was dereferenced above for the call
    // queue and must therefore be set.
    streamResponse_ = TKVRRaAudioStreamResponse::Create();
    streamResponse_->OnStream = [this](IRMAStream* stream) { return StreamInfo(stream); };
}

// The alive flag goes down first, so a result timer still waiting in the loop does nothing when it
// fires. A player whose set-up never finished has nothing to stop and only releases what it holds.
TKVRRealAudioG2Play::~TKVRRealAudioG2Play()
{
    *alive_ = false;
    // The worker of an open that ran out of time uses the engine player: it stops at its next look
    // at the flag and is joined before the engine goes.
    openCancel_ = true;
    if (openThread_.joinable())
        openThread_.join();
    if (initialised_)
        Shutdown();
    else
        ReleaseEngine();
    callQueue_.DiscardAll();
    ClearLevelQueue();
}

void TKVRRealAudioG2Play::SetLevelDestHandle(platform::IMessageTarget* handle)
{
    if (handle != levelDest_)
        levelDest_ = handle;
}

std::string TKVRRealAudioG2Play::ErrorText() const
{
    // The text is copied under the lock, since the opening worker may replace it at the same
    // moment.
    std::lock_guard lock(openLock_);
    return errorText_;
}

void TKVRRealAudioG2Play::SetErrorText(const std::string& text)
{
    std::lock_guard lock(openLock_);
    errorText_ = text;
}

bool TKVRRealAudioG2Play::OpenDone() const
{
    std::lock_guard lock(openLock_);
    return openDone_;
}

TKVRAudioHook* TKVRRealAudioG2Play::InstalledHook() const
{
    // The pointer returned carries no reference. The next open attempt or the release of the
    // engine can drop the hook, so a caller must not keep it beyond that.
    std::lock_guard lock(openLock_);
    return installedHook_.get();
}

std::size_t TKVRRealAudioG2Play::LevelQueueSize() const
{
    std::lock_guard lock(levelLock_);
    return levelQueue_.size();
}

void TKVRRealAudioG2Play::ClearLevelQueue()
{
    std::lock_guard lock(levelLock_);
    levelQueue_.clear();
}

void TKVRRealAudioG2Play::ShowMessage(const std::string& text, platform::NoticeIcon icon)
{
    if (services_.notices)
        services_.notices->showMessage(services_.applicationTitle, text, icon);
}

void TKVRRealAudioG2Play::RequestTerminate()
{
    if (services_.terminateApplication)
        services_.terminateApplication();
}

void TKVRRealAudioG2Play::CheckInitialised() const
{
    // This also raises after ReleaseEngine, which clears the flag; a later InitEngine sets it
    // again.
    if (!initialised_)
        throw std::runtime_error("KVRRealAudioG2Play not initialised!");
}

// ---------------------------------------------------------------------------------------------
// Engine set-up and shut-down

bool TKVRRealAudioG2Play::InitEngine()
{
    if (initialised_)
        return true;
    // The delay is the number of level pairs PosLength holds back, so it sets how far the posted
    // levels trail the decoding.
    if (PacketsLevelDelay < 1 || PacketsLevelDelay > 100) {
        ShowMessage("LevelDelay must be 1..100", platform::NoticeIcon::Error);
        RequestTerminate();
    }

    platform::Registry& registry = *services_.registry;
    const std::string keyText = Quoted("\\" + platform::Registry::keyName(kRegistryRoot, kEngineKey));
    if (!registry.keyExists(kRegistryRoot, kEngineKey))
        throw std::runtime_error(std::string(kErrorPrefix) + "Could not open registry key for RealPlayer file path..\r" +
                                 keyText);
    const std::string folder = registry.readValue(kRegistryRoot, kEngineKey).value_or("");
    // With the error code argument a folder that cannot be examined counts as no directory,
    // instead of raising a filesystem exception without the player's own text.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        throw std::runtime_error(std::string(kErrorPrefix) + "The registry key for RealPlayer file path\r" + keyText +
                                 "\rcontained the value\r" + Quoted(folder) + "\rThis is not a valid path.");

    // The library name is appended to the folder text as it stands.
    const std::string libraryPath = folder + kEngineLibraryName;
    // The library outlives ReleaseEngine, so a second set-up after a shut-down finds it loaded and
    // only looks up the two procedures again.
    if (!engineLib_) {
        std::string error;
        engineLib_ = loader_->Load(libraryPath, error);
        if (!engineLib_)
            throw std::runtime_error(std::string(kErrorPrefix) + "Could not load dynamic link library\r" +
                                     Quoted(libraryPath) + "\rWindows said - " + Quoted(error) + ".");
    }
    createEngineProc_ = reinterpret_cast<FPRMACreateEngine>(loader_->Symbol(engineLib_, kCreateEngineName));
    closeEngineProc_ = reinterpret_cast<FPRMACloseEngine>(loader_->Symbol(engineLib_, kCloseEngineName));
    if (!createEngineProc_ || !closeEngineProc_)
        throw std::runtime_error(std::string(kErrorPrefix) +
                                 "Could not get addresses for RealPlayer client procedures\r" +
                                 Quoted(kCreateEngineName) + " and/or " + Quoted(kCloseEngineName) + ".");

    try {
        // The device name is passed as a pointer into services_, which lives as long as the player
        // does.
        RMAEngineHost host{sizeof(RMAEngineHost), kEngineHostVersion, &callQueue_, &TEngineCallQueue::Post,
                           services_.output, services_.outputDeviceName.c_str(), nullptr, nullptr,
                           RMALogLevel::Off, &platform::PortAudioSession::lockForLibrary,
                           &platform::PortAudioSession::unlockForLibrary, nullptr};
        PN_RESULT r = PNR_FAIL;
        try {
            r = createEngineProc_(engine_.put(), &host);
        } catch (...) {
            // An exception from the library's entry procedure is turned into a failing code, so
            // the caller gets the same error text as for an ordinary refusal.
            r = PNR_FAIL;
        }
        // A success code without an object counts as a failure, because the next step calls
        // through the pointer. The player object below is treated the same way.
        if (PN_SUCCEEDED(r) && !engine_)
            r = PNR_FAIL;
        CheckResult(r, "Could not create RealPlayer Client BuildEngine.");

        r = engine_->CreatePlayer(enginePlayer_.put());
        if (PN_SUCCEEDED(r) && !enginePlayer_)
            r = PNR_FAIL;
        CheckResult(r, "Could not create RealPlayer object.");
        clientContext_ = RmaRef<IUnknown>::adopt(new TClientContext);
        enginePlayer_->SetClientContext(clientContext_.get());

        enginePlayer2_ = rmaQuery<IRMAPlayer2>(enginePlayer_.get(), IID_IRMAPlayer2);
        // The query gives a pointer and no code, so a null one is mapped to PNR_NOINTERFACE to let
        // CheckResult raise the text.
        CheckResult(enginePlayer2_ ? PNR_OK : PNR_NOINTERFACE, "Could not create RealPlayer2 object.");
        audioPushdown_ = rmaQuery<IRMAAudioPushdown>(enginePlayer_.get(), IID_IRMAAudioPushdown);
        CheckResult(audioPushdown_ ? PNR_OK : PNR_NOINTERFACE, "Could not create AudioPushdown object.");
        CheckResult(audioPushdown_->SetAudioPushdown(kAudioPushdownMs), "Could not set AudioPushdown.");

        adviseSink_ = TKVRAdviseSink::Create(enginePlayer_.get());
        CheckResult(adviseSink_ ? PNR_OK : PNR_FAIL, "Could not get Player AdviseSink.");
        // These handlers hold a bare this pointer. ReleaseEngine drops the sink only after the
        // engine player is closed, so reports made during the closing still find it.
        adviseSink_->OnStop = [this] { return ClipStopped(); };
        adviseSink_->OnPosLength = [this](ULONG32 pos, ULONG32 len) { return PosLength(pos, len); };
        adviseSink_->OnPostSeek = [this](ULONG32 oldPos, ULONG32 newPos) { return PostSeekDone(oldPos, newPos); };
        adviseSink_->OnBuffering = [this](TKVRAdviseSink* sender) { BufferingDone(sender); };

        // Errors of a running file (a playback device that failed) reach the operator through the
        // error sink; an engine without error sinks plays all the same.
        if (auto control = rmaQuery<IRMAErrorSinkControl>(enginePlayer_.get(), IID_IRMAErrorSinkControl)) {
            auto sink = TKVRErrorSink::Create();
            sink->OnError = [this](PN_RESULT code, const std::string& message) { EngineError(code, message); };
            // A sink the engine refuses is not kept: errorSink_ stays empty and the local
            // reference is given up at the end of this block.
            if (PN_SUCCEEDED(control->AddErrorSink(sink.get())))
                errorSink_ = sink;
        }
    } catch (...) {
        // Set-up may have stopped at any step, so the release has to cope with a half-built
        // player; it tests the engine, the player and the error sink before using them.
        ReleaseEngine();
        throw;
    }

    // The three codec lists are read with one common index and must stay in step. "dnet" is entry
    // 1 in the first, which gives "Music" and "(RA 3/5)" in the others.
    codecIds_ = {"sipr", "dnet", "cook", "atrc", "raac", "racp"};
    codecKinds_ = {"Voice", "Music", "Music", "Music", "Music", "Music"};
    codecTexts_ = {"", "(RA 3/5)", "", "(ATRAC 3)", "(AAC)", "(aacPlus)"};
    // The order matters: BuildAudioFormatText takes positions 0 to 2 as the kinds with a word of
    // their own and 3 to 6 as those described from the wave file itself. A type put in between
    // would shift both ranges.
    mimeTypes_ = {"audio/x-pn-realaudio", "audio/MPEG-ELEMENTARY", "audio/x-pn-wav", "audio/L16",
                  "audio/x-pn-windows-acm", "audio/PCMA", "audio/MPA"};
    initialised_ = true;
    return true;
}

// Drops every engine object; closes the player and the engine when they exist. The library stays
// loaded.
void TKVRRealAudioG2Play::ReleaseEngine()
{
    {
        // Only these three are dropped under the lock, since InstalledHook and the open and report
        // paths read them under it.
        std::lock_guard lock(openLock_);
        audioPlayer_.reset();
        audioHook_.reset();
        installedHook_.reset();
    }
    enginePlayer2_.reset();
    engineSource_.reset();
    engineStreamSource_.reset();
    engineStream_.reset();
    streamHeader_.reset();
    audioPushdown_.reset();
    // The interfaces and stream objects obtained through the player were let go above, before the
    // player itself is closed. The player goes before the engine that made it.
    if (engine_ && enginePlayer_)
        engine_->ClosePlayer(enginePlayer_.get());
    enginePlayer_.reset();
    if (engine_ && closeEngineProc_)
        closeEngineProc_(engine_.detach());  // CloseEngine releases the reference CreateEngine gave
    engine_.reset();
    adviseSink_.reset();
    // The engine may still hold a reference to the sink, so the reset below need not destroy it.
    // With the handler cleared, a late report no longer reaches this object.
    if (errorSink_)
        errorSink_->OnError = nullptr;
    errorSink_.reset();
    clientContext_.reset();
    // Calls the engine left in the queue are thrown away, as what they would work on has just been
    // released.
    callQueue_.DiscardAll();
    initialised_ = false;
}

void TKVRRealAudioG2Play::Shutdown()
{
    if (enginePlayer_)
        enginePlayer_->Stop();
    ReleaseEngine();
    ClearLevelQueue();
}

// ---------------------------------------------------------------------------------------------
// Playback-device check

void TKVRRealAudioG2Play::CheckAudioDevice()
{
    platform::IAudioOutputDevices* devices = services_.outputDevices;
    // A missing device list counts as no devices, so it ends in the same error as a computer
    // without any.
    const int count = devices ? devices->count() : 0;
    if (count <= 0)
        throw std::runtime_error("There are no audio playback devices on this computer!");
    const std::string preferred =
        services_.registry->readValue("HKEY_CURRENT_USER", kSoundMapperKey, "Playback").value_or("");
    // Only the first 32 characters of a device's name count, both in the comparison with the
    // preferred name and in the error text.
    auto productName = [&](int device) { return devices->productName(device).substr(0, 32); };
    int chosen = -1;
    for (int device = 0; device < count; ++device) {
        if (productName(device) == preferred) {
            chosen = device;
            break;
        }
    }
    // No device bears the preferred name: the system's default device decides.
    if (chosen < 0) {
        chosen = devices->defaultDevice();
        // A default outside the list falls back to device 0, which exists because the count was
        // found to be above zero.
        if (chosen < 0 || chosen >= count)
            chosen = 0;
    }
    if (!devices->canPlayCdFormat(chosen))
        throw std::runtime_error("The audio device " + Quoted(productName(chosen)) +
                                 "\rcannot play this type of audio!\r\rCheck your Control Panel settings.");
}

// ---------------------------------------------------------------------------------------------
// Opening a file

namespace {

// The engine's open call threw instead of answering with a code.
struct OpenCallFault {};

} // namespace

// Opens a file and returns true once its stream is recognised; otherwise it returns false with the
// reason in ErrorText. It raises when the engine is not initialised. The message loop runs while
// it waits, so the application's own handlers can be called before it returns.
bool TKVRRealAudioG2Play::OpenFile(const std::string& Path)
{
    CheckInitialised();
    if (openThread_.joinable()) {
        if (!OpenDone()) {
            // The worker of an open that ran out of time is still inside the engine.
            SetErrorText(std::string(kErrorPrefix) + "The previous file is still being opened.");
            CurrentFile.clear();
            PlayState = 0;
            return false;
        }
        // The finished worker has to be joined before openThread_ is assigned again: assigning to
        // a std::thread that is still joinable terminates the program.
        openThread_.join();
    }

    PlayState = 0;
    // Kept in a member because the worker reads it, and because HookInit names this file when a
    // format report arrives while the open is still going on.
    openPath_ = Path;
    AudioFormatText = "Unknown Audio Format";
    streamReady_ = false;
    fileSecurity_ = TFileSecurity::fsNotPresent;
    storedFileName_.clear();
    {
        // The done flag must be down before the worker starts, or the wait below would end at once
        // on the result of the previous open.
        std::lock_guard lock(openLock_);
        openDone_ = false;
        openFaulted_ = false;
    }
    openTries_ = 0;
    openCancel_ = false;
    runFailed_ = false;
    Title.clear();
    Author.clear();
    Copyright.clear();
    Comment.clear();
    FileSize = 0;
    // Nothing of the previous file's stream may stand in for this one's.
    mimeType_.clear();
    // -1 stands for no kind and no codec, since 0 is a valid index into the tables.
    mimeKind_ = -1;
    codecIndex_ = -1;
    codecId_.clear();
    avgBitRate_ = 0;
    channels_ = 0;
    sampleRate_ = 0;
    hookInitialised_ = false;

    try {
        openThread_ = std::thread([this] { OpenThreadProc(); });
    } catch (const std::system_error& e) {
        // No worker runs in this case, so the flag is set here; the wait loop is then passed over
        // and the text makes the open fail.
        std::lock_guard lock(openLock_);
        openDone_ = true;
        errorText_ = std::string(kErrorPrefix) + e.what();
    }

    const auto deadline = std::chrono::steady_clock::now() + services_.openTimeLimit;
    bool timedOut = false;
    while (!OpenDone()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The flag only asks the worker to stop; it looks at it between its waits and cannot
            // leave a call inside the engine early.
            openCancel_ = true;
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The call queue given to the engine is built on this loop, so the reports the worker
        // waits for may depend on messages being processed here. A plain sleep could hold them
        // back until the time limit.
        services_.loop->processMessages();
    }
    // After a timeout the worker may still sit inside the engine, and joining would block here.
    // The next OpenFile or the destructor joins it.
    if (!timedOut && openThread_.joinable())
        openThread_.join();

    bool faulted = false;
    {
        std::lock_guard lock(openLock_);
        faulted = openFaulted_;
    }
    // StreamInfo empties the error text once it knows the MIME type. An empty text without a ready
    // stream therefore means that the type was accepted and only the codec search found nothing.
    if (faulted)
        OpenFault();
    else if (timedOut)
        SetErrorText(std::string(kErrorPrefix) + "RealPlayer did not open the file in time: " + Path);
    else if (!streamReady_ && ErrorText().empty())
        // A RealAudio stream whose codec none of the attempts could tell.
        SetErrorText(std::string(kErrorPrefix) + "The audio codec of this file is not known: " + Path);

    // Header strings and the stamp, also for a file that did not open.
    const TStampCheckResult stamp = CheckFileStamp(Path);
    Title = stamp.title;
    Author = stamp.author;
    Copyright = stamp.copyright;
    Comment = stamp.comment;
    FileSize = stamp.fileSize;
    storedFileName_ = stamp.storedFileName;
    switch (stamp.verdict) {
    case TStampVerdict::Verified: fileSecurity_ = TFileSecurity::fsFileNameOK; break;
    case TStampVerdict::NameMismatch: fileSecurity_ = TFileSecurity::fsFileNameMisMatch; break;
    case TStampVerdict::HashMismatch: fileSecurity_ = TFileSecurity::fsHashMisMatch; break;
    case TStampVerdict::NotPresent: fileSecurity_ = TFileSecurity::fsNotPresent; break;
    }

    // The error text alone decides the outcome: streamReady_ is also set for a refused stream,
    // merely to end the waiting.
    if (!ErrorText().empty()) {
        // The engine's first position report of a stream the player refused may have come meanwhile.
        CurrentFile.clear();
        PlayState = 0;
        return false;
    }
    // Set only for an opened file and before the format text is built, which reads the wave file
    // by this name. EngineError takes an empty name as a file that never opened.
    CurrentFile = Path;
    PlayState = 1;

    // The stereo word comes from the hook's format report, which follows the stream report.
    const auto initDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The wait is at most half a second. If the report stays away, the text is built without the
    // stereo word and the open still succeeds.
    while (!hookInitialised_ && std::chrono::steady_clock::now() < initDeadline) {
        services_.loop->processMessages();
        if (!hookInitialised_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    BuildAudioFormatText();
    return true;
}

std::string TKVRRealAudioG2Play::BitRateText(std::uint32_t avgBitRate)
{
    // The rate comes in bits per second. 20000 becomes 20.0 and is formatted four wide as "  20",
    // which Trim shortens to "20". Rates below 10000 take the other pattern.
    const double kbps = avgBitRate / 1000.0;
    return Trim(platform::formatText(avgBitRate < 10000 ? "%2.1g" : "%4.0f", {kbps}));
}

void TKVRRealAudioG2Play::BuildAudioFormatText()
{
    static const char* const kindWords[] = {"RealAudio", "MPEG", "Windows Media"};
    // These kinds get their whole text from the wave file. With no known kind at all, the text
    // OpenFile set, "Unknown Audio Format", stays.
    if (mimeKind_ >= 3 && mimeKind_ <= 6) {
        AudioFormatText = WaveFileDescription(CurrentFile);
        return;
    }
    if (mimeKind_ < 0 || mimeKind_ > 2)
        return;
    std::string codecKind, codecText;
    if (mimeKind_ == 0 && codecIndex_ >= 0) {
        codecKind = codecKinds_[static_cast<std::size_t>(codecIndex_)];
        codecText = codecTexts_[static_cast<std::size_t>(codecIndex_)];
        // Besides building the text, this sets how many level pairs PosLength holds back: 17 for
        // the two AAC entries and 20 for the other RealAudio codecs.
        PacketsLevelDelay = (codecText == "(AAC)" || codecText == "(aacPlus)") ? 17 : 20;
    } else if (mimeKind_ == 0 && !codecId_.empty()) {
        PacketsLevelDelay = 20;  // a codec the engine plays that the table has no text for (none of AAC)
    }
    const std::string stereo = channels_ == 2 ? "Stereo " : "";
    // For kind 0, codec entry 1, 20000 bits per second and two channels this gives "RealAudio 20
    // Kbps Stereo Music (RA 3/5)". Empty words leave their separating blanks at the end.
    AudioFormatText = std::string(kindWords[mimeKind_]) + " " + BitRateText(avgBitRate_) + " Kbps " + stereo +
                      codecKind + " " + codecText;
}

void TKVRRealAudioG2Play::OpenThreadProc()
{
    try {
        // streamReady_ means that the attempt is decided, not that it went well: EngineOpen and
        // StreamInfo set it after a failure too, so a refused file is not tried again. Further
        // attempts are made only while no decision has come.
        while (!streamReady_ && openTries_ < kOpenAttempts && !openCancel_) {
            EngineOpen(openPath_);
            while (!streamReady_ && waitCount_ < kStreamWaitPasses && !openCancel_) {
                // EngineOpen sets waitCount_ back to 0, so each attempt gets its full number of 50
                // ms passes. A cancel is noticed after one pass at the latest.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++waitCount_;
            }
            ++openTries_;
        }
    } catch (const OpenCallFault&) {
        std::lock_guard lock(openLock_);
        openFaulted_ = true;
    } catch (...) {
        // An exception that left a thread procedure would terminate the program, so any kind is
        // noted as a fault, and OpenFile deals with it on its own thread.
        std::lock_guard lock(openLock_);
        openFaulted_ = true;
    }
    // The done flag is the worker's last act, after the results are in place, because OpenFile
    // reads them as soon as it sees the flag.
    std::lock_guard lock(openLock_);
    openDone_ = true;
}

void TKVRRealAudioG2Play::EngineOpen(const std::string& Path)
{
    hookAdded_ = false;
    // This text stands until StreamInfo recognises a MIME type, so it is what the operator gets
    // when the engine reports no stream in any attempt.
    SetErrorText("Unknown File Format");
    waitCount_ = 0;
    try {
        // A new hook for this attempt; the hook an earlier open added comes off the audio player, so
        // that every decoded buffer is metered once.
        auto hook = TKVRAudioHook::Create();
        hook->OnBuffer = [this](RMAAudioData* in, RMAAudioData* out) { HookBuffer(in, out); };
        hook->OnInit = [this](RMAAudioFormat* format) { HookInit(format); };
        RmaRef<TKVRAudioHook> previous;
        RmaRef<IRMAAudioPlayer> previousPlayer;
        {
            // Hooks are exchanged under the lock, but the old one is taken off the audio player
            // after the lock is let go. A callback the engine makes from that call can then take
            // openLock_ without blocking.
            std::lock_guard lock(openLock_);
            previous = std::move(installedHook_);
            installedHook_.reset();
            previousPlayer = audioPlayer_;
            audioHook_ = hook;
        }
        if (previous && previousPlayer)
            previousPlayer->RemovePostMixHook(previous->Interface());
        // Cleared so that OpenFile's wait and the metering take only a format report belonging to
        // the new hook.
        hookInitialised_ = false;
        channels_ = 0;

        auto audioPlayer = rmaQuery<IRMAAudioPlayer>(enginePlayer_.get(), IID_IRMAAudioPlayer);
        CheckResult(audioPlayer ? PNR_OK : PNR_NOINTERFACE, "Could not create Real AudioPlayer object.");
        {
            std::lock_guard lock(openLock_);
            audioPlayer_ = audioPlayer;
        }
        if (!responseAdded_) {
            CheckResult(audioPlayer->AddStreamInfoResponse(streamResponse_->Interface()),
                        "Could not add StreamInfoResponse object.");
            responseAdded_ = true;
        }
        // Level pairs left from the previous file would otherwise be posted as the first levels of
        // this one.
        ClearLevelQueue();

        const std::string url = "file:" + Path;
        PN_RESULT r = PNR_FAIL;
        try {
            r = enginePlayer_->OpenURL(url.c_str());
        } catch (...) {
            streamReady_ = false;
            // A throw from the engine is kept apart from a failing code. The code ends only this
            // open with a text, while the throw makes OpenFile give up the whole engine.
            throw OpenCallFault{};
        }
        CheckResult(r, "RealPlayer could not open File: " + Path);
    } catch (const OpenCallFault&) {
        throw;
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        // Marks the attempt as decided, which ends the worker's loop; the text set just before
        // tells OpenFile that it failed.
        streamReady_ = true;
    }
}

// The engine's open call threw: reported here on the main thread, the engine is given up (every
// later call raises "not initialised") and the application is asked to end.
void TKVRRealAudioG2Play::OpenFault()
{
    ShowMessage("Major Application Error!", platform::NoticeIcon::Error);
    ReleaseEngine();
    RequestTerminate();
}

// Takes the engine's report of a stream: puts the hook on the audio player, walks from the player
// to the stream header and reads type, times and codec from it. A report that comes after the
// decision is refused.
PN_RESULT TKVRRealAudioG2Play::StreamInfo(IRMAStream* Stream)
{
    RmaRef<IRMAStream> hold(Stream);
    hdrProps_.clear();
    if (streamReady_)
        return PNR_FAIL;
    try {
        RmaRef<IRMAAudioPlayer> audioPlayer;
        RmaRef<TKVRAudioHook> hook;
        {
            // References are copied under the lock, so the engine calls below run without it and
            // both objects stay alive through them.
            std::lock_guard lock(openLock_);
            audioPlayer = audioPlayer_;
            hook = audioHook_;
        }
        if (hookAdded_) {
            // The same attempt reported its stream again.
            if (audioPlayer && hook)
                audioPlayer->RemovePostMixHook(hook->Interface());
            std::lock_guard lock(openLock_);
            if (installedHook_.get() == hook.get())
                installedHook_.reset();
        } else {
            CheckResult(audioPlayer && hook ? audioPlayer->AddPostMixHook(hook->Interface(), 0, 0) : PNR_FAIL,
                        "Could not add PostMixHook.");
            {
                // Noted only once the audio player has taken the hook, so the next EngineOpen
                // knows which hook it must remove.
                std::lock_guard lock(openLock_);
                installedHook_ = hook;
            }
            hookAdded_ = true;
        }

        PN_RESULT r = enginePlayer_->GetSource(0, engineSource_.put());
        CheckResult(PN_SUCCEEDED(r) && engineSource_ ? PNR_OK : PNR_FAIL, "Could not get Source of Stream.");
        engineStreamSource_ = rmaQuery<IRMAStreamSource>(engineSource_.get(), IID_IRMAStreamSource);
        CheckResult(engineStreamSource_ ? PNR_OK : PNR_FAIL, "Could not get StreamSource.");
        RmaRef<IUnknown> streamUnknown;
        r = engineStreamSource_->GetStream(0, streamUnknown.put());
        engineStream_ = PN_SUCCEEDED(r) ? rmaQuery<IRMAStream>(streamUnknown.get(), IID_IRMAStream) : nullptr;
        CheckResult(engineStream_ ? PNR_OK : PNR_FAIL, "Could not get Stream.");
        streamHeader_ = RmaRef<IRMAValues>(engineStream_->GetHeader());
        CheckResult(streamHeader_ ? PNR_OK : PNR_FAIL, "Could not get Stream Header.");
        IRMAValues* header = streamHeader_.get();

        RmaRef<IRMABuffer> text;
        if (PN_SUCCEEDED(header->GetPropertyCString(kHeaderMimeType, text.put())) && text) {
            const char* bytes = reinterpret_cast<const char*>(text->GetBuffer());
            const std::size_t size = bytes ? text->GetSize() : 0;
            // The text ends at the first zero byte or at the buffer's size, whichever comes first:
            // "audio/L16" in a 10-byte buffer with its terminator gives 9 characters. A null
            // buffer has size 0 here and gives an empty text.
            mimeType_.assign(bytes, std::find(bytes, bytes + size, '\0'));
        }
        mimeKind_ = IndexOfNoCase(mimeTypes_, mimeType_);
        if (mimeKind_ < 0) {
            if (!mimeType_.empty())
                CheckResult(PNR_FAIL, "The MimeType " + Quoted(mimeType_) + " is unknown.");
            // Reached only when the type is empty, because the check above raises for a named but
            // unknown type.
            CheckResult(PNR_FAIL, "RealPlayer cannot establish a MimeType for this file.");
        }
        // From here the type is accepted. The text has to be empty before the codec search, since
        // OpenFile recognises an unknown codec by an empty text without a ready stream.
        SetErrorText("");

        ULONG32 value = 0;
        // A header without a preroll or duration gives 1 for it; a missing bit rate leaves the
        // value as it was.
        preroll_ = PN_SUCCEEDED(header->GetPropertyULONG32(kHeaderPreroll, &value)) ? value : 1;
        duration_ = PN_SUCCEEDED(header->GetPropertyULONG32(kHeaderDuration, &value)) ? value : 1;
        if (PN_SUCCEEDED(header->GetPropertyULONG32(kHeaderAvgBitRate, &value)))
            avgBitRate_ = value;

        RmaRef<IRMABuffer> opaque;
        const bool hasOpaque = PN_SUCCEEDED(header->GetPropertyBuffer(kHeaderOpaqueData, opaque.put())) && opaque;
        // Only RealAudio with opaque data goes through the codec search. Any other stream,
        // including RealAudio without such data, is ready at once, with the header's sample rate
        // if it has one.
        if (hasOpaque && mimeKind_ == 0) {
            const ULONG32 size = opaque->GetSize();
            const UCHAR* bytes = opaque->GetBuffer();
            hdrProps_.push_back("OPAQUE DATA - Size " + std::to_string(size));
            codecId_.clear();
            codecIndex_ = -1;
            // The four characters at byte 60 + i, where all four lie inside the opaque data.
            auto codeAt = [&](std::uint32_t i) -> std::optional<std::string> {
                const std::uint32_t at = kOpaqueCodecFirst + i;
                // The whole code must fit. With 64 bytes of data i = 0 ends exactly at 64 and is
                // read, while i = 1 would end at 65 and gives nothing.
                if (!bytes || std::uint64_t(at) + 4 > size)
                    return std::nullopt;
                return std::string(reinterpret_cast<const char*>(bytes + at), 4);
            };
            for (std::uint32_t i = 0; i < kOpaqueCodecSteps; ++i) {
                const auto code = codeAt(i);
                // A code that does not fit ends the search, as each later one lies still further
                // out.
                if (!code)
                    break;
                const int index = IndexOfNoCase(codecIds_, *code);
                if (index >= 0) {
                    codecIndex_ = index;
                    codecId_ = *code;
                    streamReady_ = true;
                    break;
                }
            }
            // A codec the engine plays without a kind word or text in the table.
            static const std::vector<std::string> untabled(std::begin(kUntabledCodecIds), std::end(kUntabledCodecIds));
            // This second pass runs only when the table matched nowhere, so a tabled code wins
            // even over an untabled one at a lower byte. If it finds nothing either, the stream
            // stays undecided and the worker goes on to wait and try again.
            for (std::uint32_t i = 0; !streamReady_ && i < kOpaqueCodecSteps; ++i) {
                const auto code = codeAt(i);
                if (!code)
                    break;
                if (IndexOfNoCase(untabled, *code) >= 0) {
                    // codecIndex_ stays -1 here. A filled codecId_ with that index is how
                    // BuildAudioFormatText knows a playable codec without words.
                    codecId_ = *code;
                    streamReady_ = true;
                }
            }
        } else {
            if (PN_SUCCEEDED(header->GetPropertyULONG32(kHeaderSamplesPerSecond, &value)))
                sampleRate_ = value;
            streamReady_ = true;
        }
        return PNR_OK;
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        // The refusal also counts as a decision, or the worker would use up its remaining waits
        // and attempts on it.
        streamReady_ = true;
        return PNR_FAIL;
    }
}

// ---------------------------------------------------------------------------------------------
// Transport

void TKVRRealAudioG2Play::StartResultTimer()
{
    // The result is reported from the message loop, not straight from Play, and the flag keeps
    // another Play out until then. It can still arrive before Play returns, when Play waits in
    // WaitSettled and processes messages there.
    fileResultTimer_ = true;
    std::weak_ptr<bool> alive = alive_;
    services_.loop->postDelayed(std::chrono::milliseconds(1), [this, alive] {
        auto a = alive.lock();
        if (a && *a)
            ResultTimer();
    });
}

void TKVRRealAudioG2Play::ResultTimer()
{
    if (!fileResultTimer_)
        return;
    // Cleared before the handler is called, so a handler may start playing again. An empty text
    // tells it that the start succeeded.
    fileResultTimer_ = false;
    if (OnFileResult)
        OnFileResult(ErrorText());
}

bool TKVRRealAudioG2Play::Play()
{
    CheckInitialised();
    // Refuses while an open is still running or an earlier result has not been reported, and
    // reports no result of its own for this call.
    if (!OpenDone() || fileResultTimer_)
        return false;
    // A run that ended with an engine error (a failed device) leaves the file playable again.
    if (streamReady_ && (runFailed_ || ErrorText().empty())) {
        PN_RESULT r = PNR_FAIL;
        try {
            r = enginePlayer_->Begin();
        } catch (const std::exception& e) {
            SetErrorText(e.what());
            StartResultTimer();
            return false;
        }
        if (PN_SUCCEEDED(r)) {
            SetErrorText("");
            runFailed_ = false;
            StartResultTimer();
            // With no seek or buffering pending this returns true at once, so an ordinary start
            // does not wait.
            return WaitSettled();
        }
        SetErrorText("KVRRaG2 Begin failed with " + std::to_string(r));
    }
    StartResultTimer();
    return false;
}

bool TKVRRealAudioG2Play::PauseResume()
{
    CheckInitialised();
    // PlayState is 0 when stopped or without a file, 1 at position zero, 2 when paused and 4 once
    // the position has moved on. In state 0 there is nothing to pause or resume.
    if (PlayState == 1 || PlayState == 4) {
        if (PN_FAILED(enginePlayer_->Pause()))
            return false;
        PlayState = 2;
        return true;
    }
    if (PlayState == 2) {
        if (PN_FAILED(enginePlayer_->Begin()))
            return false;
        // PlayState is left at 2 here; the next position report sets it to 1 or 4.
        return WaitSettled();
    }
    return false;
}

bool TKVRRealAudioG2Play::Stop()
{
    CheckInitialised();
    // Only the request is made here; PlayState changes when the engine reports the stop to
    // ClipStopped.
    return PN_SUCCEEDED(enginePlayer_->Stop());
}

bool TKVRRealAudioG2Play::Seek(std::uint32_t Position)
{
    CheckInitialised();
    if (PN_FAILED(enginePlayer_->Seek(Position)))
        return false;
    seekPending_ = true;
    bufferingPending_ = true;
    // A paused player returns without waiting and leaves both flags set, so PauseResume does the
    // waiting after it has started the engine again.
    if (PlayState == 2)
        return true;
    return WaitSettled();
}

bool TKVRRealAudioG2Play::WaitSettled()
{
    CheckInitialised();
    int passes = 0;
    while (seekPending_ || bufferingPending_) {
        services_.loop->processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // After the last pass both flags are dropped, so one missing report costs a single wait
        // and does not hold up the next call as well.
        if (++passes >= kSettlePasses) {
            seekPending_ = false;
            bufferingPending_ = false;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reports

PN_RESULT TKVRRealAudioG2Play::PosLength(ULONG32 Pos, ULONG32 Len)
{
    if (OnPosLen)
        OnPosLen(Pos, Len);
    // Position reports drive the state: zero means ready at the start, anything above it means
    // playing. That also ends the paused state after a resume.
    PlayState = Pos == 0 ? 1 : 4;
    if (Pos > 0)
        deviceErrorShown_ = false;  // audio plays again: a new device failure is shown
    TLevelPair pair;
    {
        std::lock_guard lock(levelLock_);
        if (levelQueue_.empty())
            return PNR_OK;
        const std::size_t delay = PacketsLevelDelay;
        // Drops the oldest pairs when the queue has run ahead, so it holds at most the delay from
        // here on.
        while (levelQueue_.size() > delay)
            levelQueue_.pop_front();
        const std::uint32_t remaining = Len - Pos;  // a position past the length counts as far from the end
        if (levelQueue_.empty())
            return PNR_OK;  // a delay of 0 leaves nothing to send
        // Normally a pair is sent only when the queue holds exactly the delay. Near the end fewer
        // may be left: with a delay of 20 and 12 pairs queued nothing is sent at 3000 remaining,
        // but at 1500, below 20 * 100, the rest drains one pair per report.
        if (levelQueue_.size() != delay && std::uint64_t(remaining) >= std::uint64_t(delay) * 100)
            return PNR_OK;
        pair = levelQueue_.front();
        levelQueue_.pop_front();
    }
    // Posted after the lock is released, so the receiver's queue cannot hold up HookBuffer, which
    // needs the same lock.
    if (levelDest_)
        levelDest_->postMessage(WM_PLAY_LEVELS, pair.left, pair.right);
    return PNR_OK;
}

PN_RESULT TKVRRealAudioG2Play::ClipStopped()
{
    // The handler is called only when playing had moved past the start, not for a stop while
    // paused or at position zero. It still sees state 4, as the state is cleared afterwards.
    if (PlayState == 4 && OnStop)
        OnStop();
    PlayState = 0;
    if (levelDest_)
        for (int i = 0; i < kZeroLevelPosts; ++i)
            levelDest_->postMessage(WM_PLAY_LEVELS, 0, 0);
    return PNR_OK;
}

PN_RESULT TKVRRealAudioG2Play::PostSeekDone(ULONG32, ULONG32)
{
    // One half of what WaitSettled waits for; BufferingDone clears the other.
    seekPending_ = false;
    return PNR_OK;
}

void TKVRRealAudioG2Play::BufferingDone(TKVRAdviseSink*) { bufferingPending_ = false; }

void TKVRRealAudioG2Play::EngineError(PN_RESULT Code, const std::string& Message)
{
    // An open reports through its own attempts and texts; a late report of a file that did not
    // open has nothing to end.
    if (!OpenDone() || CurrentFile.empty())
        return;
    const std::string text = std::string(kErrorPrefix) + Message;
    SetErrorText(text);
    // Lets Play start the file again although the error text is set; a start that succeeds clears
    // both.
    runFailed_ = true;
    // A failed device may report repeatedly, so the message is shown once and again only after a
    // position above zero has proved that audio ran in between.
    if (Code == PNR_AUDIO_DEVICE && !deviceErrorShown_) {
        deviceErrorShown_ = true;
        ShowMessage(text, platform::NoticeIcon::Error);
    }
}

void TKVRRealAudioG2Play::HookInit(const RMAAudioFormat* Format)
{
    if (!Format)
        return;
    channels_ = Format->uChannels;
    sampleRate_ = Format->ulSamplesPerSec;
    // Set last, because HookBuffer and OpenFile's wait take the channel count as valid once it is
    // true.
    hookInitialised_ = true;
    // A copy running into audio of another layout would write it under the file's old format: the
    // copy ends here, with what was copied and the right sizes.
    if (waveCopying_ && waveCopy_
        && (static_cast<std::int32_t>(Format->uChannels) != waveCopy_->InputChannels()
            || static_cast<std::int32_t>(Format->ulSamplesPerSec) != waveCopy_->InputSampleRate())) {
        // The report comes while the next recording opens: it is the file being opened, not the
        // one still named current.
        const std::string& next = OpenDone() ? CurrentFile : openPath_;
        EndWaveCopy(false, "Copying to Wave File stopped:\r\rthe next recording, " + next
                               + ", has another sample rate or channel count than the copy.");
    }
}

TKVRRaWavCopy& TKVRRealAudioG2Play::waveCopy()
{
    // Made on first use. EndWaveCopy gives the copier away, so each copy begins with a new one and
    // no format of the last.
    if (!waveCopy_)
        waveCopy_ = std::make_unique<TKVRRaWavCopy>();
    return *waveCopy_;
}

void TKVRRealAudioG2Play::PrepareWaveCopy()
{
    if (CurrentFile.empty())
        throw std::runtime_error("KVRRealAudioG2Play -\rno RealAudio file loaded for copying to a wave file.");
    TKVRRaWavCopy& copy = waveCopy();
    // This has to come before the format choice: each of the two setters puts the output format
    // back to the input's and would undo a choice already made.
    copy.SetInputSampleRate(static_cast<std::int32_t>(SampleRate()));
    copy.SetInputChannels(Channels());
}

void TKVRRealAudioG2Play::ChooseWaveFormat()
{
    waveCopy().ChooseOutputFormat(services_.chooseWaveFormat);
}

void TKVRRealAudioG2Play::WaveFormatText(std::string& text)
{
    waveCopy().OutputFormatText(text);
}

double TKVRRealAudioG2Play::WaveKbitPerSec()
{
    return waveCopy().OutputKbitPerSec();
}

void TKVRRealAudioG2Play::StartWaveCopy()
{
    // The copy reads the file being played: it can never be the one the copy replaces.
    std::error_code error;
    // The comparison is by file, not by name, so a link to the recording is recognised too. A
    // target that does not exist yet gives false through the error code instead of raising.
    if (!CurrentFile.empty() && std::filesystem::equivalent(WaveCopyFileName, CurrentFile, error))
        throw std::runtime_error("KVRRaWavCopy - " + WaveCopyFileName + " is the recording being played.");
    waveCopy().Start(WaveCopyFileName, WaveCopyReplaceConfirmed);
    // Set only after Start has returned; if it raises, the flag stays down and no buffer goes to
    // the copier.
    waveCopying_ = true;
}

void TKVRRealAudioG2Play::StopWaveCopy()
{
    // A stop before a set end time leaves the copy incomplete. Without an end time the operator's
    // stop is itself the end, so the copy counts as complete.
    EndWaveCopy(WaveCopyEndTime <= 0, {});
}

void TKVRRealAudioG2Play::CompleteWaveCopy()
{
    EndWaveCopy(true, {});
}

void TKVRRealAudioG2Play::EndWaveCopy(bool complete, std::string reason)
{
    const bool wasCopying = waveCopying_;
    // Cleared before the chain is finished, so a buffer arriving meanwhile is not handed to the
    // copy.
    waveCopying_ = false;
    // Each copy is given its end and the operator's leave to replace anew.
    WaveCopyEndTime = 0;
    WaveCopyReplaceConfirmed = false;
    if (!waveCopy_)
        return;
    // Moved to a local, so waveCopy_ is already empty when OnWaveCopyStopped runs and its handler
    // can prepare another copy. The old copier lives until this method returns.
    std::unique_ptr<TKVRRaWavCopy> copy = std::move(waveCopy_);
    if (!wasCopying)
        return; // a prepared copier that never started
    const TDSStatus status = copy->Finish(complete);
    if (!status.ok())
        reason = (reason.empty() ? std::string("Copying to Wave File stopped:") : reason) + "\r\r" + status.message();
    // Without a given reason and with a good status nobody is told, even for a copy stopped before
    // its end time.
    if (reason.empty())
        return;
    if (!complete || !status.ok())
        reason += "\r\r" + copy->WhatTheTargetHolds();
    if (OnWaveCopyStopped)
        OnWaveCopyStopped(reason);
}

void TKVRRealAudioG2Play::CopyBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t timeMs)
{
    std::uint64_t bytes = size;
    bool reachesEnd = false;
    if (WaveCopyEndTime > 0) {
        const std::string_view path = CurrentFile;
        const std::size_t slash = path.find_last_of('/');
        const double fileStart = ReadStartSerial(slash == std::string_view::npos ? path : path.substr(slash + 1));
        // Both times are in days, and 86400000 is the number of milliseconds in one: an end 0.25
        // days after the file's start lies at 21600000 ms.
        const double endMs = (WaveCopyEndTime - fileStart) * 86400000.0;
        // At 22050 Hz mono, 16 bits, a buffer starting at 1900 ms with the end at 2000 ms has 100
        // ms to give, about 4410 bytes. If it holds 8820, only that part is written and the copy
        // then ends.
        bytes = waveCopy_->BytesBefore(endMs, timeMs, size);
        reachesEnd = bytes < size;
    }
    // A buffer lying wholly past the end gives 0 bytes; nothing is written, and the copy still
    // ends as complete below.
    if (bytes > 0 && !waveCopy_->Write(data, bytes)) {
        EndWaveCopy(false, "Copying to Wave File stopped:\r\rthe file takes no more audio.");
        return;
    }
    if (reachesEnd)
        EndWaveCopy(true, {});
}

void TKVRRealAudioG2Play::HookBuffer(RMAAudioData* Input, RMAAudioData*)
{
    if (!Input || !Input->pData)
        return;
    RmaRef<IRMABuffer> buffer(Input->pData);
    const UCHAR* data = buffer->GetBuffer();
    const ULONG32 size = data ? buffer->GetSize() : 0;
    // Read once, so the test below and the metering use the same count even if a format report
    // changes the member.
    const int channels = channels_;
    TLevelPair pair;
    // A buffer before the hook's format report, or of a layout the meter does not take (more than
    // two channels), is not metered: it queues silence, so the queue keeps one pair per buffer.
    if (hookInitialised_ && (channels == 1 || channels == 2) && size > 0 && size <= 0x7FFFFFFF) {
        int left = 0, right = 0;
        try {
            // If the meter raises, the pair keeps its initial value and is queued all the same,
            // which keeps the count of pairs equal to the count of buffers.
            waveUtils_.CalculatePeakStereo(left, right, static_cast<int>(size), data, 0, 16, channels);
            pair = {left, right};
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(levelLock_);
        levelQueue_.push_back(pair);
    }
    // The copy takes the buffer unchanged, up to its end; a write that fails ends the copy.
    if (waveCopying_ && waveCopy_ && size > 0)
        CopyBuffer(data, size, Input->ulAudioTime);
}

} // namespace sorvane
