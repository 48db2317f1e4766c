#pragma once
// A fake of the encoder library behind the same interfaces, for the recorder's unit tests.
//
// Every call into a fake object is logged as a label such as "Factory.CreateInstance(EncodingJob)",
// "PropertyBag.SetString(pluginType=mediaSinkInput)", "Job.StartEncoding" or "Pin.EncodeSample";
// a test makes the n-th call of a label answer a chosen code (failOn). Jobs write small RealMedia
// files (the hand-made layout of RmFixture) when they stop: CONT from the metadata, the other text
// metadata as name/value properties, then the PCM that was encoded.
#include "outside/encoder/HelixSdk.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::testing {

struct FakeFlavour {
    std::string codecName = "dnet";
    std::string longName;
    std::uint32_t channelFormat = helix::kChannelFormatStereo;
    std::uint32_t sampleRate = 44100;
    std::uint32_t bitRate = 64000;
    std::uint32_t flavor = 0;
    std::uint32_t familyId = 7;
    helix::HX_RESULT enumResult = helix::HXR_OK; // HXR_FALSE: the enumerator skips this index
};

struct FakeSampleRecord {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::uint32_t bytes = 0;
};

// One file a fake job wrote (or is writing).
struct FakeFileRecord {
    std::string fileName;
    std::string tempDir;
    std::map<std::string, std::string> metadata; // copied when encoding started
    std::uint32_t sampleRate = 0;
    std::uint32_t channelFormat = 0;
    std::uint32_t sampleFormat = 0;
    std::string codecName;
    std::uint32_t codecFlavor = 0;
    std::string audioMode;
    std::vector<FakeSampleRecord> samples;
    std::vector<std::uint8_t> pcm;
    bool closed = false;
};

class FakeHelixSdk : public std::enable_shared_from_this<FakeHelixSdk> {
public:
    static std::shared_ptr<FakeHelixSdk> Create();

    // The fake's flavour list (default: three AC-3 flavours).
    void SetFlavours(std::vector<FakeFlavour> flavours);
    std::vector<FakeFlavour> Flavours() const;

    // The occurrence-th call (1-based) of label answers code; with code HXR_OK... still logged.
    void FailOn(const std::string& label, helix::HX_RESULT code, int occurrence = 1);
    // Every call of label from the occurrence-th on answers code.
    void FailFrom(const std::string& label, helix::HX_RESULT code, int occurrence = 1);
    void ClearFailures();

    // A new class factory with one reference (for HXTCreateJobFactory).
    helix::HX_RESULT CreateJobFactory(helix::IHXTClassFactory** factory);

    // "the fake failed <label>" for the last injected failure, "" before any.
    std::string LastFailure() const;
    std::vector<std::string> CallLog() const;
    void ClearCallLog();
    int CallCount(const std::string& label) const;
    std::vector<FakeFileRecord> Files() const;
    // Live objects (created and not yet released to zero).
    int LiveObjects() const;
    // When set, every EncodeSample waits this long (to show what waits on the encoder).
    void SetEncodeDelayMs(int ms);
    // The occurrence-th call (1-based) of label from now on stands still until Resume, as a slow library would
    // (to show what waits while a job is rebuilt). WaitUntilPaused: true once a call stands there.
    void PauseOn(const std::string& label, int occurrence = 1);
    bool WaitUntilPaused(std::chrono::milliseconds timeout);
    void Resume();

    // Used by the fake objects.
    helix::HX_RESULT Hook(const std::string& label);
    void ObjectCreated();
    void ObjectDestroyed();
    int BeginFile(FakeFileRecord record);
    void AddSample(int file, const FakeSampleRecord& s, const void* data);
    void CloseFile(int file);
    int EncodeDelayMs() const;

private:
    FakeHelixSdk();
    struct Failure {
        helix::HX_RESULT code;
        int occurrence;
        bool onwards;
    };
    mutable std::mutex mutex_;
    std::vector<FakeFlavour> flavours_;
    std::multimap<std::string, Failure> failures_;
    std::map<std::string, int> counts_;
    std::string lastFailure_;
    std::vector<std::string> log_;
    std::vector<FakeFileRecord> files_;
    int live_ = 0;
    int encodeDelayMs_ = 0;
    std::condition_variable pauseChanged_;
    std::string pauseLabel_;
    int pauseOccurrence_ = 0;
    bool paused_ = false;
    bool resumed_ = false;
};

} // namespace sorvane::testing
