// Shared by the encoder library's tests and benchmark: loading the built library as the recorder
// does, driving a job through the same calls, and reading files back with ffprobe.
#pragma once

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "outside/encoder/HelixSdk.h"

namespace enctest {

using namespace helix;

// The program folder: from the test environment, else the one this test was built for.
inline std::string programDir() {
  // A variable that is set but empty counts as unset, so the folder fixed at build time still
  // applies.
  const char* dir = std::getenv("SORVANE_PROGRAM_DIR");
  if (dir && *dir) return dir;
#ifdef ENCSESSION_TEST_PROGRAM_DIR
  return ENCSESSION_TEST_PROGRAM_DIR;
#else
  return "";
#endif
}

inline std::string libraryPath() { return programDir() + "/Tools/libEncSession.so"; }

// The library, loaded once from the program folder and never unloaded.
struct EncLibrary {
  // Stays null when loading failed, and error then holds the reason. Callers test this before they
  // use the function pointers, which are null in that case as well.
  void* handle = nullptr;
  FPSetDllAccessPath setPath = nullptr;
  FPCreateJobFactory createFactory = nullptr;
  FPGetLibraryDescriptor descriptor = nullptr;
  std::string error;

  // The local static is filled by the first caller and shared by later ones, so the whole test
  // process works with one loaded instance of the library.
  static EncLibrary& get() {
    static EncLibrary lib = [] {
      EncLibrary l;
      // RTLD_NOW resolves the library's functions here, so a missing dependency shows as a load
      // error instead of ending the process in the middle of an encode. RTLD_LOCAL keeps its
      // symbols out of the lookup for libraries loaded later.
      l.handle = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!l.handle) {
        // dlerror() may give null, and a std::string must not be built from null, hence the fixed
        // text.
        const char* e = ::dlerror();
        l.error = e ? e : "dlopen failed";
        return l;
      }
      // dlsym() gives null for a name that isn't exported. That leaves error empty, so a missing
      // entry point shows as a null pointer, not as a load failure.
      l.setPath = reinterpret_cast<FPSetDllAccessPath>(::dlsym(l.handle, kSetDllAccessPathName));
      l.createFactory = reinterpret_cast<FPCreateJobFactory>(::dlsym(l.handle, kCreateJobFactoryName));
      l.descriptor = reinterpret_cast<FPGetLibraryDescriptor>(::dlsym(l.handle, kLibraryDescriptorName));
      return l;
    }();
    return lib;
  }
};

// Failure shows as an empty pointer: without the entry point nothing is called, and the creation
// call's code is dropped. Callers therefore test the pointer before using it.
inline HXPtr<IHXTClassFactory> makeFactory() {
  HXPtr<IHXTClassFactory> f;
  auto& lib = EncLibrary::get();
  if (lib.createFactory) lib.createFactory(f.put());
  return f;
}

// Creates one object by its interface id. The result code is dropped, so a caller that can't rely
// on success has to test the pointer.
template <class T>
HXPtr<T> create(IHXTClassFactory* f, const HXGUID& id) {
  HXPtr<T> p;
  f->CreateInstance(id, p.putVoid());
  return p;
}

// One job driven through the calls and in the order the Log recorder makes them: the objects once,
// then per file input, pin format, output profile, destination, stream, metadata, start.
class JobDriver {
 public:
  explicit JobDriver(IHXTClassFactory* factory) : f_(factory) {}

