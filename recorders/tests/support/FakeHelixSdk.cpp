/*
 * Imitates the encoder library with reference-counted objects, so that tests can script failures
 * and pauses and read back what was encoded. The factory makes jobs, inputs, profiles and bags;
 * the caller wires them together and starts the job, which gathers file name, codec, format and
 * metadata into a file record. Samples given to the input's pin are added to that record, and
 * stopping the job writes it out as a RealMedia fixture. The objects share one FakeHelixSdk, whose
 * mutex guards the call log, counters, scripted failures and file records. Hooked calls pass
 * through Hook before they take effect.
 */
#include "recorders/tests/support/FakeHelixSdk.h"

#include "recorders/tests/support/RmFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sorvane::testing {

using namespace helix;

namespace {

// Gives the name used inside hook labels, as in "Factory.CreateInstance(EncodingJob)". Labels are
// matched as exact text, so changing a name here stops scripted failures for it from matching. An
// id that is not listed, such as the configuration agent's, becomes "?", and all such ids share
// one label and one counter.
std::string IdName(const HXGUID& id)
{
    if (id == CLSID_HXTCodecInfoManager) return "CodecInfoManager";
    if (id == IID_IHXTEncodingJob) return "EncodingJob";
    if (id == IID_IHXTPropertyBag) return "PropertyBag";
    if (id == IID_IHXTInput) return "Input";
    if (id == IID_IHXTMediaInputPin) return "MediaInputPin";
    if (id == IID_IHXTAudioPinFormat) return "AudioPinFormat";
    if (id == IID_IHXTMediaSample) return "MediaSample";
    if (id == IID_IHXTSampleAllocator) return "SampleAllocator";
    if (id == IID_IHXTOutputProfile) return "OutputProfile";
    if (id == IID_IHXTMediaProfile) return "MediaProfile";
    if (id == IID_IHXTAudience) return "Audience";
    if (id == IID_IHXTStreamConfig) return "StreamConfig";
    if (id == IID_IHXTDestination) return "Destination";
    if (id == IID_IHXTCodecInfoManager) return "CodecInfoManager";
    if (id == IID_IHXTCodecInfoEnum) return "CodecInfoEnum";
    if (id == IID_IHXTClassFactory) return "ClassFactory";
    if (id == IID_IUnknown) return "Unknown";
    return "?";
}

using SdkPtr = std::shared_ptr<FakeHelixSdk>;

// Reference counting, the interface cast and the call hook shared by every fake object.
template <class Iface>
class FakeObject : public Iface {
public:
    // Counted as live until the destructor runs, so a reference that is never released shows up in
    // LiveObjects. Holding the shared pointer also keeps the SDK alive as long as one of its
    // objects exists.
    FakeObject(SdkPtr sdk, std::string kind) : sdk_(std::move(sdk)), kind_(std::move(kind)) { sdk_->ObjectCreated(); }
    virtual ~FakeObject() { sdk_->ObjectDestroyed(); }

    HX_RESULT QueryInterface(const HXGUID& iid, void** object) override
    {
        if (!object)
            return HXR_POINTER;
        *object = nullptr;
        // Asked before the cast and the AddRef, so a scripted failure hands out null and leaves
        // the reference count alone.
        if (HX_RESULT r = Hook("QueryInterface(" + IdName(iid) + ")"); r != HXR_OK)
            return r;
        void* p = Cast(iid);
        if (!p)
            return HXR_NOINTERFACE;
        this->AddRef();
        *object = p;
        return HXR_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    const SdkPtr& Sdk() const { return sdk_; }

protected:
    HX_RESULT Hook(const std::string& op) { return sdk_->Hook(kind_ + "." + op); }
    // Overrides test their own interface first and then ask their base, so the chain ends here
    // with IUnknown. Each must cast to the exact interface before the pointer becomes void*, since
    // the caller will read it back as that interface.
    virtual void* Cast(const HXGUID& iid)
    {
        if (iid == IID_IUnknown)
            return static_cast<IUnknown*>(this);
        return nullptr;
    }

private:
    SdkPtr sdk_;
    std::string kind_;
    // Starts at one: whoever creates the object owns that reference, so it is adopted or handed to
    // the caller without a further AddRef.
    std::atomic<std::uint32_t> refs_{1};
};

// One slot per value type, of which type names the valid one. GetString and GetBuffer hand out
// pointers into s and buf, so these last only until the property is set again or removed.
struct PropValue {
    std::uint32_t type = kPropTypeNone;
    HXBOOL b = 0;
    double d = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    std::string s;
    std::vector<std::uint8_t> buf;
    HXPtr<IUnknown> unk;
    HXPtr<IHXTPropertyBag> bag;
};

// A property bag (and the bag part of every configuration agent).
template <class Iface>
class FakeBag : public FakeObject<Iface> {
public:
    using FakeObject<Iface>::FakeObject;

    std::map<std::string, PropValue>& Props() { return props_; }
    // Set-up of a bag's content by the fake itself (no call hook).
    void PutText(const std::string& name, const std::string& text)
    {
        PropValue& p = props_[name];
        p.type = kPropTypeString;
        p.s = text;
    }
    void PutNumber(const std::string& name, std::uint32_t value)
    {
        PropValue& p = props_[name];
        p.type = kPropTypeUINT32;
        p.u32 = value;
    }
    // A missing property and one of another type both read as empty. The read bypasses the hook,
    // so the fake's own look-ups neither show in the call log nor trip a scripted failure.
    std::string Text(const std::string& name) const
    {
        auto it = props_.find(name);
        return it != props_.end() && it->second.type == kPropTypeString ? it->second.s : std::string();
    }
    // Returns 0 for a missing or differently typed property, which a caller cannot tell from a
    // stored 0.
    std::uint32_t Number(const std::string& name) const
    {
        auto it = props_.find(name);
        return it != props_.end() && it->second.type == kPropTypeUINT32 ? it->second.u32 : 0;
    }

