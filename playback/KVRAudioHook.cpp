/*
 * Forwards the engine's audio format and buffers to the hook's events, answering PNR_OK even when
 * a handler throws.
 */
#include "playback/KVRAudioHook.h"

namespace sorvane {

using namespace rma;

PN_RESULT TKVRAudioHook::Slots::QueryInterface(const RMAGUID& iid, void** object)
{
    if (!object)
        return PNR_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRMAAudioHook) {
        *object = static_cast<IRMAAudioHook*>(this);
        AddRef();
        return PNR_OK;
    }
    *object = nullptr;
    return PNR_NOINTERFACE;
}

PN_RESULT TKVRAudioHook::Slots::OnInit(RMAAudioFormat* format)
{
    try {
        // A null format is dropped, so the handler can read it without a check.
        if (format && owner_.OnInit)
            owner_.OnInit(format);
    } catch (...) {
    }
    return PNR_OK;
}

PN_RESULT TKVRAudioHook::Slots::OnBuffer(RMAAudioData* in, RMAAudioData* out)
{
    try {
        // Only the input is checked; out is passed on as received, so a handler must allow for
        // null there.
        if (in && owner_.OnBuffer)
            owner_.OnBuffer(in, out);
    } catch (...) {
    }
    return PNR_OK;
}

} // namespace sorvane
