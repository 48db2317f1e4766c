/*
 * Turns 16-bit PCM samples into a RealMedia file with AC-3 audio, behind reference-counted
 * interfaces that a client gets from the class factory. The client builds a tree of job, output
 * profile, destination, media profile, audience and stream, and the job checks that tree when
 * encoding starts. A successful start opens one session and shares it with the input's pin. From
 * then on each sample goes from the pin to the session, through the encoder, back to the session
 * as finished frames, and on to the file writer. Stopping detaches the pin before it finishes the
 * file, so samples that arrive later are refused.
 */
#include "outside/encoder/Objects.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace encsession {
namespace {

// Private identifiers: they let the library recognise its own input and pin behind an interface.
constexpr HXGUID kIID_OwnInput = hxId(0x485854F0);
constexpr HXGUID kIID_OwnPin = hxId(0x485854F1);

constexpr const char* kInputPluginName = "rn-input-mediasink";

// A missing property reads as an empty string here, so it fails against any non-empty want. Use
// textAbsentOr where leaving the property out is acceptable.
bool textIs(IHXTPropertyBag* bag, const char* name, const char* want) {
  return textProperty(bag, name) == want;
}

// The property must be absent or hold want.
bool textAbsentOr(IHXTPropertyBag* bag, const char* name, const char* want) {
  const char* s = nullptr;
  // Not-found is the one result that counts as absent. If the lookup fails in another way and
  // leaves s null, the test below yields false, so such a property is rejected instead of being
  // taken as missing.
  if (bag->GetString(name, &s) == HXR_PROP_NOT_FOUND) return true;
  return s && std::string(s) == want;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

HX_RESULT copyProperties(IHXTPropertyBag* from, IHXTPropertyBag* to) {
  // Copies property by property and stops at the first setter that fails, leaving the earlier ones
  // already in the target. A property whose name, type or value cannot be read is skipped: r then
  // still holds the last success, so the check at the end of the loop passes.
  return guarded([&] {
    std::uint32_t n = 0;
    HX_RESULT r = from->GetPropertyCount(&n);
    if (HXR_FAILED(r)) return r;
    for (std::uint32_t i = 0; i < n; ++i) {
      const char* raw = nullptr;
      if (HXR_FAILED(from->GetPropertyNameAt(i, &raw)) || !raw) continue;
      const std::string name = raw;  // the text may go when 'to' is 'from'
      std::uint32_t type = kPropTypeNone;
      if (HXR_FAILED(from->GetPropertyType(name.c_str(), &type))) continue;
      switch (type) {
        case kPropTypeBool: {
          HXBOOL v = 0;
          if (HXR_SUCCEEDED(from->GetBool(name.c_str(), &v))) r = to->SetBool(name.c_str(), v);
          break;
        }
        case kPropTypeDouble: {
          double v = 0;
          if (HXR_SUCCEEDED(from->GetDouble(name.c_str(), &v))) r = to->SetDouble(name.c_str(), v);
          break;
        }
        case kPropTypeUINT32: {
          std::uint32_t v = 0;
          if (HXR_SUCCEEDED(from->GetUINT32(name.c_str(), &v))) r = to->SetUINT32(name.c_str(), v);
          break;
        }
        case kPropTypeINT64: {
          std::int64_t v = 0;
          if (HXR_SUCCEEDED(from->GetINT64(name.c_str(), &v))) r = to->SetINT64(name.c_str(), v);
          break;
        }
        case kPropTypeUINT64: {
          std::uint64_t v = 0;
          if (HXR_SUCCEEDED(from->GetUINT64(name.c_str(), &v))) r = to->SetUINT64(name.c_str(), v);
          break;
        }
        case kPropTypeString: {
          const char* v = nullptr;
          if (HXR_SUCCEEDED(from->GetString(name.c_str(), &v)) && v) {
            // The value is copied before the setter runs for the same reason as the name: when
            // both bags are the same object, storing could free the text being read. The buffer
            // case does likewise.
            const std::string copy = v;
            r = to->SetString(name.c_str(), copy.c_str());
          }
          break;
        }
        case kPropTypeBuffer: {
          const std::uint8_t* d = nullptr;
          std::uint32_t size = 0;
          if (HXR_SUCCEEDED(from->GetBuffer(name.c_str(), &d, &size))) {
            const std::vector<std::uint8_t> copy(d, d + size);
            r = to->SetBuffer(name.c_str(), copy.data(), size);
          }
          break;
        }
        // Objects and nested bags are handed over by pointer, with no cloning at this level. The
        // local smart pointer holds the reference obtained from the getter until the setter has
        // returned.
        case kPropTypeUnknown: {
          HXPtr<IUnknown> u;
          if (HXR_SUCCEEDED(from->GetUnknown(name.c_str(), u.put()))) r = to->SetUnknown(name.c_str(), u.get());
          break;
        }
        case kPropTypeBag: {
          HXPtr<IHXTPropertyBag> b;
          if (HXR_SUCCEEDED(from->GetPropertyBag(name.c_str(), b.put())))
            r = to->SetPropertyBag(name.c_str(), b.get());
          break;
        }
        default: break;
      }
      if (HXR_FAILED(r)) return r;
    }
    return HXR_OK;
  });
}

// Gives the caller its own copy, so the result does not depend on how long the bag keeps its text.
// A null bag, a failed lookup and a null string all come back as an empty string, so callers
// cannot tell them from a property that is really empty.
std::string textProperty(IHXTPropertyBag* bag, const char* name) {
  const char* s = nullptr;
  if (!bag || HXR_FAILED(bag->GetString(name, &s)) || !s) return {};
  return s;
}

// Maps an errno value to a library result, with opening saying whether the path itself may be to
// blame. ENOENT becomes HXR_INVALID_PATH while opening but HXR_WRITE_ERROR later; ENOSPC becomes
// HXR_DISK_FULL in both cases, because the first switch runs before opening is looked at.
HX_RESULT resultForFileError(int error, bool opening) {
  switch (error) {
    case 0: return HXR_OK;
    case ENOSPC:
    case EDQUOT: return HXR_DISK_FULL;
    default: break;
  }
  if (opening) {
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case EACCES:
      case EPERM:
      case EROFS:
      case EISDIR:
      case ENAMETOOLONG:
      case ELOOP:
      case EEXIST:
      case EWOULDBLOCK: return HXR_INVALID_PATH;
      default: break;
    }
  }
  return HXR_WRITE_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Plain bag

void* PropertyBag::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag) return static_cast<IHXTPropertyBag*>(this);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The file being written

HX_RESULT EncodeSession::open(const Setup& setup, std::string& why) {
  // Acquires in the order encoder, sink, writer, and undoes the earlier steps when a later one
  // fails. The encoder comes first so that settings it rejects do not create or touch a file.
  // open_ is set at the very end, so encode and finish refuse to work on a half-opened session.
  return guarded([&] {
    std::lock_guard lock(mutex_);
    if (open_) {
      why = "the file is already open";
      return HXR_UNEXPECTED;
    }
    setup_ = setup;
    const Ac3Flavour& f = setup_.flavour;
    if (encoder_.open(f.sampleRate, f.channels, f.bitRate) != 0) {
      why = encoder_.error();
      return HXR_CODEC_ERROR;
    }
    int err = 0;
    bool created = false;
    auto sink = openFileSink(setup_.fileName, err, created);
    if (!sink) {
      encoder_.close();
      why = "cannot create \"" + setup_.fileName + "\": " + std::strerror(err);
      return resultForFileError(err, true);
    }
    writer_ = std::make_unique<RealMediaWriter>(std::move(sink));
    RmAudioInfo info;
    info.sampleRate = f.sampleRate;
    info.channels = f.channels;
    info.bitRate = f.bitRate;
    info.frameBytes = ac3FrameBytes(f);
    info.flavour = f.number;
    err = writer_->begin(info, setup_.content);
    if (err != 0) {
      // The writer was given the sink, so it is dropped before the path is examined and perhaps
      // removed. err is a local copy of the failure, so the message below is unaffected if stat or
      // unlink changes errno.
      writer_.reset();
      encoder_.close();
      // A file this call made holds nothing now; anything else (a device, an older file) stays.
      struct stat st {};
      if (created && ::stat(setup_.fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(setup_.fileName.c_str());
      why = "cannot write \"" + setup_.fileName + "\": " + std::strerror(err);
      return resultForFileError(err, false);
    }
    open_ = true;
    return HXR_OK;
  });
}

// Receives each finished frame from the encoder. encode and finish pass this object to the encoder
// while they hold mutex_, so no lock is taken here. It returns nothing; encode asks the writer for
// errors through flush afterwards.
void EncodeSession::onAc3Frame(const std::uint8_t* data, std::size_t size, std::uint64_t index) {
  // The time is computed from the frame index instead of being summed, so rounding does not build
  // up. With AC-3's 1536 samples per frame at 44100 Hz, index 3 gives 3 * 1536 * 1000 / 44100 =
  // 104 ms, cut down from 104.49. The product is 64-bit, and the result is capped at the largest
  // 32-bit value instead of wrapping.
  const std::uint64_t ms = index * kAc3FrameSamples * 1000 / setup_.flavour.sampleRate;
  writer_->addPacket(data, size, static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu)));
}

HX_RESULT EncodeSession::encode(const void* data, std::uint32_t bytes, std::string& why) {
  // Errors reported here leave open_ set, so finish still has to run to close the encoder and
  // complete the file.
  return guarded([&] {
    std::lock_guard lock(mutex_);
    if (!open_) {
      why = "the job is not encoding";
      return HXR_UNEXPECTED;
    }
    // Two bytes per 16-bit sample times the channel count. Stereo gives 4, so 4096 bytes are 1024
    // PCM frames, while 4098 bytes leave a remainder of 2 and are refused before the encoder sees
    // anything. The count must not be zero, as it is the divisor below; EncodingJob::prepare sets
    // 1 or 2.
    const std::uint32_t frameBytes = 2 * setup_.inputChannels;
    if (bytes % frameBytes != 0) {
      why = "the sample holds a partial PCM frame";
      return HXR_INVALID_PARAMETER;
    }
    // Tested before the pointer, so an empty sample with a null buffer succeeds without doing
    // anything. MediaSample::Initialize accepts that same combination.
    if (bytes == 0) return HXR_OK;
    if (!data) return HXR_POINTER;
    if (encoder_.encode(static_cast<const std::int16_t*>(data), bytes / frameBytes, setup_.inputChannels, *this) != 0) {
      why = encoder_.error();
      return HXR_CODEC_ERROR;
    }
    int err = writer_->flush();
    if (err != 0) {
      why = "cannot write \"" + setup_.fileName + "\": " + std::strerror(err);
      return resultForFileError(err, false);
    }
    return HXR_OK;
  });
}

HX_RESULT EncodeSession::finish(std::string& why) {
  // Ends the session once: a second call finds open_ cleared and returns HXR_FALSE. The flag is
  // cleared before the work starts, so a failure further down cannot be retried on a closed
  // encoder.
  return guarded([&] {
    std::lock_guard lock(mutex_);
    if (!open_) return HXR_FALSE;
    open_ = false;
    HX_RESULT result = HXR_OK;
    // Flushing can deliver remaining frames through onAc3Frame, so writer_ must still exist at
    // this point. A codec failure is remembered but does not end the method, so the writer still
    // gets its chance to complete the file.
    if (encoder_.flush(*this) != 0) {
      why = encoder_.error();
      result = HXR_CODEC_ERROR;
    }
    encoder_.close();
    // The duration comes from the samples fed in, not from the packets written: 72000 samples at
    // 48000 Hz give 1500 ms. It is read after close, so it relies on the encoder keeping its count
    // past that call.
    const std::uint64_t ms = encoder_.samplesIn() * 1000 / setup_.flavour.sampleRate;
    int err = writer_->finish(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu)));
    writer_.reset();
    // The first failure wins. A write error that follows a codec error does not replace its code
    // or text.
    if (err != 0 && result == HXR_OK) {
      why = "cannot finish \"" + setup_.fileName + "\": " + std::strerror(err);
      result = resultForFileError(err, false);
    }
    return result;
  });
}