    HX_RESULT GetPropertyType(const char* name, std::uint32_t* type) override
    {
        auto it = props_.find(name ? name : "");
        if (it == props_.end())
            return HXR_PROP_NOT_FOUND;
        *type = it->second.type;
        return HXR_OK;
    }
    // This and the typed getters below differ only in the type they demand and the slot they read.
    // There is no conversion: a UINT32 read as a bool is a type mismatch, and on failure the
    // caller's variable keeps its value.
    HX_RESULT GetBool(const char* name, HXBOOL* v) override { return Get(name, kPropTypeBool, "GetBool", [&](PropValue& p) { *v = p.b; }); }
    HX_RESULT SetBool(const char* name, HXBOOL v) override { return Set(name, "SetBool", [&](PropValue& p) { p.type = kPropTypeBool; p.b = v; }); }
    HX_RESULT GetDouble(const char* name, double* v) override { return Get(name, kPropTypeDouble, "GetDouble", [&](PropValue& p) { *v = p.d; }); }
    HX_RESULT SetDouble(const char* name, double v) override { return Set(name, "SetDouble", [&](PropValue& p) { p.type = kPropTypeDouble; p.d = v; }); }
    HX_RESULT GetUINT32(const char* name, std::uint32_t* v) override { return Get(name, kPropTypeUINT32, "GetUINT32", [&](PropValue& p) { *v = p.u32; }); }
    HX_RESULT SetUINT32(const char* name, std::uint32_t v) override { return Set(name, "SetUINT32", [&](PropValue& p) { p.type = kPropTypeUINT32; p.u32 = v; }); }
    HX_RESULT GetINT64(const char* name, std::int64_t* v) override { return Get(name, kPropTypeINT64, "GetINT64", [&](PropValue& p) { *v = p.i64; }); }
    HX_RESULT SetINT64(const char* name, std::int64_t v) override { return Set(name, "SetINT64", [&](PropValue& p) { p.type = kPropTypeINT64; p.i64 = v; }); }
    HX_RESULT GetUINT64(const char* name, std::uint64_t* v) override { return Get(name, kPropTypeUINT64, "GetUINT64", [&](PropValue& p) { *v = p.u64; }); }
    HX_RESULT SetUINT64(const char* name, std::uint64_t v) override { return Set(name, "SetUINT64", [&](PropValue& p) { p.type = kPropTypeUINT64; p.u64 = v; }); }
    HX_RESULT GetString(const char* name, const char** v) override { return Get(name, kPropTypeString, "GetString", [&](PropValue& p) { *v = p.s.c_str(); }); }
    HX_RESULT SetString(const char* name, const char* v) override
    {
        // Copied before Set runs, because v may point into this bag's own string for the same
        // name, which Set resets before storing. A null becomes the empty string.
        std::string text = v ? v : "";
        // The text becomes part of the label, as in "PropertyBag.SetString(name=text)", so a
        // failure can be tied to one value; a label without the text does not match.
        return Set(name, "SetString", [&](PropValue& p) { p.type = kPropTypeString; p.s = text; }, "=" + text);
    }
    HX_RESULT GetBuffer(const char* name, const std::uint8_t** data, std::uint32_t* size) override
    {
        return Get(name, kPropTypeBuffer, "GetBuffer", [&](PropValue& p) { *data = p.buf.data(); *size = static_cast<std::uint32_t>(p.buf.size()); });
    }
    HX_RESULT SetBuffer(const char* name, const std::uint8_t* data, std::uint32_t size) override
    {
        return Set(name, "SetBuffer", [&](PropValue& p) { p.type = kPropTypeBuffer; p.buf.assign(data, data + size); });
    }
    HX_RESULT RemoveProperty(const char* name) override { return props_.erase(name ? name : "") ? HXR_OK : HXR_PROP_NOT_FOUND; }
    // Absence is answered with HXR_FALSE here, not with the HXR_PROP_NOT_FOUND that the getters
    // and RemoveProperty return.
    HX_RESULT HasProperty(const char* name) override { return props_.count(name ? name : "") ? HXR_OK : HXR_FALSE; }
    HX_RESULT GetPropertyCount(std::uint32_t* count) override { *count = static_cast<std::uint32_t>(props_.size()); return HXR_OK; }
    HX_RESULT GetPropertyNameAt(std::uint32_t index, const char** name) override
    {
        if (index >= props_.size())
            return HXR_INDEX_OUT_OF_RANGE;
        // The index follows the map's name order, not the order of setting, so adding or removing
        // a property can shift the others.
        auto it = props_.begin();
        std::advance(it, index);
        *name = it->first.c_str();
        return HXR_OK;
    }
    HX_RESULT RemoveAllProperties() override { props_.clear(); return HXR_OK; }
    // Merges rather than replaces: names found in other overwrite those here, and the remaining
    // ones stay. The values are read through the getters of other, so when that is a fake bag
    // these reads are logged under its kind.
    HX_RESULT CopyPropertiesFrom(IHXTPropertyBag* other) override
    {
        if (!other)
            return HXR_POINTER;
        std::uint32_t n = 0;
        other->GetPropertyCount(&n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const char* name = nullptr;
            other->GetPropertyNameAt(i, &name);
            std::uint32_t type = 0;
            other->GetPropertyType(name, &type);
            PropValue& p = props_[name];
            // Clears the slots of an earlier value, which may have had another type.
            p = PropValue{};
            p.type = type;
            switch (type) {
            case kPropTypeString: { const char* s = nullptr; other->GetString(name, &s); p.s = s ? s : ""; break; }
            case kPropTypeUINT32: other->GetUINT32(name, &p.u32); break;
            case kPropTypeBool: other->GetBool(name, &p.b); break;
            default: break;
            }
        }
        return HXR_OK;
    }
    // The reserved members refuse without calling the hook, so a call to one leaves no trace in
    // the call log.
    HX_RESULT Reserved22() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved23() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved24() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved25() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved26() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved27() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved28() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved29() override { return HXR_NOTIMPL; }
    HX_RESULT GetUnknown(const char* name, IUnknown** v) override
    {
        // The caller gets a reference of its own and must release it. A stored null is returned as
        // null with HXR_OK.
        return Get(name, kPropTypeUnknown, "GetUnknown", [&](PropValue& p) { *v = p.unk.get(); if (*v) (*v)->AddRef(); });
    }
    HX_RESULT SetUnknown(const char* name, IUnknown* v) override
    {
        return Set(name, "SetUnknown", [&](PropValue& p) { p.type = kPropTypeUnknown; p.unk = HXPtr<IUnknown>::share(v); });
    }
    HX_RESULT Reserved32() override { return HXR_NOTIMPL; }
    HX_RESULT SetPropertyBag(const char* name, IHXTPropertyBag* v) override
    {
        return Set(name, "SetPropertyBag", [&](PropValue& p) { p.type = kPropTypeBag; p.bag = HXPtr<IHXTPropertyBag>::share(v); });
    }
    HX_RESULT GetPropertyBag(const char* name, IHXTPropertyBag** v) override
    {
        return Get(name, kPropTypeBag, "GetPropertyBag", [&](PropValue& p) { *v = p.bag.get(); if (*v) (*v)->AddRef(); });
    }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTPropertyBag)
            return static_cast<IHXTPropertyBag*>(this);
        return FakeObject<Iface>::Cast(iid);
    }

private:
    // Backs the typed getters: take runs only once the property is known to exist with exactly the
    // wanted type. The hook comes before the look-up, so a scripted failure wins even when the
    // property is missing. A null name is treated as the empty name.
    template <class F>
    HX_RESULT Get(const char* name, std::uint32_t type, const char* op, F&& take)
    {
        std::string n = name ? name : "";
        if (HX_RESULT r = this->Hook(std::string(op) + "(" + n + ")"); r != HXR_OK)
            return r;
        auto it = props_.find(n);
        if (it == props_.end())
            return HXR_PROP_NOT_FOUND;
        if (it->second.type != type)
            return HXR_PROP_TYPE_MISMATCH;
        take(it->second);
        return HXR_OK;
    }
    // Backs the typed setters. The hook comes first, so a failed set leaves the old value in
    // place; then the slot is reset before put fills it, so that a property changing its type
    // keeps nothing of the earlier one. shown is extra label text, which SetString uses for the
    // value.
    template <class F>
    HX_RESULT Set(const char* name, const char* op, F&& put, const std::string& shown = {})
    {
        std::string n = name ? name : "";
        if (HX_RESULT r = this->Hook(std::string(op) + "(" + n + shown + ")"); r != HXR_OK)
            return r;
        PropValue& p = props_[n];
        p = PropValue{};
        put(p);
        return HXR_OK;
    }

