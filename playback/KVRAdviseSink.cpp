/*
 * Passes engine reports on to the sink's events. Create registers the sink's slots with the
 * player; from then on each forwarding slot checks that its event is set, calls it and answers
 * PNR_OK whatever the handler returned or threw.
 */
#include "playback/KVRAdviseSink.h"

#include <stdexcept>

namespace sorvane {

using namespace rma;

RmaRef<TKVRAdviseSink> TKVRAdviseSink::Create(IUnknown* player)
{
    auto sink = RmaRef<TKVRAdviseSink>::adopt(new TKVRAdviseSink);
    auto rmaPlayer = rmaQuery<IRmaPlayer>(player, IID_IRmaPlayer);
    if (rmaPlayer) {
        if (PN_FAILED(rmaPlayer->AddAdviseSink(sink->Interface())))
            throw std::runtime_error("Could not add AdviseSink to Player.");
        // Set only after the player accepted the sink; a refusal has already left through the
        // throw.
        sink->registered_ = true;
    }
    return sink;
}

PN_RESULT TKVRAdviseSink::Slots::QueryInterface(const RMAGUID& iid, void** object)
{
    if (!object)
        return PNR_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRMAClientAdviseSink) {
        *object = static_cast<IRMAClientAdviseSink*>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return PNR_OK;
    }
    *object = nullptr;
    return PNR_NOINTERFACE;
}

PN_RESULT TKVRAdviseSink::Slots::OnPosLength(ULONG32 position, ULONG32 length)
{
    try {
        // The check and the call share the try block, so an exception from the handler ends here
        // and does not unwind into the engine.
        if (owner_.OnPosLength)
            owner_.OnPosLength(position, length);
    } catch (...) {
    }
    return PNR_OK;
}

PN_RESULT TKVRAdviseSink::Slots::OnPostSeek(ULONG32 oldTime, ULONG32 newTime)
{
    try {
        if (owner_.OnPostSeek)
            owner_.OnPostSeek(oldTime, newTime);
    } catch (...) {
    }
    return PNR_OK;
}

PN_RESULT TKVRAdviseSink::Slots::OnStop()
{
    try {
        if (owner_.OnStop)
            owner_.OnStop();
    } catch (...) {
    }
    return PNR_OK;
}

PN_RESULT TKVRAdviseSink::Slots::OnBuffering(ULONG32, UINT16 percentComplete)
{
    try {
        // Strictly above the limit: 95 is ignored, 96 raises the event.
        if (percentComplete > kBufferingDonePercent && owner_.OnBuffering)
            owner_.OnBuffering(&owner_);
    } catch (...) {
    }
    return PNR_OK;
}

} // namespace sorvane
