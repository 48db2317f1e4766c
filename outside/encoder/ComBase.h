// Building blocks of the library's reference-counted objects: the guard that keeps exceptions
// inside the library, the property store every bag-like object shares, and the default
// configuration step.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "outside/encoder/HelixSdk.h"

namespace encsession {

using namespace helix;

// Runs f and turns any exception into a result code: nothing thrown leaves the library.
template <class F>
HX_RESULT guarded(F&& f) noexcept {
  // Since guarded is noexcept, an exception that got past these handlers would end the process.
  // The out-of-memory handler comes first so that this case keeps its own code, and everything
  // else becomes HXR_FAIL.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return HXR_OUTOFMEMORY;
  } catch (...) {
    return HXR_FAIL;
  }
}

// Puts text into *errorBag as "errorString" when the caller gave a bag.
inline void reportError(IHXTPropertyBag** errorBag, const std::string& text) noexcept {
  // The result of SetString is dropped on purpose: failing to store the text must not replace the
  // error code the caller is about to return.
  if (errorBag && *errorBag) (*errorBag)->SetString(prop::kErrorString, text.c_str());
}

// Reference count and QueryInterface for one object. Derived classes answer their interfaces in
// findInterface.
class RefCount {
 public:
  // fetch_add gives the count before the addition, hence the + 1. Relaxed order is enough because
  // whoever calls this already holds a reference, so the object can't vanish meanwhile.
  std::uint32_t addRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // True when this was the last reference.
  bool releaseRef(std::uint32_t& left) noexcept {
    // The acquire/release order makes the thread that drops the last reference see every write
    // other threads made before dropping theirs, which the delete that follows depends on. With
    // one reference left, fetch_sub gives 1, left becomes 0 and the answer is true.
    left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    return left == 0;
  }

 private:
  // Starts at 1: the creator owns the first reference, so a new object is handed out without a
  // further AddRef.
  std::atomic<std::uint32_t> refs_{1};
};

// Expanded inside a concrete class that supplies findInterface, which must return a pointer
// already converted to the interface asked for, or null. Release deletes the object, so it must
// come from new, and left is a local because no member may be read after the delete. An unknown
// identifier leaves *object null and the count unchanged.
#define ENCSESSION_IUNKNOWN_IMPL                                                           \
  HX_RESULT QueryInterface(const HXGUID& iid, void** object) override {                   \
    if (!object) return HXR_POINTER;                                                       \
    *object = findInterface(iid);                                                          \
    if (!*object) return HXR_NOINTERFACE;                                                  \
    addRefCount_.addRef();                                                                 \
    return HXR_OK;                                                                         \
  }                                                                                        \
  std::uint32_t AddRef() override { return addRefCount_.addRef(); }                        \
  std::uint32_t Release() override {                                                       \
    std::uint32_t left = 0;                                                                \
    if (addRefCount_.releaseRef(left)) delete this;                                        \
    return left;                                                                           \
  }                                                                                        \
  RefCount addRefCount_;

// The property store of a bag, in the order the names were first set.
class PropertyStore {
 public:
  // HXBOOL is only an alias for a 32-bit integer. The wrapper gives truth values a type of their
  // own, so a plain integer can't slip into the variant as one.
  struct BoolValue {
    HXBOOL v;
  };
  using Value = std::variant<BoolValue, double, std::uint32_t, std::int64_t, std::uint64_t, std::string,
                             std::vector<std::uint8_t>, HXPtr<IUnknown>, HXPtr<IHXTPropertyBag>>;