    std::map<std::string, PropValue> props_;
};

using PlainBag = FakeBag<IHXTPropertyBag>;

// A bag that can also be filled from another bag through the configuration-agent interface. Null
// parameters are accepted and change nothing, and the error bag is never written.
template <class Iface>
class FakeAgent : public FakeBag<Iface> {
public:
    using FakeBag<Iface>::FakeBag;
    HX_RESULT InitializeFromBag(IHXTPropertyBag* params, IHXTPropertyBag** /*errorBag*/) override
    {
        if (HX_RESULT r = this->Hook("InitializeFromBag"); r != HXR_OK)
            return r;
        if (params)
            this->CopyPropertiesFrom(params);
        return HXR_OK;
    }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTConfigurationAgent)
            return static_cast<IHXTConfigurationAgent*>(this);
        return FakeBag<Iface>::Cast(iid);
    }
};

// The list of shared parts a fake container keeps (stream configs, audiences, destinations,
// output profiles), with the count, remove and get-at calls those interfaces share.
template <class T>
class FakeList {
public:
    // Takes a reference of its own, so the caller may release the item after adding it.
    void Add(T* item) { items_.push_back(HXPtr<T>::share(item)); }
    HX_RESULT Count(std::uint32_t* n) const { *n = static_cast<std::uint32_t>(items_.size()); return HXR_OK; }
    HX_RESULT RemoveAt(std::uint32_t i)
    {
        if (i >= items_.size())
            return HXR_INDEX_OUT_OF_RANGE;
        // Later items move down by one, so a caller that empties the list from the front removes
        // index 0 again and again.
        items_.erase(items_.begin() + i);
        return HXR_OK;
    }
    // Copies the smart pointer and detaches the copy, which leaves the caller with its own
    // reference while the list keeps its one. With an index past the end, item is not written.
    HX_RESULT GetAt(std::uint32_t i, T** item) const
    {
        if (i >= items_.size())
            return HXR_INDEX_OUT_OF_RANGE;
        *item = HXPtr<T>(items_[i]).detach();
        return HXR_OK;
    }
    void Clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    // Like back, needs a non-empty list; StartEncoding tests empty() before it calls either.
    const HXPtr<T>& front() const { return items_.front(); }
    const HXPtr<T>& back() const { return items_.back(); }

private:
    std::vector<HXPtr<T>> items_;
};

// What the input's pin shares with the job that runs it.
struct PinState {
    // Guards enabled and file, which EncodeSample reads while a job on another thread may be
    // starting or stopping. The pin, the input and the job hold this state through shared
    // pointers, since one can be released before the others.
    std::mutex mutex;
    bool enabled = false;
    // The three format values are copied into the file record when the job starts, so a later
    // change shows only in the next file.
    std::uint32_t sampleRate = 0;
    std::uint32_t sampleFormat = 0;
    std::uint32_t channelFormat = 0;
    int file = -1; // the running file, -1 when the job does not run
};

// One object with one reference count behind two interfaces, so format and samples reach the same
// state. It does its own counting because FakeObject wraps a single interface, and it writes its
// labels by hand: "PinObject." for queries, "Pin." for samples and enabling, "PinFormat." for the
// format.
class FakePin final : public IHXTMediaInputPin, public IHXTAudioPinFormat {
public:
    FakePin(SdkPtr sdk, std::shared_ptr<PinState> state) : sdk_(std::move(sdk)), state_(std::move(state)) { sdk_->ObjectCreated(); }
    ~FakePin() { sdk_->ObjectDestroyed(); }

    HX_RESULT QueryInterface(const HXGUID& iid, void** object) override
    {
        *object = nullptr;
        if (HX_RESULT r = sdk_->Hook("PinObject.QueryInterface(" + IdName(iid) + ")"); r != HXR_OK)
            return r;
        // IUnknown is answered through the input-pin base, as the object has more than one route
        // to it. Giving the same pointer each time keeps the COM rule that equal IUnknown pointers
        // mean the same object.
        if (iid == IID_IHXTMediaInputPin || iid == IID_IUnknown)
            *object = static_cast<IHXTMediaInputPin*>(this);
        else if (iid == IID_IHXTAudioPinFormat)
            *object = static_cast<IHXTAudioPinFormat*>(this);
        else
            return HXR_NOINTERFACE;
        AddRef();
        return HXR_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    // Passes the hook, sleeps for the set encode delay, then checks that the pin is enabled and
    // its job runs before recording the sample. The sleep holds no lock, so the job can be stopped
    // meanwhile; the sample is then refused with HXR_UNEXPECTED.
    HX_RESULT EncodeSample(IHXTMediaSample* sample) override
    {
        if (HX_RESULT r = sdk_->Hook("Pin.EncodeSample"); r != HXR_OK)
            return r;
        if (int ms = sdk_->EncodeDelayMs())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        int file;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->enabled || state_->file < 0)
                return HXR_UNEXPECTED;
            // Copied so that the pin's lock is released before AddSample takes the SDK's.
            file = state_->file;
        }
        FakeSampleRecord rec;
        const void* data = nullptr;
        sample->GetTime(&rec.startMs, &rec.endMs);
        sample->GetDataSize(&rec.bytes);
        sample->GetDataPointer(&data);
        // AddSample copies the bytes, so the caller's buffer is needed only until this call
        // returns.
        sdk_->AddSample(file, rec, data);
        return HXR_OK;
    }
    // True is reported as -1, not 1, so callers should compare with 0. SetPinEnabled takes any
    // non-zero value as true.
    HX_RESULT GetPinEnabled(HXBOOL* enabled) override
    {
        std::lock_guard lock(state_->mutex);
        *enabled = state_->enabled ? -1 : 0;
        return HXR_OK;
    }
    HX_RESULT SetPinEnabled(HXBOOL enabled) override
    {
        if (HX_RESULT r = sdk_->Hook("Pin.SetPinEnabled"); r != HXR_OK)
            return r;
        std::lock_guard lock(state_->mutex);
        state_->enabled = enabled != 0;
        return HXR_OK;
    }

    HX_RESULT GetSampleRate(std::uint32_t* v) override { *v = state_->sampleRate; return HXR_OK; }
    HX_RESULT SetSampleRate(std::uint32_t v) override
    {
        if (HX_RESULT r = sdk_->Hook("PinFormat.SetSampleRate"); r != HXR_OK)
            return r;
        state_->sampleRate = v;
        return HXR_OK;
    }
    HX_RESULT GetSampleFormat(std::uint32_t* v) override { *v = state_->sampleFormat; return HXR_OK; }
    HX_RESULT SetSampleFormat(std::uint32_t v) override
    {
        if (HX_RESULT r = sdk_->Hook("PinFormat.SetSampleFormat"); r != HXR_OK)
            return r;
        state_->sampleFormat = v;
        return HXR_OK;
    }
    HX_RESULT GetChannelFormat(std::uint32_t* v) override { *v = state_->channelFormat; return HXR_OK; }
    HX_RESULT SetChannelFormat(std::uint32_t v) override
    {
        // Unlike the other two format setters, the label carries the value: setting 2 is logged as
        // "PinFormat.SetChannelFormat(2)", and only that text matches a scripted failure.
        if (HX_RESULT r = sdk_->Hook("PinFormat.SetChannelFormat(" + std::to_string(v) + ")"); r != HXR_OK)
            return r;
        state_->channelFormat = v;
        return HXR_OK;
    }

