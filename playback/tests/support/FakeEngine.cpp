#include "FakeEngine.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace sorvane::playtest {

using namespace rma;

namespace {

// The engine the entry points hand out: the one whose loader the player used last.
FakeEngine* g_current = nullptr;

struct FakeCall final : IRMAPostedCall {
    explicit FakeCall(std::function<void()> f) : fn(std::move(f)) {}
    void Invoke() override
    {
        fn();
        delete this;
    }
    void Discard() override { delete this; }
    std::function<void()> fn;
};

bool Is(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

} // namespace

RmaRef<FakeBuffer> FakeBuffer::Samples(const std::vector<std::int16_t>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return Make(std::move(bytes));
}

PN_RESULT FakeBuffer::QueryInterface(const RMAGUID& iid, void** object)
{
    if (iid == IID_IUnknown || iid == IID_IRMABuffer) {
        *object = static_cast<IRMABuffer*>(this);
        AddRef();
        return PNR_OK;
    }
    *object = nullptr;
    return PNR_NOINTERFACE;
}

void* FakeEngine::EngineLoader::Load(const std::string&, std::string&)
{
    g_current = &engine_;
    return &engine_;
}

void* FakeEngine::EngineLoader::Symbol(void* library, const char* name)
{
    if (library != &engine_)
        return nullptr;
    if (std::strcmp(name, kCreateEngineName) == 0)
        return reinterpret_cast<void*>(&FakeEngine::CreateEngineEntry);
    if (std::strcmp(name, kCloseEngineName) == 0 && !engine_.missingCloseEngine)
        return reinterpret_cast<void*>(&FakeEngine::CloseEngineEntry);
    return nullptr;
}

PN_RESULT FakeEngine::CreateEngineEntry(IRMAClientEngine** engine, const RMAEngineHost* host)
{
    FakeEngine* self = g_current;
    if (!self || PN_FAILED(self->createEngineResult))
        return self ? self->createEngineResult : PNR_FAIL;
    self->host_ = *host;
    *engine = static_cast<IRMAClientEngine*>(self);
    return PNR_OK;
}

PN_RESULT FakeEngine::CloseEngineEntry(IRMAClientEngine* engine)
{
    auto* self = static_cast<FakeEngine*>(engine);
    ++self->closedEngines;
    return PNR_OK;
}

void FakeEngine::Post(std::function<void()> call) { host_.post(host_.context, new FakeCall(std::move(call))); }

void FakeEngine::PostBuffer(const std::vector<std::int16_t>& samples)
{
    Post([this, samples] {
        auto buffer = FakeBuffer::Samples(samples);
        RMAAudioData in{buffer.get(), 0, 0};
        RMAAudioData out{nullptr, 0, 0};
        for (auto* hook : std::vector<IRMAAudioHook*>(hooks))
            hook->OnBuffer(&in, &out);
    });
}

void FakeEngine::PostError(PN_RESULT code, const std::string& message)
{
    Post([this, code, message] {
        for (auto* sink : std::vector<IRMAErrorSink*>(errorSinks_))
            sink->ErrorOccurred(code, message.c_str());
    });
}

PN_RESULT FakeEngine::AddErrorSink(IRMAErrorSink* sink)
{
    sink->AddRef();
    errorSinks_.push_back(sink);
    return PNR_OK;
}

PN_RESULT FakeEngine::RemoveErrorSink(IRMAErrorSink* sink)
{
    auto it = std::find(errorSinks_.begin(), errorSinks_.end(), sink);
    if (it == errorSinks_.end())
        return PNR_FAIL;
    (*it)->Release();
    errorSinks_.erase(it);
    return PNR_OK;
}

PN_RESULT FakeEngine::QueryInterface(const RMAGUID& iid, void** object)
{
    if (iid == IID_IRMAClientEngine)
        *object = static_cast<IRMAClientEngine*>(this);
    else if (iid == IID_IRmaPlayer)
        *object = static_cast<IRmaPlayer*>(this);
    else if (iid == IID_IRMAPlayer2 && hasPlayer2)
        *object = static_cast<IRMAPlayer2*>(this);
    else if (iid == IID_IRMAAudioPushdown && hasPushdown)
        *object = static_cast<IRMAAudioPushdown*>(this);
    else if (iid == IID_IRMAAudioPlayer && hasAudioPlayer)
        *object = static_cast<IRMAAudioPlayer*>(this);
    else if (iid == IID_IRMAErrorSinkControl && hasErrorSinks)
        *object = static_cast<IRMAErrorSinkControl*>(this);
    else if (iid == IID_IRMAStreamSource && hasStreamSource)
        *object = static_cast<IRMAStreamSource*>(this);
    else if (iid == IID_IRMAStream)
        *object = static_cast<IRMAStream*>(this);
    else if (iid == IID_IRMAValues)
        *object = static_cast<IRMAValues*>(this);
    else if (iid == IID_IUnknown)
        *object = static_cast<IRMAClientEngine*>(this);
    else {
        *object = nullptr;
        return PNR_NOINTERFACE;
    }
    return PNR_OK;
}

PN_RESULT FakeEngine::CreatePlayer(IRmaPlayer** player)
{
    if (PN_FAILED(createPlayerResult))
        return createPlayerResult;
    *player = static_cast<IRmaPlayer*>(this);
    return PNR_OK;
}

PN_RESULT FakeEngine::ClosePlayer(IUnknown*)
{
    ++closedPlayers;
    DropSinks();
    return PNR_OK;
}

void FakeEngine::DropSinks()
{
    for (auto* sink : std::exchange(sinks_, {}))
        sink->Release();
    for (auto* sink : std::exchange(errorSinks_, {}))
        sink->Release();
}

PN_RESULT FakeEngine::OpenURL(const char* url)
{
    ++opens;
    urls.emplace_back(url);
    if (openThrows)
        throw std::runtime_error("engine fault");
    if (PN_FAILED(openResult))
        return openResult;
    if (reportStream) {
        Post([this] {
            for (auto* r : std::vector<IRMAAudioStreamInfoResponse*>(responses_))
                r->OnStream(static_cast<IRMAStream*>(this));
        });
        Post([this] {
            RMAAudioFormat format{channels, 16, samplesPerSecond, 1600};
            for (auto* hook : std::vector<IRMAAudioHook*>(hooks))
                hook->OnInit(&format);
            for (auto* sink : sinks_)
                sink->OnPosLength(0, duration);
        });
    }
    return PNR_OK;
}

PN_RESULT FakeEngine::Begin()
{
    ++begins;
    return beginResult;
}

PN_RESULT FakeEngine::Stop()
{
    Post([this] {
        for (auto* sink : sinks_)
            sink->OnStop();
    });
    return PNR_OK;
}

PN_RESULT FakeEngine::Seek(ULONG32 ms)
{
    if (PN_FAILED(seekResult))
        return seekResult;
    if (seeksSettle)
        Post([this, ms] {
            for (auto* sink : sinks_) {
                sink->OnPreSeek(0, ms);
                sink->OnPostSeek(0, ms);
                sink->OnBuffering(kBufferingSeek, 50);
                sink->OnBuffering(kBufferingSeek, 100);
            }
        });
    return PNR_OK;
}

PN_RESULT FakeEngine::GetSource(UINT16 index, IUnknown** source)
{
    if (index != 0)
        return PNR_INVALID_PARAMETER;
    if (PN_FAILED(getSourceResult))
        return getSourceResult;
    *source = static_cast<IRMAStreamSource*>(this);
    return PNR_OK;
}

PN_RESULT FakeEngine::AddAdviseSink(IRMAClientAdviseSink* sink)
{
    if (PN_FAILED(addAdviseSinkResult))
        return addAdviseSinkResult;
    sink->AddRef();
    sinks_.push_back(sink);
    return PNR_OK;
}

PN_RESULT FakeEngine::AddPostMixHook(IRMAAudioHook* hook, RMABOOL, RMABOOL)
{
    if (PN_FAILED(addHookResult))
        return addHookResult;
    ++hooksAdded;
    hooks.push_back(hook);
    return PNR_OK;
}

PN_RESULT FakeEngine::RemovePostMixHook(IRMAAudioHook* hook)
{
    auto it = std::find(hooks.begin(), hooks.end(), hook);
    if (it == hooks.end())
        return PNR_FAIL;
    hooks.erase(it);
    ++hooksRemoved;
    return PNR_OK;
}

PN_RESULT FakeEngine::AddStreamInfoResponse(IRMAAudioStreamInfoResponse* response)
{
    if (PN_FAILED(addStreamInfoResult))
        return addStreamInfoResult;
    responses_.push_back(response);
    return PNR_OK;
}

PN_RESULT FakeEngine::GetStream(UINT16 index, IUnknown** stream)
{
    if (index != 0)
        return PNR_INVALID_PARAMETER;
    if (PN_FAILED(getStreamResult))
        return getStreamResult;
    *stream = static_cast<IRMAStream*>(this);
    return PNR_OK;
}

PN_RESULT FakeEngine::GetPropertyULONG32(const char* name, ULONG32* value)
{
    auto give = [&](bool has, ULONG32 v) {
        if (!has)
            return PNR_PROP_NOT_FOUND;
        *value = v;
        return PNR_OK;
    };
    if (Is(name, kHeaderPreroll))
        return give(hasPreroll, preroll);
    if (Is(name, kHeaderDuration))
        return give(hasDuration, duration);
    if (Is(name, kHeaderAvgBitRate))
        return give(hasAvgBitRate, avgBitRate);
    if (Is(name, kHeaderSamplesPerSecond))
        return give(hasSamplesPerSecond, samplesPerSecond);
    return PNR_PROP_NOT_FOUND;
}

PN_RESULT FakeEngine::GetPropertyBuffer(const char* name, IRMABuffer** value)
{
    if (!Is(name, kHeaderOpaqueData) || !hasOpaqueData)
        return PNR_PROP_NOT_FOUND;
    *value = FakeBuffer::Make(opaqueData).detach();
    return PNR_OK;
}

PN_RESULT FakeEngine::GetPropertyCString(const char* name, IRMABuffer** value)
{
    if (!Is(name, kHeaderMimeType) || !hasMimeType)
        return PNR_PROP_NOT_FOUND;
    std::vector<unsigned char> bytes(mimeType.begin(), mimeType.end());
    bytes.push_back(0);
    *value = FakeBuffer::Make(std::move(bytes)).detach();
    return PNR_OK;
}

} // namespace sorvane::playtest