  const Value* find(const char* name) const {
    // A linear search with an exact, case-sensitive comparison. name must not be null, so the bag
    // operations check it before they come here.
    for (const auto& [n, v] : entries_)
      if (n == name) return &v;
    return nullptr;
  }
  void set(const char* name, Value v) {
    for (auto& [n, old] : entries_)
      if (n == name) {
        // Replacing in place keeps the property's position and lets its type change. An object or
        // bag held before loses the store's reference here. Returning at once keeps each name
        // unique.
        old = std::move(v);
        return;
      }
    entries_.emplace_back(name, std::move(v));
  }
  bool remove(const char* name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == name) {
        // Later entries move down one index, so a caller that removes while walking by index must
        // not advance after a removal. The iterator is invalid after erase, hence the immediate
        // return.
        entries_.erase(it);
        return true;
      }
    return false;
  }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  // Does no range check; GetPropertyNameAt tests the index first.
  const std::string& nameAt(std::size_t i) const { return entries_[i].first; }

  static std::uint32_t typeOf(const Value& v) {
    // The cases follow the order of the alternatives in Value, so the two must change together.
    // The numbers differ from the property type codes: a std::uint32_t has index 2 but type code
    // 3. The default case serves index 8, the bag.
    switch (v.index()) {
      case 0: return kPropTypeBool;
      case 1: return kPropTypeDouble;
      case 2: return kPropTypeUINT32;
      case 3: return kPropTypeINT64;
      case 4: return kPropTypeUINT64;
      case 5: return kPropTypeString;
      case 6: return kPropTypeBuffer;
      case 7: return kPropTypeUnknown;
      default: return kPropTypeBag;
    }
  }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

// Copies every property of from into to, through the interface only (from may be any bag).
HX_RESULT copyProperties(IHXTPropertyBag* from, IHXTPropertyBag* to);

// Reads a text property; empty when absent or not a text.
std::string textProperty(IHXTPropertyBag* bag, const char* name);

// The property-bag operations of one object whose interface I derives from IHXTPropertyBag.
template <class I>
class BagImpl : public I {
 public:
  // The interfaces have no virtual destructor, so this one lets a delete through BagImpl reach the
  // derived class. Being declared below the interface, it leaves the interface's own slots where
  // they are.
  virtual ~BagImpl() = default;