private:
    SdkPtr sdk_;
    std::shared_ptr<PinState> state_;
    std::atomic<std::uint32_t> refs_{1};
};

class FakeInput final : public FakeAgent<IHXTInput> {
public:
    // Creates the pin over the shared state and stores it in the input's own bag, where a caller
    // finds it with GetUnknown under kAudioInputPin. The local pointer gives up its reference at
    // the end, which leaves the bag as the pin's owner. sdk is copied to the base, not moved,
    // because the body still needs it.
    FakeInput(SdkPtr sdk) : FakeAgent<IHXTInput>(sdk, "Input"), pin(std::make_shared<PinState>())
    {
        HXPtr<FakePin> p = HXPtr<FakePin>::adopt(new FakePin(sdk, pin));
        PutText(prop::kPluginName, "fake-pcm-input");
        Props()[prop::kAudioInputPin].type = kPropTypeUnknown;
        Props()[prop::kAudioInputPin].unk = HXPtr<IUnknown>::share(static_cast<IHXTMediaInputPin*>(p.get()));
    }
    // The job takes this pointer at its start, and through it opens and closes the pin for
    // samples.
    std::shared_ptr<PinState> pin;

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTInput)
            return static_cast<IHXTInput*>(this);
        return FakeAgent<IHXTInput>::Cast(iid);
    }
};

class FakeSample final : public FakeObject<IHXTMediaSample> {
public:
    FakeSample(SdkPtr sdk) : FakeObject<IHXTMediaSample>(std::move(sdk), "Sample") {}
    HX_RESULT Initialize(const void* buffer, std::uint32_t byteCount) override
    {
        if (HX_RESULT r = Hook("Initialize"); r != HXR_OK)
            return r;
        // Only the pointer is kept, so the buffer must stay valid until EncodeSample has read it.
        data_ = buffer;
        size_ = byteCount;
        return HXR_OK;
    }
    HX_RESULT GetDataSize(std::uint32_t* n) override { *n = size_; return HXR_OK; }
    HX_RESULT GetDataPointer(const void** p) override { *p = data_; return HXR_OK; }
    HX_RESULT SetSampleFlags(std::uint32_t f) override { flags_ = f; return HXR_OK; }
    HX_RESULT GetSampleFlags(std::uint32_t* f) override { *f = flags_; return HXR_OK; }
    HX_RESULT Reserved6() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved7() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved8() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved9() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved10() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved11() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved12() override { return HXR_NOTIMPL; }
    HX_RESULT Reserved13() override { return HXR_NOTIMPL; }
    HX_RESULT SetTime(std::int64_t s, std::int64_t e) override
    {
        if (HX_RESULT r = Hook("SetTime"); r != HXR_OK)
            return r;
        start_ = s;
        end_ = e;
        return HXR_OK;
    }
    HX_RESULT GetTime(std::int64_t* s, std::int64_t* e) override { *s = start_; *e = end_; return HXR_OK; }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTMediaSample)
            return static_cast<IHXTMediaSample*>(this);
        return FakeObject<IHXTMediaSample>::Cast(iid);
    }

private:
    const void* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t flags_ = 0;
    std::int64_t start_ = 0, end_ = 0;
};

class FakeAllocator final : public FakeObject<IHXTSampleAllocator> {
public:
    FakeAllocator(SdkPtr sdk) : FakeObject<IHXTSampleAllocator>(std::move(sdk), "Allocator") {}
    // The requested size is ignored: the sample holds no memory and points at nothing until
    // Initialize gives it a buffer. The caller owns the new sample's first reference.
    HX_RESULT GetMediaSampleOfSize(std::uint32_t, IHXTMediaSample** sample) override
    {
        *sample = nullptr;
        if (HX_RESULT r = Hook("GetMediaSampleOfSize"); r != HXR_OK)
            return r;
        *sample = new FakeSample(Sdk());
        return HXR_OK;
    }
};

class FakeStreamConfig final : public FakeAgent<IHXTStreamConfig> {
public:
    FakeStreamConfig(SdkPtr sdk) : FakeAgent<IHXTStreamConfig>(std::move(sdk), "StreamConfig") {}
    // Works out the average bit rate from the SDK's flavour list. The parameters must be copied
    // first, since codec name and flavour number are then read back from this bag. Without a match
    // the rate stays 64000, with several the last one wins, and the result replaces a rate given
    // in the parameters.
    HX_RESULT Configure(IHXTPropertyBag* params)
    {
        if (params)
            CopyPropertiesFrom(params);
        std::uint32_t rate = 64000;
        for (const auto& f : Sdk()->Flavours())
            if (f.codecName == Text(prop::kCodecName) && f.flavor == Number(prop::kCodecFlavor))
                rate = f.bitRate;
        PutNumber(prop::kAvgBitrate, rate);
        return HXR_OK;
    }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTStreamConfig)
            return static_cast<IHXTStreamConfig*>(this);
        return FakeAgent<IHXTStreamConfig>::Cast(iid);
    }
};