// ---------------------------------------------------------------------------------------------
// Input and pin

void* AudioPin::findInterface(const HXGUID& iid) {
  // A request for IUnknown gets the media-pin side of the object, so every such query on one pin
  // yields the same pointer.
  if (iid == IID_IUnknown || iid == IID_IHXTMediaInputPin) return static_cast<IHXTMediaInputPin*>(this);
  if (iid == IID_IHXTAudioPinFormat) return static_cast<IHXTAudioPinFormat*>(this);
  // Must return the plain AudioPin pointer, because prepare casts the resulting void pointer
  // straight back to AudioPin. Returning one of the interface pointers here would break that cast.
  if (iid == kIID_OwnPin) return this;
  return nullptr;
}

HX_RESULT AudioPin::EncodeSample(IHXTMediaSample* sample) {
  // Entry point for PCM. The pin needs to be enabled and attached to a session; both refusals are
  // noted in the pin's own lastError_. Only the sample's pointer and size are read, so its flags
  // and times have no influence on the packet times in the file.
  return guarded([&] {
    if (!sample) return HXR_POINTER;
    if (!enabled_) {
      lastError_ = "the audio input pin is disabled";
      return HXR_UNEXPECTED;
    }
    if (!session_) {
      lastError_ = "the job is not encoding";
      return HXR_UNEXPECTED;
    }
    const void* data = nullptr;
    std::uint32_t size = 0;
    HX_RESULT r = sample->GetDataPointer(&data);
    if (HXR_FAILED(r)) return r;
    r = sample->GetDataSize(&size);
    if (HXR_FAILED(r)) return r;
    r = session_->encode(data, size, lastError_);
    // Passes encoding and writing failures on to the job, so that its GetLastError shows them too.
    // The earlier returns do not reach this callback.
    if (HXR_FAILED(r) && onFailure_) onFailure_(lastError_);
    return r;
  });
}