  // Run this once before the first buildJob(). The job, bags, audience, media profile and sample
  // made here are reused for each later file, and the first failing call ends the method with its
  // code.
  HX_RESULT createObjects() {
    HX_RESULT r = f_->CreateInstance(IID_IHXTEncodingJob, job_.putVoid());
    if (HXR_FAILED(r)) return r;
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTPropertyBag, inputParams_.putVoid()))) return r;
    // The code of this call is not tested, because the driver can work without the bag:
    // secondPlace() then hands out null.
    f_->CreateInstance(IID_IHXTPropertyBag, secondBag_.putVoid());
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTPropertyBag, metadata_.putVoid()))) return r;
    if (HXR_FAILED(r = inputParams_->SetString(prop::kPluginType, value::kMediaSinkInput))) return r;
    if (HXR_FAILED(r = inputParams_->SetBool(prop::kIsRealTime, 0))) return r;
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTAudience, audience_.putVoid()))) return r;
    if (HXR_FAILED(r = audience_->InitializeFromBag(nullptr, secondPlace()))) return r;
    if (HXR_FAILED(r = f_->BuildInstance(IID_IHXTMediaProfile, nullptr, media_.putVoid(), 0, nullptr))) return r;
    // The allocator is needed just to get the sample. The one sample is kept for the driver's
    // lifetime, and encode() gives it new times and bytes for each buffer.
    HXPtr<IHXTSampleAllocator> alloc;
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTSampleAllocator, alloc.putVoid()))) return r;
    return alloc->GetMediaSampleOfSize(0, sample_.put());
  }

  // The defaults describe 16-bit stereo PCM at 32000 Hz; fileName has none and must be set.
  // pinRate has to equal the flavour's own rate, or buildJob() succeeds and start() refuses.
  struct FileSetup {
    std::string fileName;
    std::uint32_t flavour = 0;
    std::uint32_t pinRate = 32000;
    std::uint32_t channelFormat = kChannelFormatStereo;
    std::string destinationType = value::kFileDestination;
    std::string codecName = value::kAc3CodecName;
  };

  // The per-file build; step names the call that failed.
  HX_RESULT buildJob(const FileSetup& setup, std::string* step = nullptr) {
    // Writes the step's name on failure alone, so after a successful build the caller's string is
    // as it was before.
    auto fail = [&](const char* what, HX_RESULT r) {
      if (step) *step = what;
      return r;
    };
    HXPtr<IHXTInput> input;
    HX_RESULT r = f_->BuildInstance(IID_IHXTInput, inputParams_.get(), input.putVoid(), 0, secondPlace());
    if (HXR_FAILED(r)) return fail("input", r);
    if (HXR_FAILED(r = job_->SetInput(input.get()))) return fail("set input", r);
    // The name itself isn't used; the call is made because the recorder's sequence contains it,
    // and its failure counts as a failed build.
    const char* pluginName = nullptr;
    if (HXR_FAILED(r = input->GetString(prop::kPluginName, &pluginName))) return fail("plugin name", r);
    HXPtr<IUnknown> pinUnknown;
    // The pin comes out of the input as a plain IUnknown. Two interfaces are then asked from that
    // same object: one takes samples, the other sets the PCM format.
    if (HXR_FAILED(r = input->GetUnknown(prop::kAudioInputPin, pinUnknown.put()))) return fail("pin", r);
    if (HXR_FAILED(r = pinUnknown->QueryInterface(IID_IHXTMediaInputPin, pin_.putVoid()))) return fail("pin iface", r);
    if (HXR_FAILED(r = pin_->SetPinEnabled(-1))) return fail("enable", r);
    HXPtr<IHXTAudioPinFormat> format;
    if (HXR_FAILED(r = pinUnknown->QueryInterface(IID_IHXTAudioPinFormat, format.putVoid()))) return fail("format", r);
    if (HXR_FAILED(r = format->SetSampleRate(setup.pinRate))) return fail("rate", r);
    if (HXR_FAILED(r = format->SetSampleFormat(kSampleFormat16Bit))) return fail("sample format", r);
    if (HXR_FAILED(r = format->SetChannelFormat(setup.channelFormat))) return fail("channel format", r);
    // Takes out the profile of the previous file. For the first file there is none and the call
    // gives an index error, which is why its result is ignored.
    job_->RemoveOutputProfileAt(0);
    HXPtr<IHXTOutputProfile> output;
    if (HXR_FAILED(r = f_->BuildInstance(IID_IHXTOutputProfile, nullptr, output.putVoid(), 0, secondPlace())))
      return fail("output profile", r);
    if (HXR_FAILED(r = job_->AddOutputProfile(output.get()))) return fail("add output", r);
    HXPtr<IHXTPropertyBag> destParams;
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTPropertyBag, destParams.putVoid()))) return fail("dest bag", r);
    destParams->SetString(prop::kPluginType, setup.destinationType.c_str());
    destParams->SetString(prop::kPluginName, value::kRealMediaFile);
    destParams->SetString(prop::kFilename, setup.fileName.c_str());
    // parent_path() gives the folder without a closing slash, so "/tmp/a/x.rm" becomes "/tmp/a"
    // and then "/tmp/a/".
    const std::string folder = std::filesystem::path(setup.fileName).parent_path().string() + "/";
    destParams->SetString(prop::kTempDir, folder.c_str());
    HXPtr<IHXTDestination> dest;
    if (HXR_FAILED(r = f_->BuildInstance(IID_IHXTDestination, destParams.get(), dest.putVoid(), 0, nullptr)))
      return fail("destination", r);
    if (HXR_FAILED(r = output->AddDestination(dest.get()))) return fail("add destination", r);
    if (HXR_FAILED(r = output->SetMediaProfile(media_.get()))) return fail("media profile", r);
    if (HXR_FAILED(r = media_->SetString(prop::kAudioMode, value::kMusic))) return fail("audio mode", r);
    HXPtr<IHXTPropertyBag> streamParams;
    if (HXR_FAILED(r = f_->CreateInstance(IID_IHXTPropertyBag, streamParams.putVoid()))) return fail("stream bag", r);
    streamParams->SetString(prop::kPluginType, value::kAudioStream);
    streamParams->SetString(prop::kPluginName, value::kRealAudioCodec);
    streamParams->SetString(prop::kCodecName, setup.codecName.c_str());
    streamParams->SetUINT32(prop::kCodecFlavor, setup.flavour);
    HXPtr<IHXTStreamConfig> stream;
    r = f_->BuildInstance(IID_IHXTStreamConfig, streamParams.get(), stream.putVoid(), 0, nullptr);
    if (HXR_FAILED(r)) return fail("stream config", r);
    // The audience is reused from file to file, so earlier stream configs are removed from the
    // front until the call stops giving HXR_OK. Otherwise the new stream would be added beside the
    // old ones.
    if (r == HXR_OK)
      while (audience_->RemoveStreamConfigAt(0) == HXR_OK) {
      }
    if (HXR_FAILED(r = audience_->AddStreamConfig(stream.get()))) return fail("add stream", r);
    if (r == HXR_OK)
      while (media_->RemoveAudienceAt(0) == HXR_OK) {
      }
    if (HXR_FAILED(r = media_->AddAudience(audience_.get()))) return fail("add audience", r);
    std::uint32_t bitrate = 0;
    if (HXR_FAILED(r = stream->GetUINT32(prop::kAvgBitrate, &bitrate))) return fail("bit rate", r);
    // Handed over a second time because the audience with the new stream was added to the profile
    // after the first call.
    if (HXR_FAILED(r = output->SetMediaProfile(media_.get()))) return fail("media profile 2", r);
    if (HXR_FAILED(r = job_->SetMetadata(metadata_.get()))) return fail("metadata", r);
    return HXR_OK;
  }

  HX_RESULT start() { return job_->StartEncoding(0); }
  HX_RESULT stop() { return job_->StopEncoding(); }

  // Times and bytes must be in the sample before the pin gets it. bytes counts bytes, not samples,
  // and has to cover whole PCM frames: 4 bytes each for 16-bit stereo.
  HX_RESULT encode(const void* pcm, std::uint32_t bytes, std::int64_t startMs = 0, std::int64_t endMs = 0) {
    HX_RESULT r = sample_->SetTime(startMs, endMs);
    if (HXR_FAILED(r)) return r;
    if (HXR_FAILED(r = sample_->Initialize(pcm, bytes))) return r;
    return pin_->EncodeSample(sample_.get());
  }

  // Hands PCM in buffers of bufferBytes.
  HX_RESULT encodeAll(const std::vector<std::int16_t>& pcm, std::uint32_t bufferBytes) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
    const std::size_t total = pcm.size() * 2;
    // bufferBytes must be above 0, or the loop would not advance. The last buffer is shorter when
    // the sizes don't divide: 32000 bytes in buffers of 12800 go out as 12800, 12800 and 6400.
    for (std::size_t at = 0; at < total; at += bufferBytes) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bufferBytes, total - at));
      HX_RESULT r = encode(bytes + at, n);
      if (r != HXR_OK) return r;
    }
    return HXR_OK;
  }

  std::string lastError() {
    // Stays null if the job sets no text, and the result is then an empty string. Otherwise the
    // text is copied at once, so the caller holds no pointer into the job.
    const char* t = nullptr;
    job_->GetLastError(&t);
    return t ? t : "";
  }

  // The same bag serves each file, so a property that isn't set again for the next file keeps its
  // earlier value.
  IHXTPropertyBag* metadata() { return metadata_.get(); }
  IHXTEncodingJob* job() { return job_.get(); }
  IHXTMediaInputPin* pin() { return pin_.get(); }
  IHXTPropertyBag* secondBag() { return secondBag_.get(); }

 private:
  IHXTPropertyBag** secondPlace() { return secondBag_ ? secondBagPlace() : nullptr; }
  // BuildInstance takes the address of a bag pointer. The member gives that pointer a place that
  // outlives the call, and it is filled again from secondBag_ each time, so a changed pointer
  // doesn't carry over.
  IHXTPropertyBag** secondBagPlace() {
    place_ = secondBag_.get();
    return &place_;
  }

  // Borrowed: the factory has to live longer than the driver.
  IHXTClassFactory* f_;
  HXPtr<IHXTEncodingJob> job_;
  HXPtr<IHXTPropertyBag> inputParams_, secondBag_, metadata_;
  HXPtr<IHXTAudience> audience_;
  HXPtr<IHXTMediaProfile> media_;
  HXPtr<IHXTMediaSample> sample_;
  HXPtr<IHXTMediaInputPin> pin_;
  IHXTPropertyBag* place_ = nullptr;
};

