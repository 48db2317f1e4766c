#pragma once
#include <functional>

#include "playback/RmaObject.h"

namespace sorvane {

// A position-and-length report handler: Pos and Len in ms. Its result is ignored.
using TRmaAdviseEvent = std::function<rma::PN_RESULT(rma::ULONG32 Pos, rma::ULONG32 Len)>;
// A stop report handler. Its result is ignored.
using TRmaStopEvent = std::function<rma::PN_RESULT()>;

class TKVRAdviseSink;
using TRmaNotifyEvent = std::function<void(TKVRAdviseSink* Sender)>;

// The engine player's advise sink: turns position, after-seek, stop and buffering reports into calls
// of its events and ignores the other reports. An event that is not set is skipped. Every slot
// answers success to the engine and lets no exception out (a handler that throws is cut off there).
// The engine sees the sink through Interface(), which shares the sink's reference count.
// Thread contract: the engine calls the slots on the main thread only; the events are set there.
class TKVRAdviseSink final : public TInterfacedObject {
public:
    // Buffering reports above this percentage raise OnBuffering.
    static constexpr rma::UINT16 kBufferingDonePercent = 95;

    // Makes a sink and registers it with `player` when that answers IRmaPlayer; a refused
    // registration raises "Could not add AdviseSink to Player.". When the query fails the sink stays
    // unregistered and nothing is raised.
    static RmaRef<TKVRAdviseSink> Create(rma::IUnknown* player);

    TRmaAdviseEvent OnPosLength;
    TRmaStopEvent OnStop;
    TRmaAdviseEvent OnPostSeek;  // old and new position, ms
    TRmaNotifyEvent OnBuffering;

    // Whether Create registered the sink with a player.
    bool Registered() const { return registered_; }
    rma::IRMAClientAdviseSink* Interface() { return &slots_; }

    rma::ULONG32 AddRef() { return AddRefImpl(); }
    rma::ULONG32 Release() { return ReleaseImpl(); }

private:
    TKVRAdviseSink() : slots_(*this) {}
    ~TKVRAdviseSink() override = default;

    struct Slots final : rma::IRMAClientAdviseSink {
        explicit Slots(TKVRAdviseSink& owner) : owner_(owner) {}
        rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
        rma::ULONG32 AddRef() override { return owner_.AddRefImpl(); }
        rma::ULONG32 Release() override { return owner_.ReleaseImpl(); }
        rma::PN_RESULT OnPosLength(rma::ULONG32 position, rma::ULONG32 length) override;
        rma::PN_RESULT OnPresentationOpened() override { return rma::PNR_OK; }
        rma::PN_RESULT OnPresentationClosed() override { return rma::PNR_OK; }
        rma::PN_RESULT OnStatisticsChanged() override { return rma::PNR_OK; }
        rma::PN_RESULT OnPreSeek(rma::ULONG32, rma::ULONG32) override { return rma::PNR_OK; }
        rma::PN_RESULT OnPostSeek(rma::ULONG32 oldTime, rma::ULONG32 newTime) override;
        rma::PN_RESULT OnStop() override;
        rma::PN_RESULT OnPause(rma::ULONG32) override { return rma::PNR_OK; }
        rma::PN_RESULT OnBegin(rma::ULONG32) override { return rma::PNR_OK; }
        rma::PN_RESULT OnBuffering(rma::ULONG32 flags, rma::UINT16 percentComplete) override;
        rma::PN_RESULT OnContacting(const char*) override { return rma::PNR_OK; }
        TKVRAdviseSink& owner_;
    };

    Slots slots_;
    bool registered_ = false;
};

} // namespace sorvane