HX_RESULT AudioPin::GetPinEnabled(HXBOOL* enabled) {
  if (!enabled) return HXR_POINTER;
  *enabled = enabled_;
  return HXR_OK;
}
HX_RESULT AudioPin::SetPinEnabled(HXBOOL enabled) {
  // Any non-zero value is stored as 1. EncodeSample tests the flag for every sample, so a change
  // takes effect even while a job is encoding.
  enabled_ = enabled ? 1 : 0;
  return HXR_OK;
}
HX_RESULT AudioPin::GetSampleRate(std::uint32_t* rate) {
  if (!rate) return HXR_POINTER;
  *rate = rate_;
  return HXR_OK;
}
HX_RESULT AudioPin::SetSampleRate(std::uint32_t rate) {
  // Both limits are accepted. This is just a plausibility range: prepare later demands that the
  // rate equals that of the chosen flavour. A running session keeps working with its own copied
  // setup, so a change made here counts from the next start.
  if (rate < 8000 || rate > 192000) return HXR_INVALID_PARAMETER;
  rate_ = rate;
  return HXR_OK;
}
HX_RESULT AudioPin::GetSampleFormat(std::uint32_t* format) {
  if (!format) return HXR_POINTER;
  *format = sampleFormat_;
  return HXR_OK;
}
HX_RESULT AudioPin::SetSampleFormat(std::uint32_t format) {
  if (format != kSampleFormat16Bit) return HXR_INVALID_PARAMETER;
  sampleFormat_ = format;
  return HXR_OK;
}
HX_RESULT AudioPin::GetChannelFormat(std::uint32_t* format) {
  if (!format) return HXR_POINTER;
  *format = channelFormat_;
  return HXR_OK;
}
HX_RESULT AudioPin::SetChannelFormat(std::uint32_t format) {
  if (format != kChannelFormatStereo && format != kChannelFormatMono) return HXR_INVALID_PARAMETER;
  channelFormat_ = format;
  return HXR_OK;
}
void AudioPin::attach(std::shared_ptr<EncodeSession> session, std::function<void(const std::string&)> onFailure) {
  // Shares ownership of the session, so it stays alive while the pin holds it. The callback may
  // refer to the job, so detach has to be called before that job goes away.
  session_ = std::move(session);
  onFailure_ = std::move(onFailure);
}

