#pragma once
#include <atomic>
#include <utility>

#include "outside/engine/RealPlayerEngine.h"

namespace sorvane {

// The reference-counted base of the objects this system hands to the player engine (advise sink,
// audio hook, stream-information response). The count is atomic: the engine takes and drops
// references from its own threads. A new object starts with one reference, owned by whoever made it
// (wrap it in RmaRef::adopt); the last Release frees it.
class TInterfacedObject {
public:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

protected:
    virtual ~TInterfacedObject() = default;
    rma::ULONG32 AddRefImpl() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    rma::ULONG32 ReleaseImpl()
    {
        const rma::ULONG32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<rma::ULONG32> refs_{1};
};

// One counted reference to an engine interface or a host object.
template <class T>
class RmaRef {
public:
    RmaRef() = default;
    RmaRef(std::nullptr_t) {}
    // Takes a reference of its own.
    explicit RmaRef(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    // Takes over a reference the caller owns (a new object, an out-argument of the engine).
    static RmaRef adopt(T* p)
    {
        RmaRef r;
        r.p_ = p;
        return r;
    }
    RmaRef(const RmaRef& o) : RmaRef(o.p_) {}
    RmaRef(RmaRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RmaRef& operator=(RmaRef o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~RmaRef() { reset(); }

    void reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Gives up the reference without releasing it (it was released elsewhere, or is handed on).
    T* detach() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // For out-arguments: drops the current reference and gives the slot.
    T** put()
    {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// Asks `from` for interface iid; empty when it has none.
template <class T, class U>
RmaRef<T> rmaQuery(U* from, const rma::RMAGUID& iid)
{
    RmaRef<T> out;
    if (from && rma::PN_FAILED(from->QueryInterface(iid, out.putVoid())))
        out.reset();
    return out;
}

} // namespace sorvane