class FakeAudience final : public FakeAgent<IHXTAudience> {
public:
    FakeAudience(SdkPtr sdk) : FakeAgent<IHXTAudience>(std::move(sdk), "Audience") {}
    HX_RESULT AddStreamConfig(IHXTStreamConfig* c) override
    {
        if (HX_RESULT r = Hook("AddStreamConfig"); r != HXR_OK)
            return r;
        configs.Add(c);
        return HXR_OK;
    }
    HX_RESULT GetStreamConfigCount(std::uint32_t* n) override { return configs.Count(n); }
    HX_RESULT RemoveStreamConfigAt(std::uint32_t i) override { return configs.RemoveAt(i); }
    HX_RESULT GetStreamConfigAt(std::uint32_t i, IHXTStreamConfig** c) override { return configs.GetAt(i, c); }
    // Public so that FakeJob can read the list directly, without entries in the call log.
    FakeList<IHXTStreamConfig> configs;

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTAudience)
            return static_cast<IHXTAudience*>(this);
        return FakeAgent<IHXTAudience>::Cast(iid);
    }
};

class FakeMediaProfile final : public FakeAgent<IHXTMediaProfile> {
public:
    FakeMediaProfile(SdkPtr sdk) : FakeAgent<IHXTMediaProfile>(std::move(sdk), "MediaProfile") {}
    HX_RESULT AddAudience(IHXTAudience* a) override
    {
        if (HX_RESULT r = Hook("AddAudience"); r != HXR_OK)
            return r;
        audiences.Add(a);
        return HXR_OK;
    }
    HX_RESULT GetAudienceCount(std::uint32_t* n) override { return audiences.Count(n); }
    HX_RESULT RemoveAudienceAt(std::uint32_t i) override { return audiences.RemoveAt(i); }
    HX_RESULT GetAudienceAt(std::uint32_t i, IHXTAudience** a) override { return audiences.GetAt(i, a); }
    FakeList<IHXTAudience> audiences;

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTMediaProfile)
            return static_cast<IHXTMediaProfile*>(this);
        return FakeAgent<IHXTMediaProfile>::Cast(iid);
    }
};

class FakeDestination final : public FakeAgent<IHXTDestination> {
public:
    FakeDestination(SdkPtr sdk) : FakeAgent<IHXTDestination>(std::move(sdk), "Destination") {}

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTDestination)
            return static_cast<IHXTDestination*>(this);
        return FakeAgent<IHXTDestination>::Cast(iid);
    }
};

class FakeOutputProfile final : public FakeAgent<IHXTOutputProfile> {
public:
    FakeOutputProfile(SdkPtr sdk) : FakeAgent<IHXTOutputProfile>(std::move(sdk), "OutputProfile") {}
    HX_RESULT AddDestination(IHXTDestination* d) override
    {
        if (HX_RESULT r = Hook("AddDestination"); r != HXR_OK)
            return r;
        destinations.Add(d);
        return HXR_OK;
    }
    HX_RESULT GetDestinationCount(std::uint32_t* n) override { return destinations.Count(n); }
    HX_RESULT RemoveDestinationAt(std::uint32_t i) override { return destinations.RemoveAt(i); }
    HX_RESULT GetDestinationAt(std::uint32_t i, IHXTDestination** d) override { return destinations.GetAt(i, d); }
    // Before SetMediaProfile has stored one, this writes null and answers HXR_NOT_INITIALIZED;
    // otherwise the caller receives its own reference.
    HX_RESULT GetMediaProfile(IHXTMediaProfile** p) override
    {
        *p = HXPtr<IHXTMediaProfile>(media).detach();
        return media ? HXR_OK : HXR_NOT_INITIALIZED;
    }
    HX_RESULT RemoveAllDestinations() override { destinations.Clear(); return HXR_OK; }
    HX_RESULT SetMediaProfile(IHXTMediaProfile* p) override
    {
        if (HX_RESULT r = Hook("SetMediaProfile"); r != HXR_OK)
            return r;
        media = HXPtr<IHXTMediaProfile>::share(p);
        return HXR_OK;
    }
    FakeList<IHXTDestination> destinations;
    HXPtr<IHXTMediaProfile> media;

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTOutputProfile)
            return static_cast<IHXTOutputProfile*>(this);
        return FakeAgent<IHXTOutputProfile>::Cast(iid);
    }
};

class FakeJob final : public FakeAgent<IHXTEncodingJob> {
public:
    FakeJob(SdkPtr sdk) : FakeAgent<IHXTEncodingJob>(std::move(sdk), "Job") {}
    // A job released while it runs still closes its file. This path skips the hook, so a scripted
    // StopEncoding failure cannot leave the file open for good.
    ~FakeJob() { Stop(); }

