// A player engine for the player's tests, handed to it through the library loader: one object
// answers every engine interface, posts its reports through the host's post function like the real
// engine, and does what a test sets up (header values, failing or throwing calls, seeks that never
// settle).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/engine/RealPlayerEngine.h"
#include "playback/EngineLibrary.h"
#include "playback/RmaObject.h"

namespace sorvane::playtest {

// A buffer of bytes with a counted reference.
class FakeBuffer final : public rma::IRMABuffer, public TInterfacedObject {
public:
    explicit FakeBuffer(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    static RmaRef<FakeBuffer> Make(std::vector<unsigned char> bytes)
    {
        return RmaRef<FakeBuffer>::adopt(new FakeBuffer(std::move(bytes)));
    }
    static RmaRef<FakeBuffer> Samples(const std::vector<std::int16_t>& samples);
    rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
    rma::ULONG32 AddRef() override { return AddRefImpl(); }
    rma::ULONG32 Release() override { return ReleaseImpl(); }
    rma::ULONG32 GetSize() override { return static_cast<rma::ULONG32>(bytes_.size()); }
    rma::UCHAR* GetBuffer() override { return bytes_.empty() ? nullptr : bytes_.data(); }

private:
    std::vector<unsigned char> bytes_;
};

class FakeEngine final : public rma::IRMAClientEngine,
                         public rma::IRmaPlayer,
                         public rma::IRMAPlayer2,
                         public rma::IRMAAudioPushdown,
                         public rma::IRMAAudioPlayer,
                         public rma::IRMAErrorSinkControl,
                         public rma::IRMAStreamSource,
                         public rma::IRMAStream,
                         public rma::IRMAValues {
public:
    FakeEngine() = default;
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;
    // Drops the references it still holds to host objects, as closing a player does.
    ~FakeEngine() { DropSinks(); }

    // What the stream header holds.
    std::string mimeType = "audio/L16";
    bool hasMimeType = true;
    std::vector<unsigned char> opaqueData;
    bool hasOpaqueData = false;
    bool hasPreroll = true, hasDuration = true, hasAvgBitRate = true, hasSamplesPerSecond = true;
    rma::ULONG32 preroll = 500, duration = 3000, avgBitRate = 64000, samplesPerSecond = 8000;
    rma::UINT16 channels = 1;

    // Behaviour.
    bool openThrows = false;
    rma::PN_RESULT openResult = rma::PNR_OK;
    bool reportStream = true;
    rma::PN_RESULT createEngineResult = rma::PNR_OK;
    rma::PN_RESULT beginResult = rma::PNR_OK;
    rma::PN_RESULT seekResult = rma::PNR_OK;
    bool seeksSettle = true;
    bool hasPlayer2 = true;
    bool hasErrorSinks = true;  // answers IRMAErrorSinkControl
    // Steps of the set-up and of an open that can be made to fail.
    rma::PN_RESULT createPlayerResult = rma::PNR_OK;
    bool hasPushdown = true;
    rma::PN_RESULT pushdownResult = rma::PNR_OK;
    rma::PN_RESULT addAdviseSinkResult = rma::PNR_OK;
    bool hasAudioPlayer = true;
    rma::PN_RESULT addStreamInfoResult = rma::PNR_OK;
    rma::PN_RESULT addHookResult = rma::PNR_OK;
    rma::PN_RESULT getSourceResult = rma::PNR_OK;
    bool hasStreamSource = true;
    rma::PN_RESULT getStreamResult = rma::PNR_OK;
    bool hasHeader = true;

    // What happened.
    int opens = 0;
    int begins = 0;
    int closedPlayers = 0;
    int closedEngines = 0;
    std::vector<rma::IRMAAudioHook*> hooks;  // added and not removed
    int hooksAdded = 0;
    int hooksRemoved = 0;
    rma::ULONG32 pushdown = 0;
    std::vector<std::string> urls;

    // Posts a call to the host's main thread through its post function.
    void Post(std::function<void()> call);
    // Sends one decoded buffer of mono samples to every hook (posted).
    void PostBuffer(const std::vector<std::int16_t>& samples);
    // Reports an error to every error sink (posted).
    void PostError(rma::PN_RESULT code, const std::string& message);
    std::size_t ErrorSinks() const { return errorSinks_.size(); }

    // The loader that hands this engine to the player.
    IEngineLibraryLoader& Loader() { return loader_; }
    bool missingCloseEngine = false;

    // IUnknown
    rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
    rma::ULONG32 AddRef() override { return 2; }
    rma::ULONG32 Release() override { return 1; }
    // IRMAClientEngine
    rma::PN_RESULT CreatePlayer(rma::IRmaPlayer** player) override;
    rma::PN_RESULT ClosePlayer(rma::IUnknown* player) override;
    // IRmaPlayer
    rma::PN_RESULT OpenURL(const char* url) override;
    rma::PN_RESULT Begin() override;
    rma::PN_RESULT Stop() override;
    rma::PN_RESULT Pause() override { return rma::PNR_OK; }
    rma::PN_RESULT Seek(rma::ULONG32 ms) override;
    rma::PN_RESULT GetSource(rma::UINT16 index, rma::IUnknown** source) override;
    rma::PN_RESULT SetClientContext(rma::IUnknown*) override { return rma::PNR_OK; }
    rma::PN_RESULT AddAdviseSink(rma::IRMAClientAdviseSink* sink) override;
    rma::PN_RESULT RemoveAdviseSink(rma::IRMAClientAdviseSink*) override { return rma::PNR_OK; }
    // IRMAAudioPushdown
    rma::PN_RESULT SetAudioPushdown(rma::UINT32 ms) override
    {
        pushdown = ms;
        return pushdownResult;
    }
    // IRMAAudioPlayer
    rma::PN_RESULT AddPostMixHook(rma::IRMAAudioHook* hook, rma::RMABOOL, rma::RMABOOL) override;
    rma::PN_RESULT RemovePostMixHook(rma::IRMAAudioHook* hook) override;
    rma::PN_RESULT AddStreamInfoResponse(rma::IRMAAudioStreamInfoResponse* response) override;
    rma::PN_RESULT RemoveStreamInfoResponse(rma::IRMAAudioStreamInfoResponse*) override { return rma::PNR_OK; }
    // IRMAErrorSinkControl
    rma::PN_RESULT AddErrorSink(rma::IRMAErrorSink* sink) override;
    rma::PN_RESULT RemoveErrorSink(rma::IRMAErrorSink* sink) override;
    // IRMAStreamSource
    rma::PN_RESULT GetStream(rma::UINT16 index, rma::IUnknown** stream) override;
    // IRMAStream
    rma::IRMAValues* GetHeader() override { return hasHeader ? this : nullptr; }
    // IRMAValues
    rma::PN_RESULT GetPropertyULONG32(const char* name, rma::ULONG32* value) override;
    rma::PN_RESULT GetPropertyBuffer(const char* name, rma::IRMABuffer** value) override;
    rma::PN_RESULT GetPropertyCString(const char* name, rma::IRMABuffer** value) override;

    static rma::PN_RESULT CreateEngineEntry(rma::IRMAClientEngine** engine, const rma::RMAEngineHost* host);
    static rma::PN_RESULT CloseEngineEntry(rma::IRMAClientEngine* engine);

private:
    void DropSinks();
    class EngineLoader final : public IEngineLibraryLoader {
    public:
        explicit EngineLoader(FakeEngine& engine) : engine_(engine) {}
        void* Load(const std::string& path, std::string& error) override;
        void* Symbol(void* library, const char* name) override;
        FakeEngine& engine_;
    };
    EngineLoader loader_{*this};
    rma::RMAEngineHost host_{};
    std::vector<rma::IRMAClientAdviseSink*> sinks_;
    std::vector<rma::IRMAAudioStreamInfoResponse*> responses_;
    std::vector<rma::IRMAErrorSink*> errorSinks_;  // counted references, dropped with the sinks
};

} // namespace sorvane::playtest