// Runs a shell command (arguments built by the tests from their own paths) and gives its output.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  // popen() captures standard output alone, so callers that want error messages add 2>&1. If it
  // fails, status is left untouched, which is why callers start it at -1.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string shellQuoted(const std::string& s) {
  // Inside single quotes the shell takes everything literally except the quote itself. That one is
  // written as close, escaped quote, reopen: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// ffprobe's key=value view of a file's first audio stream and its format, tags included.
struct Probe {
  std::map<std::string, std::string> values;
  std::string errors;  // anything ffprobe said besides the values
  int status = -1;
  // A missing key reads as an empty string and is not inserted, unlike with std::map. Tests check
  // for empty before they convert a value to a number.
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
};

inline Probe ffprobe(const std::string& file, const std::string& extra = "") {
  Probe p;
  const std::string out = run("ffprobe -v error " + extra +
                                  " -select_streams a:0 -show_entries "
                                  "stream=codec_name,codec_tag_string,sample_rate,channels,nb_read_frames,bit_rate"
                                  ":format=duration:format_tags -of default=nw=1 " +
                                  shellQuoted(file) + " 2>&1",
                              &p.status);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    // Values and messages arrive mixed. A value has its '=' before the first space, and before the
    // first colon unless it starts with TAG:. In "TAG:title=Morning News" the '=' is at 9 and the
    // space at 17, so it is a value.
    const bool isValue = eq != std::string::npos && line.find(' ') > eq &&
                         (line.rfind("TAG:", 0) == 0 || line.find(':') == std::string::npos || line.find(':') > eq);
    if (isValue) p.values[line.substr(0, eq)] = line.substr(eq + 1);
    else p.errors += line + "\n";
  }
  return p;
}