    // Accepts only the synchronous form, a job that is not yet running, and a complete chain of
    // input, output profile, destination and media profile. These checks come before BeginFile, so
    // a refused start creates neither a record nor a file.
    HX_RESULT StartEncoding(HXBOOL asynchronous) override
    {
        if (HX_RESULT r = Hook("StartEncoding"); r != HXR_OK)
            return r;
        if (asynchronous != 0)
            return HXR_INVALID_PARAMETER;
        if (running_)
            return HXR_UNEXPECTED;
        // This and the casts below go down to the fake classes unchecked, so they hold only for
        // parts made by this fake's own factory.
        auto* input = static_cast<FakeInput*>(input_.get());
        if (!input || profiles_.empty())
            return HXR_NOT_INITIALIZED;
        // The profile added last counts, but the first destination in it; the audience and stream
        // config are again the last ones. A caller can therefore add a new profile before removing
        // the old one and record with the new.
        auto* profile = static_cast<FakeOutputProfile*>(profiles_.back().get());
        if (profile->destinations.empty() || !profile->media)
            return HXR_NOT_INITIALIZED;
        auto* dest = static_cast<FakeDestination*>(profile->destinations.front().get());
        FakeFileRecord rec;
        rec.fileName = dest->Text(prop::kFilename);
        rec.tempDir = dest->Text(prop::kTempDir);
        // The folder must already exist. A bare name such as "a.rm" has an empty parent path,
        // which is no directory, so it is refused as well.
        std::filesystem::path folder = std::filesystem::path(rec.fileName).parent_path();
        std::error_code ec;
        if (rec.fileName.empty() || !std::filesystem::is_directory(folder, ec))
            return HXR_INVALID_PATH;
        auto* media = static_cast<FakeMediaProfile*>(profile->media.get());
        rec.audioMode = media->Text(prop::kAudioMode);
        // Without an audience or a stream config the start still succeeds, and the record's codec
        // fields keep their defaults.
        if (!media->audiences.empty()) {
            auto* audience = static_cast<FakeAudience*>(media->audiences.back().get());
            if (!audience->configs.empty()) {
                auto* config = static_cast<FakeStreamConfig*>(audience->configs.back().get());
                rec.codecName = config->Text(prop::kCodecName);
                rec.codecFlavor = config->Number(prop::kCodecFlavor);
            }
        }
        // A snapshot: changing the bag after the start does not touch this file. Properties that
        // do not read as strings are skipped.
        if (metadata_) {
            std::uint32_t n = 0;
            metadata_->GetPropertyCount(&n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const char* name = nullptr;
                const char* text = nullptr;
                metadata_->GetPropertyNameAt(i, &name);
                if (metadata_->GetString(name, &text) == HXR_OK)
                    rec.metadata[name] = text ? text : "";
            }
        }
        // Kept by the job itself, so Stop closes the right pin even if SetInput has replaced the
        // input since.
        pin_ = input->pin;
        // Held across BeginFile, so EncodeSample sees the new file index only once the record
        // exists. This sets the lock order, pin before SDK: code that holds the SDK's mutex must
        // not take the pin's.
        std::lock_guard lock(pin_->mutex);
        rec.sampleRate = pin_->sampleRate;
        rec.channelFormat = pin_->channelFormat;
        rec.sampleFormat = pin_->sampleFormat;
        pin_->file = Sdk()->BeginFile(std::move(rec));
        file_ = pin_->file;
        running_ = true;
        return HXR_OK;
    }
    // A scripted failure returns before Stop, so the job keeps running and the call can be
    // repeated. Stopping a job that does not run gives HXR_FALSE.
    HX_RESULT StopEncoding() override
    {
        if (HX_RESULT r = Hook("StopEncoding"); r != HXR_OK)
            return r;
        return Stop() ? HXR_OK : HXR_FALSE;
    }
    HX_RESULT GetInput(IHXTInput** input) override
    {
        *input = HXPtr<IHXTInput>(input_).detach();
        return HXR_OK;
    }
    HX_RESULT IsEncoding(HXBOOL* running) override { *running = running_ ? -1 : 0; return HXR_OK; }
    HX_RESULT SetInput(IHXTInput* input) override
    {
        if (HX_RESULT r = Hook("SetInput"); r != HXR_OK)
            return r;
        input_ = HXPtr<IHXTInput>::share(input);
        return HXR_OK;
    }
    HX_RESULT AddOutputProfile(IHXTOutputProfile* p) override
    {
        if (HX_RESULT r = Hook("AddOutputProfile"); r != HXR_OK)
            return r;
        profiles_.Add(p);
        return HXR_OK;
    }
    HX_RESULT GetOutputProfileCount(std::uint32_t* n) override { return profiles_.Count(n); }
    HX_RESULT RemoveOutputProfileAt(std::uint32_t i) override
    {
        // The index is part of the label, so removals at 0 and at 1 are counted and failed
        // separately.
        if (HX_RESULT r = Hook("RemoveOutputProfileAt(" + std::to_string(i) + ")"); r != HXR_OK)
            return r;
        return profiles_.RemoveAt(i);
    }
    HX_RESULT GetOutputProfileAt(std::uint32_t i, IHXTOutputProfile** p) override { return profiles_.GetAt(i, p); }
    HX_RESULT GetLastError(const char** text) override
    {
        // Copied into the job because the caller gets a bare pointer, which stays valid until the
        // next GetLastError on this job. The text is the SDK's last scripted failure, from
        // whichever object it came; refusals such as HXR_INVALID_PATH do not change it.
        reportedError_ = Sdk()->LastFailure();
        *text = reportedError_.c_str();
        return HXR_OK;
    }
    HX_RESULT GetMetadata(IHXTPropertyBag** m) override { *m = HXPtr<IHXTPropertyBag>(metadata_).detach(); return HXR_OK; }
    HX_RESULT SetMetadata(IHXTPropertyBag* m) override
    {
        if (HX_RESULT r = Hook("SetMetadata"); r != HXR_OK)
            return r;
        metadata_ = HXPtr<IHXTPropertyBag>::share(m);
        return HXR_OK;
    }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTEncodingJob)
            return static_cast<IHXTEncodingJob*>(this);
        return FakeAgent<IHXTEncodingJob>::Cast(iid);
    }

private:
    // Closes the file at most once, as running_ turns false: after StopEncoding the destructor's
    // call does nothing.
    bool Stop()
    {
        if (!running_)
            return false;
        {
            // The pin is closed to new samples before the file is written out, and its lock is
            // released before CloseFile does its disk work.
            std::lock_guard lock(pin_->mutex);
            pin_->file = -1;
        }
        Sdk()->CloseFile(file_);
        running_ = false;
        file_ = -1;
        return true;
    }

    HXPtr<IHXTInput> input_;
    FakeList<IHXTOutputProfile> profiles_;
    HXPtr<IHXTPropertyBag> metadata_;
    std::string reportedError_;
    std::shared_ptr<PinState> pin_;
    bool running_ = false;
    int file_ = -1;
};

class FakeCodecEnum final : public FakeObject<IHXTCodecInfoEnum> {
public:
    FakeCodecEnum(SdkPtr sdk) : FakeObject<IHXTCodecInfoEnum>(std::move(sdk), "CodecInfoEnum") {}
    // Count and entries are read from the SDK at each call, so SetFlavours also changes what an
    // enumeration already handed out reports.
    HX_RESULT GetCount(std::uint32_t* n) override
    {
        *n = static_cast<std::uint32_t>(Sdk()->Flavours().size());
        return HXR_OK;
    }
    HX_RESULT GetPropertyBagAt(std::uint32_t index, IHXTPropertyBag** info) override
    {
        *info = nullptr;
        if (HX_RESULT r = Hook("GetPropertyBagAt"); r != HXR_OK)
            return r;
        auto flavours = Sdk()->Flavours();
        if (index >= flavours.size())
            return HXR_INDEX_OUT_OF_RANGE;
        const auto& f = flavours[index];
        // Lets a test spoil a single entry: this index returns the given code while the others
        // still enumerate.
        if (f.enumResult != HXR_OK)
            return f.enumResult;
        // Rates, formats and the long name go into this inner bag; the outer one carries just the
        // codec name and the inner bag. The local gives up its reference on return, and the outer
        // bag's own keeps the inner one alive.
        HXPtr<PlainBag> specific = HXPtr<PlainBag>::adopt(new PlainBag(Sdk(), "CodecSpecificInfo"));
        specific->PutNumber(prop::kCodecFamilyID, f.familyId);
        specific->PutText(prop::kCodecLongName, f.longName);
        specific->PutNumber(prop::kAudioChannelFormat, f.channelFormat);
        specific->PutNumber(prop::kAudioSampleFormat, kSampleFormat16Bit);
        specific->PutNumber(prop::kAudioSampleRate, f.sampleRate);
        specific->PutNumber(prop::kAvgBitrate, f.bitRate);
        specific->PutNumber(prop::kCodecFlavor, f.flavor);
        auto* bag = new PlainBag(Sdk(), "CodecInfo");
        bag->PutText(prop::kCodecName, f.codecName);
        bag->Props()[prop::kCodecSpecificInfo].type = kPropTypeBag;
        bag->Props()[prop::kCodecSpecificInfo].bag = HXPtr<IHXTPropertyBag>::share(specific.get());
        *info = bag;
        return HXR_OK;
    }
};

