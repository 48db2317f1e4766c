// The library's objects behind the interfaces of HelixSdk.h.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/encoder/Ac3Encoder.h"
#include "outside/encoder/Ac3Flavours.h"
#include "outside/encoder/ComBase.h"
#include "outside/encoder/RealMediaWriter.h"

namespace encsession {

// findInterface is private and not virtual, here as in the other interface classes below, so only
// code placed inside the class itself can call it. A new interface class therefore needs its own
// ENCSESSION_IUNKNOWN_IMPL and its own findInterface.
class PropertyBag final : public BagImpl<IHXTPropertyBag> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
 private:
  void* findInterface(const HXGUID& iid);
};

// The file being written: the AC-3 encoder and the RealMedia writer of one output file. Shared by
// the job (which opens and finishes it) and the input pin (which feeds it). Its own mutex guards
// every call, so a pin used after its job stopped is refused rather than racing.
class EncodeSession final : private Ac3FrameReceiver {
 public:
  // Everything one output file needs before its first packet, gathered by the job's prepare and
  // passed to open as a whole.
  struct Setup {
    std::string fileName;
    Ac3Flavour flavour;
    // Interleaved 16-bit samples take 2 bytes per channel, so stereo input uses 4 bytes per sample
    // instant. An AC-3 frame covers 1536 samples per channel, which makes 6144 bytes of stereo PCM
    // per coded frame.
    std::uint32_t inputChannels = 2;
    // The writer shortens the four texts to share a fixed space: with 100 bytes for texts of 10,
    // 20, 50 and 60 bytes, the first two stay whole and the others get 35 each. It leaves out,
    // without an error, properties whose name is empty or over 255 bytes or whose value exceeds
    // 65534 bytes.
    RmContent content;
  };

  // Opens the file and the encoder; HXR_OK or a failure with why set.
  HX_RESULT open(const Setup& setup, std::string& why);
  // Encodes bytes of interleaved 16-bit PCM and writes the packets; HXR_UNEXPECTED once finished.
  HX_RESULT encode(const void* data, std::uint32_t bytes, std::string& why);
  // Flushes, writes the index and the header's counts, syncs and closes. Further calls: HXR_FALSE.
  HX_RESULT finish(std::string& why);

 private:
  // Returns nothing, so a disk error cannot be reported from here. The writer's addPacket only
  // queues a frame; its flush does the writing and returns the errno. Private inheritance means
  // that only the session itself can hand itself out as a frame receiver.
  void onAc3Frame(const std::uint8_t* data, std::size_t size, std::uint64_t index) override;

  // A std::mutex is not recursive: code that runs while it is held, such as a frame callback
  // during encode, must not call open, encode or finish on the same session.
  std::mutex mutex_;
  bool open_ = false;
  Setup setup_;
  Ac3Encoder encoder_;
  // Destroying a writer that was begun but not finished makes it finish itself with a duration of
  // 0. Call finish first, or the header of an otherwise complete file gives no length.
  std::unique_ptr<RealMediaWriter> writer_;
};

// The two interface bases are separate subobjects, generally at different addresses. findInterface
// returns a void*, so the pointer must be converted to the requested interface before its type is
// lost.
class AudioPin final : public IHXTMediaInputPin, public IHXTAudioPinFormat {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  virtual ~AudioPin() = default;

  HX_RESULT EncodeSample(IHXTMediaSample* sample) override;
  HX_RESULT GetPinEnabled(HXBOOL* enabled) override;
  HX_RESULT SetPinEnabled(HXBOOL enabled) override;
  HX_RESULT GetSampleRate(std::uint32_t* rate) override;
  HX_RESULT SetSampleRate(std::uint32_t rate) override;
  HX_RESULT GetSampleFormat(std::uint32_t* format) override;
  HX_RESULT SetSampleFormat(std::uint32_t format) override;
  HX_RESULT GetChannelFormat(std::uint32_t* format) override;
  HX_RESULT SetChannelFormat(std::uint32_t format) override;