void AudioPin::detach() {
  session_.reset();
  onFailure_ = nullptr;
}

Input::Input() : pin_(new AudioPin) {
  // The pin is published as a property because that is where prepare looks for it. The cast picks
  // the same interface that AudioPin::findInterface returns for IUnknown.
  SetString(prop::kPluginName, kInputPluginName);
  SetUnknown(prop::kAudioInputPin, static_cast<IHXTMediaInputPin*>(pin_));
}

// pin_ is a raw pointer, so the reference that came with its creation in the constructor has to be
// given back by hand.
Input::~Input() { pin_->Release(); }

void* Input::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent || iid == IID_IHXTInput)
    return static_cast<IHXTInput*>(this);
  if (iid == kIID_OwnInput) return this;
  return nullptr;
}

HX_RESULT Input::configure(std::string& why) {
  // A wrong pluginType is refused, but the plug-in name and the pin are not compared: they are
  // simply stored again. Values put there since construction are thus replaced, and prepare finds
  // a pin it recognises.
  if (!textAbsentOr(this, prop::kPluginType, value::kMediaSinkInput)) {
    why = "the input's pluginType must be \"mediaSinkInput\"";
    return HXR_INVALID_PROPERTY;
  }
  // The pin and the plug-in name are the library's own.
  SetString(prop::kPluginName, kInputPluginName);
  return SetUnknown(prop::kAudioInputPin, static_cast<IHXTMediaInputPin*>(pin_));
}

// ---------------------------------------------------------------------------------------------
// Stream configuration, destination, audience, profiles

void* StreamConfig::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTStreamConfig)
    return static_cast<IHXTStreamConfig*>(this);
  return nullptr;
}

HX_RESULT StreamConfig::configure(std::string& why) {
  // Type and plug-in name may be left out, but a codec name and a flavour number are required. A
  // missing codec name reads as empty and ends in the "not installed" message.
  if (!textAbsentOr(this, prop::kPluginType, value::kAudioStream) ||
      !textAbsentOr(this, prop::kPluginName, value::kRealAudioCodec)) {
    why = "the stream must be an \"audioStream\" of \"rn-audiocodec-realaudio\"";
    return HXR_INVALID_PROPERTY;
  }
  const std::string codec = textProperty(this, prop::kCodecName);
  if (codec != value::kAc3CodecName) {
    why = "codec \"" + codec + "\" is not installed";
    return HXR_INVALID_PROPERTY;
  }
  std::uint32_t number = 0;
  if (HXR_FAILED(GetUINT32(prop::kCodecFlavor, &number))) {
    why = "the stream has no codecFlavor";
    return HXR_INVALID_PROPERTY;
  }
  const auto flavour = findAc3Flavour(number);
  if (!flavour) {
    why = "codec \"dnet\" has no flavour " + std::to_string(number);
    return HXR_INVALID_PROPERTY;
  }
  // Bit rate, sample rate and channel format are overwritten from the flavour table, so the
  // properties agree with the flavour whatever the caller had set. They are for reading back:
  // prepare looks the flavour up again by its number.
  SetUINT32(prop::kAvgBitrate, flavour->bitRate);
  SetUINT32(prop::kAudioSampleRate, flavour->sampleRate);
  return SetUINT32(prop::kAudioChannelFormat, flavour->channels == 1 ? kChannelFormatMono : kChannelFormatStereo);
}

void* Destination::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTDestination)
    return static_cast<IHXTDestination*>(this);
  return nullptr;
}

HX_RESULT Destination::configure(std::string& why) {
  // Unlike in the input and the stream, both names must be present here. prepare repeats these
  // checks, since a destination can also be filled through its property setters alone.
  if (!textIs(this, prop::kPluginType, value::kFileDestination) ||
      !textIs(this, prop::kPluginName, value::kRealMediaFile)) {
    why = "the destination must be a \"fileDestination\" of \"rn-file-realmedia\"";
    return HXR_INVALID_PROPERTY;
  }
  if (textProperty(this, prop::kFilename).empty()) {
    why = "the destination has no filename";
    return HXR_INVALID_PROPERTY;
  }
  return HXR_OK;
}

void* Audience::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTAudience)
    return static_cast<IHXTAudience*>(this);
  return nullptr;
}

void* MediaProfile::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTMediaProfile)
    return static_cast<IHXTMediaProfile*>(this);
  return nullptr;
}

void* OutputProfile::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTOutputProfile)
    return static_cast<IHXTOutputProfile*>(this);
  return nullptr;
}

// Detaching a temporary copy hands the caller a reference of its own, while media_ keeps its
// reference. With nothing set, the caller gets null and HXR_NOT_INITIALIZED. The job's GetInput
// and GetMetadata follow the same pattern.
HX_RESULT OutputProfile::GetMediaProfile(IHXTMediaProfile** p) {
  if (!p) return HXR_POINTER;
  *p = HXPtr<IHXTMediaProfile>(media_).detach();
  return *p ? HXR_OK : HXR_NOT_INITIALIZED;
}

