// Reference counting and interface lookup shared by the engine's objects.
#pragma once

#include <atomic>
#include <utility>

#include "RealPlayerEngine.h"

namespace rma::engine {

// Base of every engine object: an atomic reference count that starts at 1 (the creator's
// reference) and frees the object at 0. Subclasses answer QueryInterface through Lookup.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  ULONG32 AddRefCount() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG32 ReleaseCount() {
    const ULONG32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) LastReferenceGone();
    return left;
  }

 protected:
  virtual ~RefCounted() = default;
  // Runs when the count reaches 0; frees the object unless a subclass keeps it for reuse.
  virtual void LastReferenceGone() { delete this; }
  // Gives an object whose count reached 0 its creator's reference again (for reuse).
  void RestoreFirstReference() { refs_.store(1, std::memory_order_relaxed); }

 private:
  std::atomic<ULONG32> refs_{1};
};

// Answers QueryInterface for one interface pointer of the object, taking a reference.
inline PN_RESULT AnswerInterface(IUnknown* itf, void** object) {
  itf->AddRef();
  *object = itf;
  return PNR_OK;
}

inline PN_RESULT NoInterface(void** object) {
  if (object) *object = nullptr;
  return PNR_NOINTERFACE;
}

// A counted reference to an engine or host object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a new reference to p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Adopts a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace rma::engine