  // Called by the job, under the caller's serialisation.
  // A failed EncodeSample of an attached pin tells `onFailure` why (the job's last error).
  void attach(std::shared_ptr<EncodeSession> session, std::function<void(const std::string&)> onFailure);
  void detach();
  std::uint32_t rate() const { return rate_; }
  std::uint32_t sampleFormat() const { return sampleFormat_; }
  std::uint32_t channelFormat() const { return channelFormat_; }
  // HXBOOL is an integer type, so any value other than 0 counts as enabled.
  bool enabled() const { return enabled_ != 0; }
  const std::string& lastError() const { return lastError_; }

 private:
  void* findInterface(const HXGUID& iid);

  // The rate and both formats read as 0 until they are set, and a pin starts out disabled.
  std::uint32_t rate_ = 0;
  std::uint32_t sampleFormat_ = 0;
  std::uint32_t channelFormat_ = 0;
  HXBOOL enabled_ = 0;
  // Shared with the job, so the session and its writer stay alive until the pin lets go too, even
  // if the job has already dropped its own pointer.
  std::shared_ptr<EncodeSession> session_;
  // Whatever this captures must stay valid while the pin is attached. A counted reference to the
  // job would form a cycle, because the job holds the pin through attachedPinRef_.
  std::function<void(const std::string&)> onFailure_;
  std::string lastError_;
};

class Input final : public AgentImpl<IHXTInput> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  Input();
  // Lends the pointer without adding a reference: the caller must not release it, nor use it after
  // the Input is gone unless it took a reference of its own.
  AudioPin* pin() const { return pin_; }
  // A raw pointer releases nothing by itself, so the reference noted at pin_ depends on this
  // destructor.
  ~Input() override;

 protected:
  HX_RESULT configure(std::string& why) override;

 private:
  void* findInterface(const HXGUID& iid);
  AudioPin* pin_;  // one reference held; also stored as "audioInputPin"
};

class StreamConfig final : public AgentImpl<IHXTStreamConfig> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
 protected:
  HX_RESULT configure(std::string& why) override;

 private:
  void* findInterface(const HXGUID& iid);
};

class Destination final : public AgentImpl<IHXTDestination> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
 protected:
  HX_RESULT configure(std::string& why) override;

 private:
  void* findInterface(const HXGUID& iid);
};

// A list of counted references with removal at an index.
template <class T>
class RefList {
 public:
  // Duplicates are not checked: adding one object twice makes two entries with a reference each,
  // and removeAt takes away only one of them.
  HX_RESULT add(T* item) {
    if (!item) return HXR_POINTER;
    // push_back may have to allocate and can throw, so it runs inside guarded instead of directly
    // in an interface method.
    return guarded([&] {
      items_.push_back(HXPtr<T>::share(item));
      return HXR_OK;
    });
  }
  HX_RESULT count(std::uint32_t* n) const {
    if (!n) return HXR_POINTER;
    *n = static_cast<std::uint32_t>(items_.size());
    return HXR_OK;
  }
  // Later entries move down by one. After removeAt(1) on A, B, C, index 1 is C, so a loop that
  // removes several entries should run from the end. An empty list refuses even index 0.
  HX_RESULT removeAt(std::uint32_t i) {
    if (i >= items_.size()) return HXR_INDEX_OUT_OF_RANGE;
    items_.erase(items_.begin() + i);
    return HXR_OK;
  }
  // The out pointer is cleared before the range check, so a caller that ignores the result sees
  // null and not a stale pointer: with two entries, at(2) gives null and HXR_INDEX_OUT_OF_RANGE.
  // On success the copied HXPtr is detached, which leaves its reference with the caller to
  // release.
  HX_RESULT at(std::uint32_t i, T** out) const {
    if (!out) return HXR_POINTER;
    *out = nullptr;
    if (i >= items_.size()) return HXR_INDEX_OUT_OF_RANGE;
    *out = HXPtr<T>(items_[i]).detach();
    return HXR_OK;
  }
  void clear() { items_.clear(); }
  // This is the live vector, not a copy. An add, removeAt or clear during a loop over it can
  // invalidate the iterators.
  const std::vector<HXPtr<T>>& items() const { return items_; }

