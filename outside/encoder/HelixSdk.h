// Interfaces of the encoder library Tools/libEncSession.so.
//
// Header only: it describes the objects the library hands out and needs nothing of the library to
// compile, so the recorder and its tests can build fakes behind the same interfaces.
//
// Objects are reference counted (QueryInterface/AddRef/Release). Every interface lists its own
// operations after its parent's, in declaration order; that order is the slot order of the virtual
// table and must not change. The interfaces have no virtual destructor on purpose (it would take a
// slot); objects are freed by their last Release.
//
// Result codes are 32-bit; negative is a failure. No exception ever leaves the library: every entry
// point catches and answers with a code.
//
// Threads: reference counts are atomic. Any one object is used by one thread at a time; the caller
// serialises (the recorder's encoder lock covers a job, its pin and its sample).
#pragma once

#include <cstddef>
#include <cstdint>

namespace helix {

// ---------------------------------------------------------------------------------------------
// Basic types and result codes

using HX_RESULT = std::int32_t;
using HXBOOL = std::int32_t;  // 0 false, any other value true (callers may pass -1)

constexpr HX_RESULT hxCode(std::uint32_t bits) { return static_cast<HX_RESULT>(bits); }

inline constexpr HX_RESULT HXR_OK = 0;
inline constexpr HX_RESULT HXR_FALSE = 1;  // success, but nothing done / nothing at that index
inline constexpr HX_RESULT HXR_NOTIMPL = hxCode(0x80004001u);
inline constexpr HX_RESULT HXR_NOINTERFACE = hxCode(0x80004002u);
inline constexpr HX_RESULT HXR_POINTER = hxCode(0x80004003u);  // a required pointer was null
inline constexpr HX_RESULT HXR_FAIL = hxCode(0x80004005u);     // E_FAIL
inline constexpr HX_RESULT HXR_UNEXPECTED = hxCode(0x8000FFFFu);  // call out of order / wrong state
inline constexpr HX_RESULT HXR_OUTOFMEMORY = hxCode(0x8007000Eu);
inline constexpr HX_RESULT HXR_INVALID_PARAMETER = hxCode(0x80070057u);
inline constexpr HX_RESULT HXR_PROP_NOT_FOUND = hxCode(0x80040201u);      // no property of that name
inline constexpr HX_RESULT HXR_PROP_TYPE_MISMATCH = hxCode(0x80040202u);  // property has another type
inline constexpr HX_RESULT HXR_INVALID_PROPERTY = hxCode(0x80040203u);    // value refused (unknown plugin, codec...)
inline constexpr HX_RESULT HXR_NOT_INITIALIZED = hxCode(0x80040204u);     // object not initialised / not configured
inline constexpr HX_RESULT HXR_INVALID_PATH = hxCode(0x80040205u);        // output folder missing or file not creatable
inline constexpr HX_RESULT HXR_WRITE_ERROR = hxCode(0x80040206u);         // writing the output file failed
inline constexpr HX_RESULT HXR_DISK_FULL = hxCode(0x80040207u);           // no space left for the output file
inline constexpr HX_RESULT HXR_CODEC_ERROR = hxCode(0x80040208u);         // the audio codec refused or failed
inline constexpr HX_RESULT HXR_INDEX_OUT_OF_RANGE = hxCode(0x80040209u);  // no entry at that index

constexpr bool HXR_SUCCEEDED(HX_RESULT r) { return r >= 0; }
constexpr bool HXR_FAILED(HX_RESULT r) { return r < 0; }

// Interface and class identifiers.
struct HXGUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

constexpr bool operator==(const HXGUID& a, const HXGUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// All identifiers share one stem; data1 tells them apart.
constexpr HXGUID hxId(std::uint32_t n) {
  return HXGUID{n, 0x5A17, 0x4E0C, {0x9B, 0x21, 0x6D, 0x3F, 0x00, 0xC1, 0xE5, 0x0D}};
}

inline constexpr HXGUID IID_IUnknown = hxId(0x00000000);
inline constexpr HXGUID IID_IHXTClassFactory = hxId(0x48585401);
inline constexpr HXGUID IID_IHXTPropertyBag = hxId(0x48585402);
inline constexpr HXGUID IID_IHXTConfigurationAgent = hxId(0x48585403);
inline constexpr HXGUID IID_IHXTEncodingJob = hxId(0x48585404);
inline constexpr HXGUID IID_IHXTInput = hxId(0x48585405);
inline constexpr HXGUID IID_IHXTMediaInputPin = hxId(0x48585406);
inline constexpr HXGUID IID_IHXTAudioPinFormat = hxId(0x48585407);
inline constexpr HXGUID IID_IHXTMediaSample = hxId(0x48585408);
inline constexpr HXGUID IID_IHXTSampleAllocator = hxId(0x48585409);
inline constexpr HXGUID IID_IHXTOutputProfile = hxId(0x4858540A);
inline constexpr HXGUID IID_IHXTMediaProfile = hxId(0x4858540B);
inline constexpr HXGUID IID_IHXTAudience = hxId(0x4858540C);
inline constexpr HXGUID IID_IHXTStreamConfig = hxId(0x4858540D);
inline constexpr HXGUID IID_IHXTDestination = hxId(0x4858540E);
inline constexpr HXGUID IID_IHXTCodecInfoManager = hxId(0x4858540F);
inline constexpr HXGUID IID_IHXTCodecInfoEnum = hxId(0x48585410);

// Class identifier of the codec information manager: creating it gives its IUnknown, from which
// QueryInterface gives IHXTCodecInfoManager. Every other object is created with the identifier of
// its own interface (IID_IHXTEncodingJob, IID_IHXTPropertyBag, ...) and the factory hands back a
// pointer to that interface.
inline constexpr HXGUID CLSID_HXTCodecInfoManager = hxId(0x48585480);

// ---------------------------------------------------------------------------------------------
// Interfaces

struct IHXTPropertyBag;

struct IUnknown {
  // *object receives the interface iid names (with a reference taken), or null with HXR_NOINTERFACE.
  virtual HX_RESULT QueryInterface(const HXGUID& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IHXTClassFactory : IUnknown {
  // 1: a new object; *object receives a pointer to the interface id names (one reference).
  virtual HX_RESULT CreateInstance(const HXGUID& id, void** object) = 0;
  // 2: a new object initialised from params (may be null). reserved must be 0. errorBag, when not
  // null and *errorBag is a bag, receives the text "errorString" describing a failure.
  virtual HX_RESULT BuildInstance(const HXGUID& id, IHXTPropertyBag* params, void** object,
                                  std::uint32_t reserved, IHXTPropertyBag** errorBag) = 0;

 protected:
  ~IHXTClassFactory() = default;
};

// Kinds of property a bag can hold.
enum HXTPropertyType : std::uint32_t {
  kPropTypeNone = 0,
  kPropTypeBool = 1,
  kPropTypeDouble = 2,
  kPropTypeUINT32 = 3,
  kPropTypeINT64 = 4,
  kPropTypeUINT64 = 5,
  kPropTypeString = 6,
  kPropTypeBuffer = 7,
  kPropTypeUnknown = 8,
  kPropTypeBag = 9,
};

// Named values. Names compare exactly (case counts). A get of an absent name gives
// HXR_PROP_NOT_FOUND, of a name holding another type HXR_PROP_TYPE_MISMATCH; a set replaces any
// earlier value of that name whatever its type. Texts, buffers, objects and bags handed out stay
// valid until that property is set again or removed, or the bag is released; objects and bags
// handed out carry a reference the caller releases.
struct IHXTPropertyBag : IUnknown {
  virtual HX_RESULT GetPropertyType(const char* name, std::uint32_t* type) = 0;                  // 1
  virtual HX_RESULT GetBool(const char* name, HXBOOL* value) = 0;                                // 2
  virtual HX_RESULT SetBool(const char* name, HXBOOL value) = 0;                                 // 3
  virtual HX_RESULT GetDouble(const char* name, double* value) = 0;                              // 4
  virtual HX_RESULT SetDouble(const char* name, double value) = 0;                               // 5
  virtual HX_RESULT GetUINT32(const char* name, std::uint32_t* value) = 0;                       // 6
  virtual HX_RESULT SetUINT32(const char* name, std::uint32_t value) = 0;                        // 7
  virtual HX_RESULT GetINT64(const char* name, std::int64_t* value) = 0;                         // 8
  virtual HX_RESULT SetINT64(const char* name, std::int64_t value) = 0;                          // 9
  virtual HX_RESULT GetUINT64(const char* name, std::uint64_t* value) = 0;                       // 10
  virtual HX_RESULT SetUINT64(const char* name, std::uint64_t value) = 0;                        // 11
  virtual HX_RESULT GetString(const char* name, const char** value) = 0;                         // 12
  virtual HX_RESULT SetString(const char* name, const char* value) = 0;                          // 13
  virtual HX_RESULT GetBuffer(const char* name, const std::uint8_t** data, std::uint32_t* size) = 0;  // 14
  virtual HX_RESULT SetBuffer(const char* name, const std::uint8_t* data, std::uint32_t size) = 0;    // 15
  virtual HX_RESULT RemoveProperty(const char* name) = 0;                                        // 16
  virtual HX_RESULT HasProperty(const char* name) = 0;          // 17: HXR_OK present, HXR_FALSE absent
  virtual HX_RESULT GetPropertyCount(std::uint32_t* count) = 0;                                  // 18
  virtual HX_RESULT GetPropertyNameAt(std::uint32_t index, const char** name) = 0;               // 19
  virtual HX_RESULT RemoveAllProperties() = 0;                                                   // 20
  virtual HX_RESULT CopyPropertiesFrom(IHXTPropertyBag* other) = 0;  // 21: adds/replaces other's properties
  virtual HX_RESULT Reserved22() = 0;                                // 22 to 29: HXR_NOTIMPL
  virtual HX_RESULT Reserved23() = 0;
  virtual HX_RESULT Reserved24() = 0;
  virtual HX_RESULT Reserved25() = 0;
  virtual HX_RESULT Reserved26() = 0;
  virtual HX_RESULT Reserved27() = 0;
  virtual HX_RESULT Reserved28() = 0;
  virtual HX_RESULT Reserved29() = 0;
  virtual HX_RESULT GetUnknown(const char* name, IUnknown** value) = 0;                          // 30
  virtual HX_RESULT SetUnknown(const char* name, IUnknown* value) = 0;                           // 31
  virtual HX_RESULT Reserved32() = 0;                                                            // 32
  virtual HX_RESULT SetPropertyBag(const char* name, IHXTPropertyBag* value) = 0;                // 33
  virtual HX_RESULT GetPropertyBag(const char* name, IHXTPropertyBag** value) = 0;               // 34

 protected:
  ~IHXTPropertyBag() = default;
};

struct IHXTConfigurationAgent : IHXTPropertyBag {
  // 1: (re)configures the object; params may be null (the object's own properties are used).
  // errorBag as for IHXTClassFactory::BuildInstance.
  virtual HX_RESULT InitializeFromBag(IHXTPropertyBag* params, IHXTPropertyBag** errorBag) = 0;

 protected:
  ~IHXTConfigurationAgent() = default;
};

// Formats of PCM handed to an audio pin.
inline constexpr std::uint32_t kSampleFormat16Bit = 16 * 64 + 2 * 4;  // 1032: 16-bit samples in 2 bytes, little-endian
inline constexpr std::uint32_t kChannelFormatStereo = 3;              // interleaved left, right
inline constexpr std::uint32_t kChannelFormatMono = 4;

struct IHXTAudioPinFormat : IUnknown {
  virtual HX_RESULT GetSampleRate(std::uint32_t* rate) = 0;       // 1
  virtual HX_RESULT SetSampleRate(std::uint32_t rate) = 0;        // 2: Hz
  virtual HX_RESULT GetSampleFormat(std::uint32_t* format) = 0;   // 3
  virtual HX_RESULT SetSampleFormat(std::uint32_t format) = 0;    // 4: only kSampleFormat16Bit
  virtual HX_RESULT GetChannelFormat(std::uint32_t* format) = 0;  // 5
  virtual HX_RESULT SetChannelFormat(std::uint32_t format) = 0;   // 6: stereo 3 or mono 4

 protected:
  ~IHXTAudioPinFormat() = default;
};

// One buffer of PCM. The sample refers to the caller's bytes without copying them; they must stay
// valid until the encode that uses the sample returns.
struct IHXTMediaSample : IUnknown {
  virtual HX_RESULT Initialize(const void* buffer, std::uint32_t byteCount) = 0;  // 1
  virtual HX_RESULT GetDataSize(std::uint32_t* byteCount) = 0;                    // 2
  virtual HX_RESULT GetDataPointer(const void** buffer) = 0;                      // 3
  virtual HX_RESULT SetSampleFlags(std::uint32_t flags) = 0;                      // 4
  virtual HX_RESULT GetSampleFlags(std::uint32_t* flags) = 0;                     // 5
  virtual HX_RESULT Reserved6() = 0;                                              // 6 to 13: HXR_NOTIMPL
  virtual HX_RESULT Reserved7() = 0;
  virtual HX_RESULT Reserved8() = 0;
  virtual HX_RESULT Reserved9() = 0;
  virtual HX_RESULT Reserved10() = 0;
  virtual HX_RESULT Reserved11() = 0;
  virtual HX_RESULT Reserved12() = 0;
  virtual HX_RESULT Reserved13() = 0;
  virtual HX_RESULT SetTime(std::int64_t startMs, std::int64_t endMs) = 0;     // 14: ms from the file's start
  virtual HX_RESULT GetTime(std::int64_t* startMs, std::int64_t* endMs) = 0;   // 15

 protected:
  ~IHXTMediaSample() = default;
};

struct IHXTSampleAllocator : IUnknown {
  // 1: a sample; size 0 gives one that refers to the caller's buffers (Initialize).
  virtual HX_RESULT GetMediaSampleOfSize(std::uint32_t size, IHXTMediaSample** sample) = 0;

 protected:
  ~IHXTSampleAllocator() = default;
};

struct IHXTMediaInputPin : IUnknown {
  // 1: encodes the sample's PCM into the running job's file. HXR_OK when encoded;
  // HXR_UNEXPECTED when the job is not running or the pin is disabled; HXR_INVALID_PARAMETER for a
  // byte count that is not whole PCM frames; HXR_WRITE_ERROR / HXR_DISK_FULL when the file could not
  // be written (that buffer is lost, the file stays whole and later samples go on);
  // HXR_CODEC_ERROR when the codec failed.
  virtual HX_RESULT EncodeSample(IHXTMediaSample* sample) = 0;
  virtual HX_RESULT GetPinEnabled(HXBOOL* enabled) = 0;  // 2
  virtual HX_RESULT SetPinEnabled(HXBOOL enabled) = 0;   // 3

 protected:
  ~IHXTMediaInputPin() = default;
};

// The input: a configuration agent with the text "pluginName" and the object "audioInputPin"
// (answers IHXTMediaInputPin and IHXTAudioPinFormat).
struct IHXTInput : IHXTConfigurationAgent {
 protected:
  ~IHXTInput() = default;
};

// The stream configuration: after initialisation it holds the UINT32 "avgBitrate" (bit/s).
struct IHXTStreamConfig : IHXTConfigurationAgent {
 protected:
  ~IHXTStreamConfig() = default;
};

// The output file destination.
struct IHXTDestination : IHXTConfigurationAgent {
 protected:
  ~IHXTDestination() = default;
};

// Removal at an index gives HXR_OK when an entry was removed and HXR_INDEX_OUT_OF_RANGE when
// there is none, so "remove at 0 while it gives 0" empties the list.
struct IHXTAudience : IHXTConfigurationAgent {
  virtual HX_RESULT AddStreamConfig(IHXTStreamConfig* config) = 0;                        // 1
  virtual HX_RESULT GetStreamConfigCount(std::uint32_t* count) = 0;                      // 2
  virtual HX_RESULT RemoveStreamConfigAt(std::uint32_t index) = 0;                       // 3
  virtual HX_RESULT GetStreamConfigAt(std::uint32_t index, IHXTStreamConfig** config) = 0;  // 4

 protected:
  ~IHXTAudience() = default;
};

struct IHXTMediaProfile : IHXTConfigurationAgent {
  virtual HX_RESULT AddAudience(IHXTAudience* audience) = 0;                          // 1
  virtual HX_RESULT GetAudienceCount(std::uint32_t* count) = 0;                      // 2
  virtual HX_RESULT RemoveAudienceAt(std::uint32_t index) = 0;                       // 3
  virtual HX_RESULT GetAudienceAt(std::uint32_t index, IHXTAudience** audience) = 0;  // 4

 protected:
  ~IHXTMediaProfile() = default;
};

struct IHXTOutputProfile : IHXTConfigurationAgent {
  virtual HX_RESULT AddDestination(IHXTDestination* destination) = 0;                          // 1
  virtual HX_RESULT GetDestinationCount(std::uint32_t* count) = 0;                            // 2
  virtual HX_RESULT RemoveDestinationAt(std::uint32_t index) = 0;                             // 3
  virtual HX_RESULT GetDestinationAt(std::uint32_t index, IHXTDestination** destination) = 0;  // 4
  virtual HX_RESULT GetMediaProfile(IHXTMediaProfile** profile) = 0;                          // 5
  virtual HX_RESULT RemoveAllDestinations() = 0;                                              // 6
  virtual HX_RESULT SetMediaProfile(IHXTMediaProfile* profile) = 0;                           // 7

 protected:
  ~IHXTOutputProfile() = default;
};

// One job writes one file at a time and is reused for the next: StopEncoding finishes the file
// (every packet, the index and the header sizes are on disk and the file is closed when it
// returns); SetInput/AddOutputProfile/SetMetadata then prepare the next, and StartEncoding opens it.
// StartEncoding copies the configuration and the metadata; later changes to the bags reach only
// the next start.
//
// StartEncoding refuses with HXR_NOT_INITIALIZED (input, pin, profile, destination or stream
// missing), HXR_INVALID_PROPERTY (a destination or codec this library does not offer),
// HXR_INVALID_PARAMETER (pin format, or PCM rate other than the flavour's), HXR_INVALID_PATH (the
// file cannot be created, or another writer holds it), HXR_DISK_FULL / HXR_WRITE_ERROR, or
// HXR_UNEXPECTED (already running); GetLastError then says why. The file is held with an exclusive
// flock while it is written.
struct IHXTEncodingJob : IHXTConfigurationAgent {
  virtual HX_RESULT StartEncoding(HXBOOL asynchronous) = 0;  // 1: asynchronous must be 0; HXR_OK = running
  virtual HX_RESULT StopEncoding() = 0;                      // 2: HXR_OK, HXR_FALSE when nothing ran
  virtual HX_RESULT GetInput(IHXTInput** input) = 0;         // 3
  virtual HX_RESULT IsEncoding(HXBOOL* running) = 0;         // 4
  virtual HX_RESULT SetInput(IHXTInput* input) = 0;          // 5
  virtual HX_RESULT AddOutputProfile(IHXTOutputProfile* profile) = 0;        // 6
  virtual HX_RESULT GetOutputProfileCount(std::uint32_t* count) = 0;         // 7
  virtual HX_RESULT RemoveOutputProfileAt(std::uint32_t index) = 0;          // 8: HXR_INDEX_OUT_OF_RANGE when none
  virtual HX_RESULT GetOutputProfileAt(std::uint32_t index, IHXTOutputProfile** profile) = 0;  // 9
  // 10: text of the last failure of the job or of its pin's EncodeSample, "" when none; valid
  // until the job's next GetLastError.
  virtual HX_RESULT GetLastError(const char** text) = 0;
  virtual HX_RESULT GetMetadata(IHXTPropertyBag** metadata) = 0;   // 11
  virtual HX_RESULT SetMetadata(IHXTPropertyBag* metadata) = 0;    // 12

 protected:
  ~IHXTEncodingJob() = default;
};

// The codec catalogue.
struct IHXTCodecInfoEnum : IUnknown {
  virtual HX_RESULT GetCount(std::uint32_t* count) = 0;  // 1
  // 2: HXR_OK and a bag (one reference) for an index that holds a flavour; HXR_FALSE and null
  // for an index to skip; HXR_INDEX_OUT_OF_RANGE beyond the count.
  virtual HX_RESULT GetPropertyBagAt(std::uint32_t index, IHXTPropertyBag** info) = 0;

 protected:
  ~IHXTCodecInfoEnum() = default;
};

struct IHXTCodecInfoManager : IUnknown {
  // 1: the flavours that match the query (text "pluginType" = "audioStream" lists the audio codecs).
  virtual HX_RESULT GetCodecInfoEnum(IHXTPropertyBag* query, IHXTCodecInfoEnum** enumerator) = 0;

 protected:
  ~IHXTCodecInfoManager() = default;
};

// ---------------------------------------------------------------------------------------------
// Property names and values

namespace prop {
inline constexpr const char* kPluginType = "pluginType";
inline constexpr const char* kPluginName = "pluginName";
inline constexpr const char* kIsRealTime = "isRealTime";
inline constexpr const char* kAudioInputPin = "audioInputPin";
inline constexpr const char* kFilename = "filename";
inline constexpr const char* kTempDir = "tempDir";
inline constexpr const char* kAudioMode = "audioMode";
inline constexpr const char* kCodecName = "codecName";
inline constexpr const char* kCodecFlavor = "codecFlavor";
inline constexpr const char* kAvgBitrate = "avgBitrate";
inline constexpr const char* kErrorString = "errorString";
// Codec information bags: "codecName" (text) and the bag "CodecSpecificInfo" holding the rest.
inline constexpr const char* kCodecSpecificInfo = "CodecSpecificInfo";
inline constexpr const char* kCodecFamilyID = "CodecFamilyID";
inline constexpr const char* kCodecLongName = "CodecLongName";
inline constexpr const char* kAudioChannelFormat = "audioChannelFormat";  // kChannelFormatStereo / Mono
inline constexpr const char* kAudioSampleFormat = "audioSampleFormat";    // kSampleFormat16Bit
inline constexpr const char* kAudioSampleRate = "audioSampleRate";
// Metadata bag (text values): these four become the file's content description; every other
// text property becomes a name/value property of the file (a text ended by a stored NUL).
inline constexpr const char* kTitle = "Title";
inline constexpr const char* kAuthor = "Author";
inline constexpr const char* kCopyright = "Copyright";
inline constexpr const char* kComment = "Comment";
}  // namespace prop

namespace value {
inline constexpr const char* kMediaSinkInput = "mediaSinkInput";
inline constexpr const char* kFileDestination = "fileDestination";
inline constexpr const char* kRealMediaFile = "rn-file-realmedia";
inline constexpr const char* kAudioStream = "audioStream";
inline constexpr const char* kRealAudioCodec = "rn-audiocodec-realaudio";
inline constexpr const char* kMusic = "music";
inline constexpr const char* kVoice = "voice";
inline constexpr const char* kAc3CodecName = "dnet";  // AC-3, as RealMedia names it
}  // namespace value

// ---------------------------------------------------------------------------------------------
// Library entry points (extern "C", looked up with dlsym)

inline constexpr const char* kSetDllAccessPathName = "SetDLLAccessPath";
inline constexpr const char* kCreateJobFactoryName = "HXTCreateJobFactory";
inline constexpr const char* kLibraryDescriptorName = "HXTGetLibraryDescriptor";

// Version of these interfaces. A loader may refuse a library whose descriptor states another one.
inline constexpr std::uint32_t kInterfaceVersion = 1;

struct HXTLibraryDescriptor {
  std::uint32_t interfaceVersion;  // kInterfaceVersion the library was built with
  const char* name;                // "EncSession"
  const char* version;             // the library's own version text
};

// SetDLLAccessPath(paths): accepted and ignored (HXR_OK); the library needs no search paths.
using FPSetDllAccessPath = HX_RESULT (*)(const char* paths);
// HXTCreateJobFactory(&factory): *factory receives the class factory (one reference).
using FPCreateJobFactory = HX_RESULT (*)(IHXTClassFactory** factory);
// HXTGetLibraryDescriptor(): a descriptor with static lifetime.
using FPGetLibraryDescriptor = const HXTLibraryDescriptor* (*)();

// ---------------------------------------------------------------------------------------------
// A small owning pointer for these interfaces.

template <class T>
class HXPtr {
 public:
  HXPtr() = default;
  HXPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds (as handed out by Create/Get/Query calls).
  static HXPtr adopt(T* p) {
    HXPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a new reference.
  static HXPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  HXPtr(const HXPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  HXPtr(HXPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  HXPtr& operator=(HXPtr o) noexcept {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  ~HXPtr() { reset(); }
  void reset() {
    if (p_) {
      T* t = p_;
      p_ = nullptr;
      t->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The place for an out parameter; releases what was held.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* detach() {
    T* t = p_;
    p_ = nullptr;
    return t;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace helix