class FakeCodecManager final : public FakeObject<IHXTCodecInfoManager> {
public:
    FakeCodecManager(SdkPtr sdk) : FakeObject<IHXTCodecInfoManager>(std::move(sdk), "CodecInfoManager") {}
    HX_RESULT GetCodecInfoEnum(IHXTPropertyBag* query, IHXTCodecInfoEnum** e) override
    {
        *e = nullptr;
        if (HX_RESULT r = Hook("GetCodecInfoEnum"); r != HXR_OK)
            return r;
        const char* type = nullptr;
        // The query has to name the audio stream type. A null query, a missing or non-text type
        // and a different type all give HXR_INVALID_PROPERTY, and the order of the tests keeps
        // strcmp from seeing a null.
        if (!query || query->GetString(prop::kPluginType, &type) != HXR_OK || std::strcmp(type, value::kAudioStream) != 0)
            return HXR_INVALID_PROPERTY;
        *e = new FakeCodecEnum(Sdk());
        return HXR_OK;
    }

protected:
    void* Cast(const HXGUID& iid) override
    {
        if (iid == IID_IHXTCodecInfoManager)
            return static_cast<IHXTCodecInfoManager*>(this);
        return FakeObject<IHXTCodecInfoManager>::Cast(iid);
    }
};

class FakeFactory final : public FakeObject<IHXTClassFactory> {
public:
    FakeFactory(SdkPtr sdk) : FakeObject<IHXTClassFactory>(std::move(sdk), "Factory") {}

    // Hands over the new object with its first reference. An id that Make does not know gives null
    // and HXR_NOINTERFACE.
    HX_RESULT CreateInstance(const HXGUID& id, void** object) override
    {
        *object = nullptr;
        if (HX_RESULT r = Hook("CreateInstance(" + IdName(id) + ")"); r != HXR_OK)
            return r;
        *object = Make(id);
        return *object ? HXR_OK : HXR_NOINTERFACE;
    }
    HX_RESULT BuildInstance(const HXGUID& id, IHXTPropertyBag* params, void** object, std::uint32_t reserved,
                            IHXTPropertyBag** /*errorBag*/) override
    {
        *object = nullptr;
        if (HX_RESULT r = Hook("BuildInstance(" + IdName(id) + ")"); r != HXR_OK)
            return r;
        if (reserved != 0)
            return HXR_INVALID_PARAMETER;
        // Handled apart because a stream config must derive its bit rate from the parameters. Make
        // has no branch for this id, so a stream config comes only from BuildInstance;
        // CreateInstance answers HXR_NOINTERFACE.
        if (id == IID_IHXTStreamConfig) {
            auto* c = new FakeStreamConfig(Sdk());
            c->Configure(params);
            *object = static_cast<IHXTStreamConfig*>(c);
            return HXR_OK;
        }
        void* made = Make(id);
        if (!made)
            return HXR_NOINTERFACE;
        if (params) {
            // Every buildable object is a configuration agent; copy the parameters in.
            auto* agent = static_cast<IHXTConfigurationAgent*>(made);
            agent->CopyPropertiesFrom(params);
        }
        *object = made;
        return HXR_OK;
    }

private:
    // Each branch casts to the interface named by the id before the pointer becomes void*. The
    // exception is the codec manager, asked for by class id: it comes back as IUnknown, so the
    // caller has to query it for the manager interface.
    void* Make(const HXGUID& id)
    {
        const SdkPtr& s = Sdk();
        if (id == IID_IHXTEncodingJob) return static_cast<IHXTEncodingJob*>(new FakeJob(s));
        if (id == IID_IHXTPropertyBag) return static_cast<IHXTPropertyBag*>(new PlainBag(s, "PropertyBag"));
        if (id == IID_IHXTAudience) return static_cast<IHXTAudience*>(new FakeAudience(s));
        if (id == IID_IHXTMediaProfile) return static_cast<IHXTMediaProfile*>(new FakeMediaProfile(s));
        if (id == IID_IHXTOutputProfile) return static_cast<IHXTOutputProfile*>(new FakeOutputProfile(s));
        if (id == IID_IHXTDestination) return static_cast<IHXTDestination*>(new FakeDestination(s));
        if (id == IID_IHXTInput) return static_cast<IHXTInput*>(new FakeInput(s));
        if (id == IID_IHXTSampleAllocator) return static_cast<IHXTSampleAllocator*>(new FakeAllocator(s));
        if (id == CLSID_HXTCodecInfoManager) return static_cast<IUnknown*>(new FakeCodecManager(s));
        return nullptr;
    }
};

} // namespace

// The SDK has to live in a shared pointer, because CreateJobFactory calls shared_from_this to give
// the factory its share.
std::shared_ptr<FakeHelixSdk> FakeHelixSdk::Create()
{
    return std::shared_ptr<FakeHelixSdk>(new FakeHelixSdk());
}

FakeHelixSdk::FakeHelixSdk()
{
    // The default list pairs stereo with 44100 and 48000 Hz and mono with 32000 Hz, so a test can
    // pick an entry by format. Its order is the index order of the enumeration.
    flavours_ = {
        {"dnet", "64 Kbps Stereo Music - AC-3", kChannelFormatStereo, 44100, 64000, 0, 7, HXR_OK},
        {"dnet", "32 Kbps Mono Music - AC-3", kChannelFormatMono, 32000, 32000, 1, 7, HXR_OK},
        {"dnet", "96 Kbps Stereo Music - AC-3", kChannelFormatStereo, 48000, 96000, 2, 7, HXR_OK},
    };
}

void FakeHelixSdk::SetFlavours(std::vector<FakeFlavour> flavours)
{
    std::lock_guard lock(mutex_);
    flavours_ = std::move(flavours);
}

// Returns a copy, so callers can loop over it and call hooked methods inside the loop, which take
// the same mutex.
std::vector<FakeFlavour> FakeHelixSdk::Flavours() const
{
    std::lock_guard lock(mutex_);
    return flavours_;
}

// Fails one call only, the one whose running number equals occurrence. Numbers run from the SDK's
// creation or the last ClearFailures, not from this call: after two calls of a label, occurrence 3
// hits the next one and occurrence 1 never comes.
void FakeHelixSdk::FailOn(const std::string& label, HX_RESULT code, int occurrence)
{
    std::lock_guard lock(mutex_);
    failures_.emplace(label, Failure{code, occurrence, false});
}

// Fails the call with that number and those after it: with occurrence 2 the first call passes and
// the second, third and later ones fail.
void FakeHelixSdk::FailFrom(const std::string& label, HX_RESULT code, int occurrence)
{
    std::lock_guard lock(mutex_);
    failures_.emplace(label, Failure{code, occurrence, true});
}

