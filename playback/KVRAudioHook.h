#pragma once
#include <functional>

#include "playback/RmaObject.h"

namespace sorvane {

using TRmaHookBufferEvent = std::function<void(rma::RMAAudioData* Input, rma::RMAAudioData* Output)>;
using TRmaHookInitEvent = std::function<void(rma::RMAAudioFormat* Format)>;

// The post-mix audio hook: hands the format of the decoded audio and every decoded buffer to its
// events. The output record is never touched, so the audio plays unchanged. An event that is not set
// is skipped; no exception leaves a slot. The engine sees the hook through Interface(), which shares
// the hook's reference count.
// Thread contract: the engine calls the slots on the main thread only; the events are set there.
class TKVRAudioHook final : public TInterfacedObject {
public:
    static RmaRef<TKVRAudioHook> Create() { return RmaRef<TKVRAudioHook>::adopt(new TKVRAudioHook); }

    TRmaHookBufferEvent OnBuffer;
    TRmaHookInitEvent OnInit;

    rma::IRMAAudioHook* Interface() { return &slots_; }
    rma::ULONG32 AddRef() { return AddRefImpl(); }
    rma::ULONG32 Release() { return ReleaseImpl(); }

private:
    TKVRAudioHook() : slots_(*this) {}
    ~TKVRAudioHook() override = default;

    struct Slots final : rma::IRMAAudioHook {
        explicit Slots(TKVRAudioHook& owner) : owner_(owner) {}
        rma::PN_RESULT QueryInterface(const rma::RMAGUID& iid, void** object) override;
        rma::ULONG32 AddRef() override { return owner_.AddRefImpl(); }
        rma::ULONG32 Release() override { return owner_.ReleaseImpl(); }
        rma::PN_RESULT OnInit(rma::RMAAudioFormat* format) override;
        rma::PN_RESULT OnBuffer(rma::RMAAudioData* in, rma::RMAAudioData* out) override;
        TKVRAudioHook& owner_;
    };

    Slots slots_;
};

} // namespace sorvane