 private:
  std::vector<HXPtr<T>> items_;
};

class Audience final : public AgentImpl<IHXTAudience> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  HX_RESULT AddStreamConfig(IHXTStreamConfig* c) override { return list_.add(c); }
  HX_RESULT GetStreamConfigCount(std::uint32_t* n) override { return list_.count(n); }
  HX_RESULT RemoveStreamConfigAt(std::uint32_t i) override { return list_.removeAt(i); }
  HX_RESULT GetStreamConfigAt(std::uint32_t i, IHXTStreamConfig** c) override { return list_.at(i, c); }
  // Lends the list itself, so walking it takes no references. The other profile classes offer no
  // such accessor; their entries are reached through the Get...At methods, each of which hands out
  // a reference to release.
  const RefList<IHXTStreamConfig>& configs() const { return list_; }

 private:
  void* findInterface(const HXGUID& iid);
  RefList<IHXTStreamConfig> list_;
};

class MediaProfile final : public AgentImpl<IHXTMediaProfile> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  HX_RESULT AddAudience(IHXTAudience* a) override { return list_.add(a); }
  HX_RESULT GetAudienceCount(std::uint32_t* n) override { return list_.count(n); }
  HX_RESULT RemoveAudienceAt(std::uint32_t i) override { return list_.removeAt(i); }
  HX_RESULT GetAudienceAt(std::uint32_t i, IHXTAudience** a) override { return list_.at(i, a); }

 private:
  void* findInterface(const HXGUID& iid);
  RefList<IHXTAudience> list_;
};

class OutputProfile final : public AgentImpl<IHXTOutputProfile> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  HX_RESULT AddDestination(IHXTDestination* d) override { return list_.add(d); }
  HX_RESULT GetDestinationCount(std::uint32_t* n) override { return list_.count(n); }
  HX_RESULT RemoveDestinationAt(std::uint32_t i) override { return list_.removeAt(i); }
  HX_RESULT GetDestinationAt(std::uint32_t i, IHXTDestination** d) override { return list_.at(i, d); }
  HX_RESULT GetMediaProfile(IHXTMediaProfile** p) override;
  // Empties only the destinations; the media profile stays set. An already empty list also gives
  // HXR_OK.
  HX_RESULT RemoveAllDestinations() override {
    list_.clear();
    return HXR_OK;
  }
  HX_RESULT SetMediaProfile(IHXTMediaProfile* p) override;

 private:
  void* findInterface(const HXGUID& iid);
  RefList<IHXTDestination> list_;
  HXPtr<IHXTMediaProfile> media_;
};

// Root of the object tree: a job holds output profiles, each with destinations and one media
// profile, which holds audiences and, below them, stream configs. The audio takes a separate path,
// from the input's pin straight into the session.
class EncodingJob final : public AgentImpl<IHXTEncodingJob> {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  ~EncodingJob() override;

  HX_RESULT StartEncoding(HXBOOL asynchronous) override;
  HX_RESULT StopEncoding() override;
  HX_RESULT GetInput(IHXTInput** input) override;
  HX_RESULT IsEncoding(HXBOOL* running) override;
  HX_RESULT SetInput(IHXTInput* input) override;
  HX_RESULT AddOutputProfile(IHXTOutputProfile* p) override { return outputs_.add(p); }
  HX_RESULT GetOutputProfileCount(std::uint32_t* n) override { return outputs_.count(n); }
  HX_RESULT RemoveOutputProfileAt(std::uint32_t i) override { return outputs_.removeAt(i); }
  HX_RESULT GetOutputProfileAt(std::uint32_t i, IHXTOutputProfile** p) override { return outputs_.at(i, p); }
  HX_RESULT GetLastError(const char** text) override;
  HX_RESULT GetMetadata(IHXTPropertyBag** metadata) override;
  HX_RESULT SetMetadata(IHXTPropertyBag* metadata) override;

 private:
  void* findInterface(const HXGUID& iid);
  HX_RESULT prepare(EncodeSession::Setup& setup);
  HX_RESULT stop();
  HX_RESULT failWith(HX_RESULT code, std::string text);
  void noteError(std::string text);