  HX_RESULT GetPropertyType(const char* name, std::uint32_t* type) override {
    return guarded([&] {
      if (!name || !type) return HXR_POINTER;
      const auto* v = store_.find(name);
      if (!v) {
        *type = kPropTypeNone;
        // An absent name both sets the type to kPropTypeNone and answers with a failure code, so a
        // caller may test either.
        return HXR_PROP_NOT_FOUND;
      }
      *type = PropertyStore::typeOf(*v);
      return HXR_OK;
    });
  }
  HX_RESULT GetBool(const char* name, HXBOOL* value) override {
    return get<PropertyStore::BoolValue>(name, value, [](const auto& b) { return b.v; });
  }
  // The value is kept as given, not reduced to 0 or 1: a stored -1 reads back as -1.
  HX_RESULT SetBool(const char* name, HXBOOL value) override { return set(name, PropertyStore::BoolValue{value}); }
  HX_RESULT GetDouble(const char* name, double* value) override { return getPlain<double>(name, value); }
  HX_RESULT SetDouble(const char* name, double value) override { return set(name, value); }
  HX_RESULT GetUINT32(const char* name, std::uint32_t* value) override { return getPlain<std::uint32_t>(name, value); }
  HX_RESULT SetUINT32(const char* name, std::uint32_t value) override { return set(name, value); }
  HX_RESULT GetINT64(const char* name, std::int64_t* value) override { return getPlain<std::int64_t>(name, value); }
  HX_RESULT SetINT64(const char* name, std::int64_t value) override { return set(name, value); }
  HX_RESULT GetUINT64(const char* name, std::uint64_t* value) override { return getPlain<std::uint64_t>(name, value); }
  HX_RESULT SetUINT64(const char* name, std::uint64_t value) override { return set(name, value); }
  HX_RESULT GetString(const char* name, const char** value) override {
    // The text is taken by reference so that the pointer leads into the stored string; a by-value
    // parameter would give a pointer to a copy that is already gone.
    return get<std::string>(name, value, [](const std::string& s) { return s.c_str(); });
  }
  HX_RESULT SetString(const char* name, const char* value) override {
    if (!value) return HXR_POINTER;
    // Building the std::string can throw before set reaches its own guard, so this outer guard is
    // needed as well.
    return guarded([&] { return set(name, std::string(value)); });
  }
  HX_RESULT GetBuffer(const char* name, const std::uint8_t** data, std::uint32_t* size) override {
    return guarded([&] {
      if (!name || !data || !size) return HXR_POINTER;
      const auto* v = store_.find(name);
      if (!v) return HXR_PROP_NOT_FOUND;
      const auto* b = std::get_if<std::vector<std::uint8_t>>(v);
      if (!b) return HXR_PROP_TYPE_MISMATCH;
      *data = b->data();
      *size = static_cast<std::uint32_t>(b->size());
      return HXR_OK;
    });
  }
  HX_RESULT SetBuffer(const char* name, const std::uint8_t* data, std::uint32_t size) override {
    // Null data is accepted with size 0 and stores an empty buffer, which still counts as a
    // present property.
    if (!data && size) return HXR_POINTER;
    return guarded([&] { return set(name, std::vector<std::uint8_t>(data, data + size)); });
  }
  HX_RESULT RemoveProperty(const char* name) override {
    return guarded([&] {
      if (!name) return HXR_POINTER;
      return store_.remove(name) ? HXR_OK : HXR_PROP_NOT_FOUND;
    });
  }
  HX_RESULT HasProperty(const char* name) override {
    if (!name) return HXR_POINTER;
    // HXR_FALSE is a success code, so callers must compare with HXR_OK; HXR_SUCCEEDED would be
    // true for an absent name too.
    return guarded([&] { return store_.find(name) ? HXR_OK : HXR_FALSE; });
  }
  HX_RESULT GetPropertyCount(std::uint32_t* count) override {
    if (!count) return HXR_POINTER;
    *count = static_cast<std::uint32_t>(store_.size());
    return HXR_OK;
  }
  HX_RESULT GetPropertyNameAt(std::uint32_t index, const char** name) override {
    if (!name) return HXR_POINTER;
    // Valid indexes run from 0 to count - 1: with three properties, index 3 is refused.
    if (index >= store_.size()) return HXR_INDEX_OUT_OF_RANGE;
    *name = store_.nameAt(index).c_str();
    return HXR_OK;
  }
  HX_RESULT RemoveAllProperties() override {
    store_.clear();
    return HXR_OK;
  }
  HX_RESULT CopyPropertiesFrom(IHXTPropertyBag* other) override {
    if (!other) return HXR_POINTER;
    return copyProperties(other, this);
  }
  // The reserved operations hold their places in the virtual table, so that GetUnknown and those
  // after it keep their slots.
  HX_RESULT Reserved22() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved23() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved24() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved25() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved26() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved27() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved28() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved29() override { return HXR_NOTIMPL; }
  HX_RESULT GetUnknown(const char* name, IUnknown** value) override {
    return guarded([&] {
      if (!name || !value) return HXR_POINTER;
      *value = nullptr;
      const auto* v = store_.find(name);
      if (!v) return HXR_PROP_NOT_FOUND;
      // Copying the HXPtr takes a new reference and detach passes it to the caller, while the
      // store keeps its own. A stored null gives HXR_OK with a null *value.
      if (const auto* u = std::get_if<HXPtr<IUnknown>>(v)) {
        *value = HXPtr<IUnknown>(*u).detach();
        return HXR_OK;
      }
      // A property set as a bag can also be read as a plain object; QueryInterface then takes the
      // caller's reference.
      if (const auto* b = std::get_if<HXPtr<IHXTPropertyBag>>(v)) {
        if (!*b) return HXR_OK;
        return (*b)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(value));
      }
      return HXR_PROP_TYPE_MISMATCH;
    });
  }
  HX_RESULT SetUnknown(const char* name, IUnknown* value) override {
    // share takes the store's reference before the name is checked; if set refuses a null name,
    // the temporary pointer gives it back. A null value is stored as a present but empty property.
    return guarded([&] { return set(name, HXPtr<IUnknown>::share(value)); });
  }
  HX_RESULT Reserved32() override { return HXR_NOTIMPL; }
  HX_RESULT SetPropertyBag(const char* name, IHXTPropertyBag* value) override {
    return guarded([&] { return set(name, HXPtr<IHXTPropertyBag>::share(value)); });
  }
  HX_RESULT GetPropertyBag(const char* name, IHXTPropertyBag** value) override {
    return guarded([&] {
      if (!name || !value) return HXR_POINTER;
      *value = nullptr;
      const auto* v = store_.find(name);
      if (!v) return HXR_PROP_NOT_FOUND;
      if (const auto* b = std::get_if<HXPtr<IHXTPropertyBag>>(v)) {
        *value = HXPtr<IHXTPropertyBag>(*b).detach();
        return HXR_OK;
      }
      // The reverse of GetUnknown: an object set through SetUnknown is asked whether it is a bag,
      // and its own answer, such as HXR_NOINTERFACE, is passed on.
      if (const auto* u = std::get_if<HXPtr<IUnknown>>(v)) {
        if (!*u) return HXR_OK;
        return (*u)->QueryInterface(IID_IHXTPropertyBag, reinterpret_cast<void**>(value));
      }
      return HXR_PROP_TYPE_MISMATCH;
    });
  }

 protected:
  PropertyStore& store() { return store_; }

 private:
  template <class T>
  HX_RESULT set(const char* name, T v) {
    return guarded([&] {
      if (!name) return HXR_POINTER;
      // The static type of v picks the alternative, and with it the type reported later, so each
      // setter must pass exactly the type it means to store.
      store_.set(name, PropertyStore::Value(std::move(v)));
      return HXR_OK;
    });
  }
  template <class T, class Out, class Conv>
  HX_RESULT get(const char* name, Out* out, Conv conv) {
    // Checks pointers, then presence, then type, and writes *out only when all three pass. Numbers
    // are not converted: a value set with SetUINT32 and read with GetINT64 gives
    // HXR_PROP_TYPE_MISMATCH.
    return guarded([&] {
      if (!name || !out) return HXR_POINTER;
      const auto* v = store_.find(name);
      if (!v) return HXR_PROP_NOT_FOUND;
      const T* t = std::get_if<T>(v);
      if (!t) return HXR_PROP_TYPE_MISMATCH;
      *out = conv(*t);
      return HXR_OK;
    });
  }
  template <class T>
  HX_RESULT getPlain(const char* name, T* out) {
    return get<T>(name, out, [](const T& t) { return t; });
  }

  PropertyStore store_;
};

// A bag whose interface is a configuration agent: InitializeFromBag takes the parameter bag's
// properties and then lets the object check them (configure).
template <class I>
class AgentImpl : public BagImpl<I> {
 public:
  HX_RESULT InitializeFromBag(IHXTPropertyBag* params, IHXTPropertyBag** errorBag) override {
    return guarded([&] {
      // Copying comes first because configure judges the object's own properties. With null params
      // it checks again what the object already holds.
      if (params) {
        HX_RESULT r = copyProperties(params, this);
        if (HXR_FAILED(r)) return r;
      }
      std::string why;
      HX_RESULT r = configure(why);
      // Only a refusal by configure is reported as text; a failed copy returns earlier with just
      // its code. The copied properties stay in the object even after a refusal.
      if (HXR_FAILED(r)) reportError(errorBag, why);
      return r;
    });
  }

 protected:
  // Checks the object's properties after initialisation; why explains a refusal.
  virtual HX_RESULT configure(std::string& why) {
    (void)why;
    // Accepts any properties; a class with requirements overrides this and fills why before it
    // returns a failure.
    return HXR_OK;
  }
};

}  // namespace encsession