// Also sets the call counters back, so occurrence numbers and CallCount start again from zero,
// while the call log stays. Arm a pause after this, not before, because PauseOn works out its
// target from the counters.
void FakeHelixSdk::ClearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
    counts_.clear();
}

HX_RESULT FakeHelixSdk::CreateJobFactory(IHXTClassFactory** factory)
{
    if (!factory)
        return HXR_POINTER;
    *factory = nullptr;
    if (HX_RESULT r = Hook("HXTCreateJobFactory"); r != HXR_OK)
        return r;
    *factory = new FakeFactory(shared_from_this());
    return HXR_OK;
}

// The gate that the fake's scripted calls pass: it logs the label, counts it, pauses if this call
// is the chosen one, and then looks for a failure. HXR_OK tells the caller to go ahead. Since the
// mutex is taken here, callers must not hold it already.
HX_RESULT FakeHelixSdk::Hook(const std::string& label)
{
    std::unique_lock lock(mutex_);
    log_.push_back(label);
    // Kept in a local, since other threads may raise the counter during a pause and the failure
    // check below must use this call's own number.
    int n = ++counts_[label];
    if (!pauseLabel_.empty() && label == pauseLabel_ && n == pauseOccurrence_) {
        paused_ = true;
        pauseChanged_.notify_all();
        // Waiting releases the mutex, so other threads' calls and the test's Resume get through.
        // If Resume came before this call arrived, resumed_ is already true and the call goes
        // straight on.
        pauseChanged_.wait(lock, [&] { return resumed_; });
        paused_ = false;
        // A pause works once; the next one needs a new PauseOn.
        pauseLabel_.clear();
    }
    auto [from, to] = failures_.equal_range(label);
    for (auto it = from; it != to; ++it)
        if (n == it->second.occurrence || (it->second.onwards && n >= it->second.occurrence)) {
            // Set only for scripted failures, and read back through the job's GetLastError.
            lastFailure_ = "the fake failed " + label;
            return it->second.code;
        }
    return HXR_OK;
}

std::string FakeHelixSdk::LastFailure() const
{
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

std::vector<std::string> FakeHelixSdk::CallLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeHelixSdk::ClearCallLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Includes calls that were made to fail. ClearCallLog does not affect it, but ClearFailures sets
// it back to zero.
int FakeHelixSdk::CallCount(const std::string& label) const
{
    std::lock_guard lock(mutex_);
    auto it = counts_.find(label);
    return it == counts_.end() ? 0 : it->second;
}

// A snapshot with the PCM included, so samples or a close that follow need a fresh call.
std::vector<FakeFileRecord> FakeHelixSdk::Files() const
{
    std::lock_guard lock(mutex_);
    return files_;
}

int FakeHelixSdk::LiveObjects() const
{
    std::lock_guard lock(mutex_);
    return live_;
}

void FakeHelixSdk::PauseOn(const std::string& label, int occurrence)
{
    std::lock_guard lock(mutex_);
    pauseLabel_ = label;
    // Counts from now, unlike FailOn: after three calls of the label, occurrence 1 gives 3 + 1 = 4
    // and pauses the next one. Only one pause can be armed, so a second PauseOn replaces the
    // first.
    pauseOccurrence_ = counts_[label] + occurrence;
    paused_ = false;
    resumed_ = false;
}

// Returns true once the chosen call stands in Hook, and false if the timeout passes first. After
// true, the paused thread stays there until Resume.
bool FakeHelixSdk::WaitUntilPaused(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return pauseChanged_.wait_for(lock, timeout, [&] { return paused_; });
}

void FakeHelixSdk::Resume()
{
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
    }
    pauseChanged_.notify_all();
}

// EncodeSample asks for the delay at each sample, so a change takes effect with the next sample
// even while a job runs.
void FakeHelixSdk::SetEncodeDelayMs(int ms)
{
    std::lock_guard lock(mutex_);
    encodeDelayMs_ = ms;
}

int FakeHelixSdk::EncodeDelayMs() const
{
    std::lock_guard lock(mutex_);
    return encodeDelayMs_;
}

void FakeHelixSdk::ObjectCreated()
{
    std::lock_guard lock(mutex_);
    ++live_;
}

void FakeHelixSdk::ObjectDestroyed()
{
    std::lock_guard lock(mutex_);
    --live_;
}

// Returns the record's index, which the job and the pin keep as their handle. It stays valid
// because records are only ever appended.
int FakeHelixSdk::BeginFile(FakeFileRecord record)
{
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(record));
    // The file exists from the start, as the real library creates it.
    std::ofstream(files_.back().fileName, std::ios::binary | std::ios::trunc);
    return static_cast<int>(files_.size()) - 1;
}

void FakeHelixSdk::AddSample(int file, const FakeSampleRecord& s, const void* data)
{
    std::lock_guard lock(mutex_);
    // A reference into the vector, good only while the mutex is held: BeginFile on another thread
    // could otherwise move the records. An index out of range throws.
    auto& f = files_.at(static_cast<std::size_t>(file));
    f.samples.push_back(s);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // With a null pointer the sample's times and size are still recorded, just without bytes.
    if (bytes)
        f.pcm.insert(f.pcm.end(), bytes, bytes + s.bytes);
}

// Builds the file from the record: a RealMedia fixture carrying the metadata, followed by the raw
// PCM of the samples. It runs under the SDK's mutex, so other hooked calls wait until the write is
// done.
void FakeHelixSdk::CloseFile(int file)
{
    std::lock_guard lock(mutex_);
    auto& f = files_.at(static_cast<std::size_t>(file));
    RmFixture fixture;
    // A name that was never set gives an empty text.
    auto take = [&](const char* name) {
        auto it = f.metadata.find(name);
        return it == f.metadata.end() ? std::string() : it->second;
    };
    fixture.title = take(prop::kTitle);
    fixture.author = take(prop::kAuthor);
    fixture.copyright = take(prop::kCopyright);
    fixture.comment = take(prop::kComment);
    // The four names placed above are left out so they are not written twice. The others become
    // properties whose text ends in a zero byte.
    for (const auto& [name, text] : f.metadata)
        if (name != prop::kTitle && name != prop::kAuthor && name != prop::kCopyright && name != prop::kComment)
            fixture.properties.emplace_back(name, text + std::string(1, '\0'));
    fixture.totalSize = 4096;
    auto bytes = BuildRealMediaFixture(fixture);
    bytes.insert(bytes.end(), f.pcm.begin(), f.pcm.end());
    try {
        WriteFileBytes(f.fileName, bytes);
    } catch (const std::runtime_error&) {
        // Its folder went away: the real library writes through the file it holds open, unseen.
    }
    // Set even when the write failed, so it tells that the job has stopped, not that the bytes are
    // on disk.
    f.closed = true;
}

} // namespace sorvane::testing