HX_RESULT OutputProfile::SetMediaProfile(IHXTMediaProfile* p) {
  if (!p) return HXR_POINTER;
  media_ = HXPtr<IHXTMediaProfile>::share(p);
  return HXR_OK;
}

// ---------------------------------------------------------------------------------------------
// Encoding job

void* EncodingJob::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTPropertyBag || iid == IID_IHXTConfigurationAgent ||
      iid == IID_IHXTEncodingJob)
    return static_cast<IHXTEncodingJob*>(this);
  return nullptr;
}

// Completes a file still being written, and also detaches the pin. That matters because the pin's
// failure callback captures a plain pointer to this job, and the pin can outlive the job.
EncodingJob::~EncodingJob() { stop(); }

// Records the text for GetLastError and returns the code unchanged, so a check can report and
// leave in a single statement.
HX_RESULT EncodingJob::failWith(HX_RESULT code, std::string text) {
  noteError(std::move(text));
  return code;
}

void EncodingJob::noteError(std::string text) {
  // The error text has its own mutex because the pin's callback writes it too, independently of
  // the calls made on the job.
  std::lock_guard lock(errorMutex_);
  lastError_ = std::move(text);
}

HX_RESULT EncodingJob::SetInput(IHXTInput* input) {
  return guarded([&] {
    if (!input) return HXR_POINTER;
    // A non-null session_ is what marks the job as encoding; IsEncoding reports the same thing.
    if (session_) return failWith(HXR_UNEXPECTED, "the input cannot change while encoding");
    input_ = HXPtr<IHXTInput>::share(input);
    return HXR_OK;
  });
}

HX_RESULT EncodingJob::GetInput(IHXTInput** input) {
  if (!input) return HXR_POINTER;
  *input = HXPtr<IHXTInput>(input_).detach();
  return *input ? HXR_OK : HXR_NOT_INITIALIZED;
}

HX_RESULT EncodingJob::IsEncoding(HXBOOL* running) {
  if (!running) return HXR_POINTER;
  *running = session_ ? 1 : 0;
  return HXR_OK;
}

HX_RESULT EncodingJob::GetLastError(const char** text) {
  if (!text) return HXR_POINTER;
  std::lock_guard lock(errorMutex_);
  // The caller gets a pointer into a second string, so a later noteError does not disturb the text
  // already handed out. The pointer holds until the next GetLastError call or the end of the job.
  reportedError_ = lastError_;
  *text = reportedError_.c_str();
  return HXR_OK;
}

HX_RESULT EncodingJob::GetMetadata(IHXTPropertyBag** metadata) {
  if (!metadata) return HXR_POINTER;
  *metadata = HXPtr<IHXTPropertyBag>(metadata_).detach();
  return *metadata ? HXR_OK : HXR_NOT_INITIALIZED;
}

HX_RESULT EncodingJob::SetMetadata(IHXTPropertyBag* metadata) {
  if (!metadata) return HXR_POINTER;
  // Allowed during encoding, since prepare has already copied the values into the session's setup.
  // Null is refused, so this call can replace the metadata but not remove it.
  metadata_ = HXPtr<IHXTPropertyBag>::share(metadata);
  return HXR_OK;
}