  HXPtr<IHXTInput> input_;
  // Takes no reference, so it is valid only while input_ holds the same input and has to change
  // together with it. It is null for an input of another implementation.
  AudioPin* pin_ = nullptr;  // the input's pin (the input holds it), when the input is ours
  RefList<IHXTOutputProfile> outputs_;
  HXPtr<IHXTPropertyBag> metadata_;
  std::shared_ptr<EncodeSession> session_;
  // Kept apart from pin_ because that one follows the current input. If input A is attached and B
  // then replaces it, detaching must still reach A's pin, and attachedPinRef_ keeps that pin alive
  // until then.
  AudioPin* attachedPin_ = nullptr;
  HXPtr<IUnknown> attachedPinRef_;
  // The job's calls and its pin's EncodeSample (on the encoding thread) both set it.
  std::mutex errorMutex_;
  std::string lastError_;
  // The encoding thread may replace lastError_ at any time, which could free the characters a
  // caller is still reading. This separate copy avoids that as long as only GetLastError changes
  // it.
  std::string reportedError_;  // what GetLastError's text points into
};

class MediaSample final : public IHXTMediaSample {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  virtual ~MediaSample() = default;
  HX_RESULT Initialize(const void* buffer, std::uint32_t byteCount) override;
  HX_RESULT GetDataSize(std::uint32_t* byteCount) override;
  HX_RESULT GetDataPointer(const void** buffer) override;
  HX_RESULT SetSampleFlags(std::uint32_t flags) override;
  HX_RESULT GetSampleFlags(std::uint32_t* flags) override;
  // The eight reserved methods only refuse and leave the sample untouched. Their places in the
  // vtable come from the interface, not from the order here.
  HX_RESULT Reserved6() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved7() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved8() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved9() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved10() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved11() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved12() override { return HXR_NOTIMPL; }
  HX_RESULT Reserved13() override { return HXR_NOTIMPL; }
  HX_RESULT SetTime(std::int64_t startMs, std::int64_t endMs) override;
  HX_RESULT GetTime(std::int64_t* startMs, std::int64_t* endMs) override;

 private:
  void* findInterface(const HXGUID& iid);
  // Not owned: the defaulted destructor frees nothing, so the memory must stay valid for as long
  // as the sample is read.
  const void* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t flags_ = 0;
  std::int64_t start_ = 0, end_ = 0;
};

class SampleAllocator final : public IHXTSampleAllocator {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  virtual ~SampleAllocator() = default;
  HX_RESULT GetMediaSampleOfSize(std::uint32_t size, IHXTMediaSample** sample) override;

 private:
  void* findInterface(const HXGUID& iid);
};

class CodecInfoEnum final : public IHXTCodecInfoEnum {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  explicit CodecInfoEnum(bool audio) : audio_(audio) {}
  virtual ~CodecInfoEnum() = default;
  HX_RESULT GetCount(std::uint32_t* count) override;
  HX_RESULT GetPropertyBagAt(std::uint32_t index, IHXTPropertyBag** info) override;

 private:
  void* findInterface(const HXGUID& iid);
  bool audio_;
};

class CodecInfoManager final : public IHXTCodecInfoManager {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  virtual ~CodecInfoManager() = default;
  HX_RESULT GetCodecInfoEnum(IHXTPropertyBag* query, IHXTCodecInfoEnum** enumerator) override;

 private:
  void* findInterface(const HXGUID& iid);
};

class ClassFactory final : public IHXTClassFactory {
 public:
  ENCSESSION_IUNKNOWN_IMPL
  virtual ~ClassFactory() = default;
  HX_RESULT CreateInstance(const HXGUID& id, void** object) override;
  HX_RESULT BuildInstance(const HXGUID& id, IHXTPropertyBag* params, void** object, std::uint32_t reserved,
                          IHXTPropertyBag** errorBag) override;

 private:
  void* findInterface(const HXGUID& iid);
};

// Maps an errno of the output file to a result code.
HX_RESULT resultForFileError(int error, bool opening);

}  // namespace encsession