// A sine of freq Hz, interleaved over channels (the right side at 1.5 x freq to tell them apart).
inline std::vector<std::int16_t> tone(std::uint32_t rate, std::uint32_t channels, double seconds, double freq = 440.0) {
  // Rounded, so that a product falling just below a whole number doesn't lose a frame: 0.1 s at
  // 32000 Hz is 3200 frames, or 6400 samples in stereo.
  const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
  std::vector<std::int16_t> pcm(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < channels; ++c)
      pcm[i * channels + c] =
          static_cast<std::int16_t>(12000.0 * std::sin(2 * M_PI * freq * (c ? 1.5 : 1.0) * double(i) / rate));
  return pcm;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  // A file that can't be opened gives an empty vector, so callers check the size or a search
  // result before reading at an offset.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::uint32_t be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  // No range check: at + 3 must lie inside the vector. The bytes 00 00 08 00 give 2048.
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline std::uint32_t be16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 8) | b[at + 1];
}
inline std::size_t findBytes(const std::vector<std::uint8_t>& b, const std::string& what, std::size_t from = 0) {
  if (b.size() < what.size()) return std::string::npos;
  // Bytes are compared as unsigned, because where char is signed 0xfd would be -3 and would not
  // match the byte 253. The bound also ends the search at once when from lies past the last
  // possible place.
  for (std::size_t i = from; i + what.size() <= b.size(); ++i)
    if (std::equal(what.begin(), what.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char a, std::uint8_t c) { return static_cast<unsigned char>(a) == c; }))
      return i;
  return std::string::npos;
}

}  // namespace enctest