// Walks the tree from the input down to the stream, demanding exactly one object at each level,
// and fills setup on the way. Everything is checked again here because objects can be changed
// through their properties after they were configured. setup may be partly filled after a failure,
// and StartEncoding then discards it.
HX_RESULT EncodingJob::prepare(EncodeSession::Setup& setup) {
  if (!input_) return failWith(HXR_NOT_INITIALIZED, "no input is set");
  // The pin: ours, found through the input.
  HXPtr<IUnknown> pinUnknown;
  if (HXR_FAILED(input_->GetUnknown(prop::kAudioInputPin, pinUnknown.put())) || !pinUnknown)
    return failWith(HXR_NOT_INITIALIZED, "the input has no audio pin");
  // The private identifier is what proves that the pin is an AudioPin. Another implementation does
  // not know it and is turned away before the cast.
  void* own = nullptr;
  if (HXR_FAILED(pinUnknown->QueryInterface(kIID_OwnPin, &own)) || !own)
    return failWith(HXR_INVALID_PARAMETER, "the input's audio pin is not this library's");
  AudioPin* pin = static_cast<AudioPin*>(own);
  pin->Release();  // the query's reference; pinUnknown keeps one
  if (!pin->enabled()) return failWith(HXR_NOT_INITIALIZED, "the audio input pin is not enabled");
  if (pin->sampleFormat() != kSampleFormat16Bit)
    return failWith(HXR_INVALID_PARAMETER, "the audio input pin needs 16-bit samples");
  if (pin->channelFormat() != kChannelFormatStereo && pin->channelFormat() != kChannelFormatMono)
    return failWith(HXR_INVALID_PARAMETER, "the audio input pin has no channel format");

  // Counts start at zero and the call's result is ignored, so a count that cannot be obtained is
  // handled as an empty list. The counts further down work the same way.
  std::uint32_t outputs = 0;
  outputs_.count(&outputs);
  if (outputs == 0) return failWith(HXR_NOT_INITIALIZED, "no output profile is set");
  if (outputs > 1) return failWith(HXR_NOTIMPL, "only one output profile is supported");
  IHXTOutputProfile* output = outputs_.items()[0].get();

  std::uint32_t destinations = 0;
  output->GetDestinationCount(&destinations);
  if (destinations != 1) return failWith(HXR_NOT_INITIALIZED, "the output profile needs exactly one destination");
  HXPtr<IHXTDestination> destination;
  HX_RESULT r = output->GetDestinationAt(0, destination.put());
  if (HXR_FAILED(r)) return failWith(r, "no destination");
  if (!textIs(destination.get(), prop::kPluginType, value::kFileDestination) ||
      !textIs(destination.get(), prop::kPluginName, value::kRealMediaFile))
    return failWith(HXR_INVALID_PROPERTY, "the destination must be a \"rn-file-realmedia\" file");
  setup.fileName = textProperty(destination.get(), prop::kFilename);
  if (setup.fileName.empty()) return failWith(HXR_INVALID_PROPERTY, "the destination has no filename");

  HXPtr<IHXTMediaProfile> media;
  if (HXR_FAILED(output->GetMediaProfile(media.put())) || !media)
    return failWith(HXR_NOT_INITIALIZED, "the output profile has no media profile");
  std::uint32_t audiences = 0;
  media->GetAudienceCount(&audiences);
  if (audiences != 1) return failWith(HXR_NOT_INITIALIZED, "the media profile needs exactly one audience");
  HXPtr<IHXTAudience> audience;
  r = media->GetAudienceAt(0, audience.put());
  if (HXR_FAILED(r)) return failWith(r, "no audience");
  std::uint32_t streams = 0;
  audience->GetStreamConfigCount(&streams);
  if (streams != 1) return failWith(HXR_NOT_INITIALIZED, "the audience needs exactly one audio stream");
  HXPtr<IHXTStreamConfig> stream;
  r = audience->GetStreamConfigAt(0, stream.put());
  if (HXR_FAILED(r)) return failWith(r, "no stream configuration");
  const std::string codec = textProperty(stream.get(), prop::kCodecName);
  if (codec != value::kAc3CodecName) return failWith(HXR_INVALID_PROPERTY, "codec \"" + codec + "\" is not installed");
  std::uint32_t number = 0;
  if (HXR_FAILED(stream->GetUINT32(prop::kCodecFlavor, &number)))
    return failWith(HXR_INVALID_PROPERTY, "the stream has no codecFlavor");
  const auto flavour = findAc3Flavour(number);
  if (!flavour) return failWith(HXR_INVALID_PROPERTY, "codec \"dnet\" has no flavour " + std::to_string(number));
  // No resampling takes place: a pin at 44100 Hz with a 48000 Hz flavour is refused. Channel
  // counts are not compared, as the encoder is told the input's count with each call, so mono PCM
  // may be paired with a stereo flavour.
  if (pin->rate() != flavour->sampleRate)
    return failWith(HXR_INVALID_PARAMETER, "PCM at " + std::to_string(pin->rate()) + " Hz cannot feed a flavour at " +
                                               std::to_string(flavour->sampleRate) + " Hz");
  setup.flavour = *flavour;
  setup.inputChannels = pin->channelFormat() == kChannelFormatMono ? 1 : 2;

  // The metadata as it stands now: later changes belong to the next file.
  if (metadata_) {
    std::uint32_t n = 0;
    metadata_->GetPropertyCount(&n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Properties that are unreadable or not strings are left out without an error. Four known
      // names fill their own fields; other string properties are appended in bag order.
      const char* name = nullptr;
      std::uint32_t type = 0;
      if (HXR_FAILED(metadata_->GetPropertyNameAt(i, &name)) || !name) continue;
      if (HXR_FAILED(metadata_->GetPropertyType(name, &type)) || type != kPropTypeString) continue;
      const std::string key = name;
      const std::string text = textProperty(metadata_.get(), name);
      if (key == prop::kTitle) setup.content.title = text;
      else if (key == prop::kAuthor) setup.content.author = text;
      else if (key == prop::kCopyright) setup.content.copyright = text;
      else if (key == prop::kComment) setup.content.comment = text;
      else setup.content.properties.emplace_back(key, text);
    }
  }
  // Reached once all checks have passed. Moving the reference into the job keeps the raw
  // attachedPin_ valid until stop or a failed start releases it.
  attachedPinRef_ = std::move(pinUnknown);
  attachedPin_ = pin;
  return HXR_OK;
}

HX_RESULT EncodingJob::StartEncoding(HXBOOL asynchronous) {
  // The job becomes active only when both prepare and open have succeeded. Either failure drops
  // the pin reference and leaves session_ empty, so the caller can correct the settings and start
  // again. The old error text is cleared after the two refusals, which set their own.
  return guarded([&] {
    if (asynchronous) return failWith(HXR_NOTIMPL, "only synchronous encoding is offered");
    if (session_) return failWith(HXR_UNEXPECTED, "the job is encoding already");
    noteError({});
    EncodeSession::Setup setup;
    HX_RESULT r = prepare(setup);
    if (HXR_FAILED(r)) {
      attachedPin_ = nullptr;
      attachedPinRef_.reset();
      return r;
    }
    auto session = std::make_shared<EncodeSession>();
    std::string why;
    r = session->open(setup, why);
    if (HXR_FAILED(r)) {
      attachedPin_ = nullptr;
      attachedPinRef_.reset();
      return failWith(r, why);
    }
    session_ = session;
    // The pin is connected last, when the file is open and ready to take samples. The callback
    // holds a plain pointer to this job, which stays valid because stop, also run by the
    // destructor, detaches the pin.
    attachedPin_->attach(std::move(session), [this](const std::string& why) { noteError(why); });
    return HXR_OK;
  });
}

