// The engine object and the library's two entry points.
#include <algorithm>
#include <mutex>
#include <vector>

#include "EnginePlayer.h"

namespace rma::engine {

namespace {

// Private identifier through which CloseEngine recognises an engine of this library.
constexpr RMAGUID kIID_EngineImpl = rmaId(0x7E000001);

// Hands out players and keeps a reference of its own to each until ClosePlayer or CloseAll shuts
// it down, even if the host has released its references. mutex_ guards players_ and closed_.
class ClientEngine final : public RefCounted, public IRMAClientEngine {
 public:
  explicit ClientEngine(HostLink host) : host_(std::move(host)) {}

  PN_RESULT QueryInterface(const RMAGUID& iid, void** object) override {
    if (!object) return PNR_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRMAClientEngine)
      return AnswerInterface(static_cast<IRMAClientEngine*>(this), object);
    // The pointer stored is the ClientEngine itself, not one of its bases, because CloseEngine
    // casts the void pointer straight back to that type.
    if (iid == kIID_EngineImpl) {
      AddRef();
      *object = this;
      return PNR_OK;
    }
    return NoInterface(object);
  }
  ULONG32 AddRef() override { return AddRefCount(); }
  ULONG32 Release() override { return ReleaseCount(); }

  PN_RESULT CreatePlayer(IRmaPlayer** player) override {
    if (!player) return PNR_POINTER;
    *player = nullptr;
    try {
      auto p = EnginePlayer::Create(host_, MakeOutputFactory(host_));
      {
        std::lock_guard lock(mutex_);
        // CloseAll may have run since the call came in. The new player already has a running
        // thread, so it is shut down here rather than added to a list nobody will empty again.
        if (closed_) {
          p->Shutdown();
          return PNR_UNEXPECTED;
        }
        players_.push_back(p);
      }
      *player = static_cast<IRmaPlayer*>(p.detach());
      return PNR_OK;
    } catch (...) {
      return PNR_OUTOFMEMORY;
    }
  }

  PN_RESULT ClosePlayer(IUnknown* player) override {
    if (!player) return PNR_POINTER;
    try {
      return Close(player);
    } catch (...) {
      return PNR_FAIL;
    }
  }

  PN_RESULT Close(IUnknown* player) {
    void* identity = nullptr;
    if (PN_FAILED(player->QueryInterface(IID_IUnknown, &identity))) return PNR_INVALID_PARAMETER;
    // Only the address is compared below, so the reference goes back at once; the caller's own
    // pointer keeps the object alive.
    static_cast<IUnknown*>(identity)->Release();
    ComPtr<EnginePlayer> found;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(players_.begin(), players_.end(),
                             [&](const ComPtr<EnginePlayer>& p) { return p->Identity() == identity; });
      if (it == players_.end()) return PNR_INVALID_PARAMETER;
      // Taken out of the list under the lock but shut down after it: Shutdown joins a thread and
      // releases host objects, which may call back into the engine.
      found = std::move(*it);
      players_.erase(it);
    }
    found->Shutdown();
    return PNR_OK;
  }

  void CloseAll() {
    std::vector<ComPtr<EnginePlayer>> players;
    {
      std::lock_guard lock(mutex_);
      // Set in the same locked step as the swap, so a player being created is either in the
      // swapped list or sees closed_.
      closed_ = true;
      players.swap(players_);
    }
    for (auto& p : players) p->Shutdown();
  }

 private:
  const HostLink host_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<ComPtr<EnginePlayer>> players_;
};

}  // namespace

}  // namespace rma::engine

using namespace rma;

extern "C" __attribute__((visibility("default"))) PN_RESULT CreateEngine(IRMAClientEngine** engine,
                                                                           const RMAEngineHost* host) {
  if (!engine) return PNR_POINTER;
  *engine = nullptr;
  if (!host) return PNR_INVALID_PARAMETER;
  if (host->size != sizeof(RMAEngineHost) || host->version != kEngineHostVersion) return PNR_VERSION;
  if (!host->post) return PNR_INVALID_PARAMETER;
  // Both lock functions or neither: the two negations differ exactly when one of them is missing.
  if (!host->lockAudioLibrary != !host->unlockAudioLibrary) return PNR_INVALID_PARAMETER;
  try {
    engine::HostLink link;
    link.context = host->context;
    link.post = host->post;
    link.output = host->output;
    if (host->deviceName) link.deviceName = host->deviceName;
    link.log = engine::EngineLog(host->log, host->logContext, host->logLevel);
    link.libraryLock = {host->lockAudioLibrary, host->unlockAudioLibrary, host->audioLibraryLockContext};
    *engine = new engine::ClientEngine(std::move(link));
    return PNR_OK;
  } catch (...) {
    return PNR_OUTOFMEMORY;
  }
}

extern "C" __attribute__((visibility("default"))) PN_RESULT CloseEngine(IRMAClientEngine* engine) {
  if (!engine) return PNR_POINTER;
  try {
    void* impl = nullptr;
    // An engine that does not know the private identifier is refused here, before the cast.
    if (PN_FAILED(engine->QueryInterface(engine::kIID_EngineImpl, &impl))) return PNR_INVALID_PARAMETER;
    auto* e = static_cast<engine::ClientEngine*>(impl);
    // Players are shut down even if others still hold the engine; from then on CreatePlayer
    // answers PNR_UNEXPECTED.
    e->CloseAll();
    e->Release();       // the reference QueryInterface took
    engine->Release();  // the caller's reference
    return PNR_OK;
  } catch (...) {
    return PNR_FAIL;
  }
}