HX_RESULT EncodingJob::stop() {
  if (!session_) return HXR_FALSE;
  // Detaching comes before finish, so a later sample is told that the job is not encoding. It also
  // has to precede the release of attachedPinRef_, which may be the last reference to the pin.
  if (attachedPin_) attachedPin_->detach();
  attachedPin_ = nullptr;
  attachedPinRef_.reset();
  std::string why;
  HX_RESULT r = session_->finish(why);
  // The job is idle again even when finishing failed. The caller sees that failure once; another
  // StopEncoding returns HXR_FALSE.
  session_.reset();
  if (HXR_FAILED(r)) noteError(why);
  return HXR_FAILED(r) ? r : HXR_OK;
}

HX_RESULT EncodingJob::StopEncoding() {
  return guarded([&] { return stop(); });
}

// ---------------------------------------------------------------------------------------------
// Samples

void* MediaSample::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTMediaSample) return static_cast<IHXTMediaSample*>(this);
  return nullptr;
}
HX_RESULT MediaSample::Initialize(const void* buffer, std::uint32_t byteCount) {
  // Null is accepted together with a size of zero. The sample stores the pointer without copying
  // the data, so the caller's buffer must stay valid until EncodeSample has returned.
  if (!buffer && byteCount) return HXR_POINTER;
  data_ = buffer;
  size_ = byteCount;
  return HXR_OK;
}
HX_RESULT MediaSample::GetDataSize(std::uint32_t* byteCount) {
  if (!byteCount) return HXR_POINTER;
  *byteCount = size_;
  return HXR_OK;
}
HX_RESULT MediaSample::GetDataPointer(const void** buffer) {
  if (!buffer) return HXR_POINTER;
  *buffer = data_;
  return HXR_OK;
}
HX_RESULT MediaSample::SetSampleFlags(std::uint32_t flags) {
  flags_ = flags;
  return HXR_OK;
}
HX_RESULT MediaSample::GetSampleFlags(std::uint32_t* flags) {
  if (!flags) return HXR_POINTER;
  *flags = flags_;
  return HXR_OK;
}
HX_RESULT MediaSample::SetTime(std::int64_t startMs, std::int64_t endMs) {
  // Equal times are accepted, so a sample may have zero length. A refused pair leaves the earlier
  // times in place.
  if (endMs < startMs) return HXR_INVALID_PARAMETER;
  start_ = startMs;
  end_ = endMs;
  return HXR_OK;
}
HX_RESULT MediaSample::GetTime(std::int64_t* startMs, std::int64_t* endMs) {
  if (!startMs || !endMs) return HXR_POINTER;
  *startMs = start_;
  *endMs = end_;
  return HXR_OK;
}

void* SampleAllocator::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTSampleAllocator) return static_cast<IHXTSampleAllocator*>(this);
  return nullptr;
}
HX_RESULT SampleAllocator::GetMediaSampleOfSize(std::uint32_t size, IHXTMediaSample** sample) {
  // Callers ask for size 0 and then attach their own memory with Initialize. The output is nulled
  // first, so a refused size does not leave a stale pointer behind.
  return guarded([&] {
    if (!sample) return HXR_POINTER;
    *sample = nullptr;
    // Samples refer to the caller's buffers; an owned buffer is not offered.
    if (size != 0) return HXR_NOTIMPL;
    *sample = new MediaSample;
    return HXR_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Codec catalogue

void* CodecInfoEnum::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTCodecInfoEnum) return static_cast<IHXTCodecInfoEnum*>(this);
  return nullptr;
}
HX_RESULT CodecInfoEnum::GetCount(std::uint32_t* count) {
  // For a query that was not about audio streams the count is zero, which also makes each index
  // out of range in GetPropertyBagAt.
  return guarded([&] {
    if (!count) return HXR_POINTER;
    *count = audio_ ? static_cast<std::uint32_t>(ac3Flavours().size()) : 0;
    return HXR_OK;
  });
}
HX_RESULT CodecInfoEnum::GetPropertyBagAt(std::uint32_t index, IHXTPropertyBag** info) {
  return guarded([&] {
    if (!info) return HXR_POINTER;
    *info = nullptr;
    // The index is a position in the flavour table, not a flavour number. The number to store in a
    // stream configuration is the one returned under kCodecFlavor.
    std::uint32_t count = 0;
    GetCount(&count);
    if (index >= count) return HXR_INDEX_OUT_OF_RANGE;
    const Ac3Flavour& f = ac3Flavours()[index];
    // Adopting takes over the reference that comes with new, so both bags are released if the
    // method leaves early. The outer bag names the codec, the nested one carries its details, and
    // detach finally passes the outer bag's reference to the caller.
    HXPtr<IHXTPropertyBag> specific = HXPtr<IHXTPropertyBag>::adopt(new PropertyBag);
    specific->SetUINT32(prop::kCodecFamilyID, kCodecFamilyAc3);
    specific->SetString(prop::kCodecLongName, f.longName.c_str());
    specific->SetUINT32(prop::kAudioChannelFormat, f.channels == 1 ? kChannelFormatMono : kChannelFormatStereo);
    specific->SetUINT32(prop::kAudioSampleFormat, kSampleFormat16Bit);
    specific->SetUINT32(prop::kAudioSampleRate, f.sampleRate);
    specific->SetUINT32(prop::kAvgBitrate, f.bitRate);
    specific->SetUINT32(prop::kCodecFlavor, f.number);
    HXPtr<IHXTPropertyBag> bag = HXPtr<IHXTPropertyBag>::adopt(new PropertyBag);
    bag->SetString(prop::kPluginType, value::kAudioStream);
    bag->SetString(prop::kCodecName, value::kAc3CodecName);
    bag->SetUINT32(prop::kCodecFlavor, f.number);
    bag->SetPropertyBag(prop::kCodecSpecificInfo, specific.get());
    *info = bag.detach();
    return HXR_OK;
  });
}

void* CodecInfoManager::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTCodecInfoManager) return static_cast<IHXTCodecInfoManager*>(this);
  return nullptr;
}
HX_RESULT CodecInfoManager::GetCodecInfoEnum(IHXTPropertyBag* query, IHXTCodecInfoEnum** enumerator) {
  return guarded([&] {
    // A pluginType other than the audio stream's, or none, still succeeds but gives an empty
    // enumerator, so callers have to look at the count.
    if (!query || !enumerator) return HXR_POINTER;
    *enumerator = new CodecInfoEnum(textIs(query, prop::kPluginType, value::kAudioStream));
    return HXR_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Factory

void* ClassFactory::findInterface(const HXGUID& iid) {
  if (iid == IID_IUnknown || iid == IID_IHXTClassFactory) return static_cast<IHXTClassFactory*>(this);
  return nullptr;
}

HX_RESULT ClassFactory::CreateInstance(const HXGUID& id, void** object) {
  // Each object is cast to the requested interface before it becomes a void pointer, because the
  // caller will treat that pointer as exactly this interface. An unknown identifier leaves null
  // behind. The codec manager answers to two identifiers, once as its own interface and once as
  // plain IUnknown.
  return guarded([&]() -> HX_RESULT {
    if (!object) return HXR_POINTER;
    *object = nullptr;
    if (id == IID_IHXTPropertyBag) *object = static_cast<IHXTPropertyBag*>(new PropertyBag);
    else if (id == IID_IHXTEncodingJob) *object = static_cast<IHXTEncodingJob*>(new EncodingJob);
    else if (id == IID_IHXTInput) *object = static_cast<IHXTInput*>(new Input);
    else if (id == IID_IHXTAudience) *object = static_cast<IHXTAudience*>(new Audience);
    else if (id == IID_IHXTMediaProfile) *object = static_cast<IHXTMediaProfile*>(new MediaProfile);
    else if (id == IID_IHXTOutputProfile) *object = static_cast<IHXTOutputProfile*>(new OutputProfile);
    else if (id == IID_IHXTStreamConfig) *object = static_cast<IHXTStreamConfig*>(new StreamConfig);
    else if (id == IID_IHXTDestination) *object = static_cast<IHXTDestination*>(new Destination);
    else if (id == IID_IHXTSampleAllocator) *object = static_cast<IHXTSampleAllocator*>(new SampleAllocator);
    else if (id == IID_IHXTMediaSample) *object = static_cast<IHXTMediaSample*>(new MediaSample);
    else if (id == IID_IHXTCodecInfoManager) *object = static_cast<IHXTCodecInfoManager*>(new CodecInfoManager);
    else if (id == CLSID_HXTCodecInfoManager) *object = static_cast<IUnknown*>(new CodecInfoManager);
    else return HXR_NOINTERFACE;
    return HXR_OK;
  });
}

HX_RESULT ClassFactory::BuildInstance(const HXGUID& id, IHXTPropertyBag* params, void** object, std::uint32_t reserved,
                                      IHXTPropertyBag** errorBag) {
  // Creates the object and, if it is a configuration agent, configures it from params. For the
  // other classes, such as the plain property bag or the media sample, params is not used and the
  // new object is returned as it is.
  return guarded([&] {
    if (!object) return HXR_POINTER;
    *object = nullptr;
    if (reserved != 0) return HXR_INVALID_PARAMETER;
    void* created = nullptr;
    HX_RESULT r = CreateInstance(id, &created);
    if (HXR_FAILED(r)) return r;
    // Every interface the factory hands out starts with IUnknown at the pointer itself.
    IUnknown* unknown = static_cast<IUnknown*>(created);
    HXPtr<IHXTConfigurationAgent> agent;
    if (HXR_SUCCEEDED(unknown->QueryInterface(IID_IHXTConfigurationAgent, agent.putVoid())) && agent) {
      r = agent->InitializeFromBag(params, errorBag);
      if (HXR_FAILED(r)) {
        // Gives up the creation reference, as the caller receives null on failure. agent still
        // holds a reference of its own, so the object lasts until that pointer goes out of scope.
        unknown->Release();
        return r;
      }
    }
    *object = created;
    // Returns the agent's own success code where there was one, otherwise the code from
    // CreateInstance.
    return r;
  });
}

}  // namespace encsession
