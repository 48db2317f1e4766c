// Shared by the player's tests: a Qt main loop, fake playback devices, a window that collects the
// posted messages, a temporary registry naming the built engine, and test recordings (WAV and
// RealMedia made with ffmpeg, stamped Log recordings made with the encoder library).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutputDevices.h"
#include "platform/messages/MainThreadDispatcher.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/files/Registry.h"
#include "playback/KVRRealAudioG2Play.h"

namespace sorvane::playtest {

// Makes the process's QCoreApplication once (the main thread is the one that calls it first).
void EnsureCoreApplication();

// The program folder of the build (bin/), holding Common/libpnen3260.so and Tools/libEncSession.so.
std::string ProgramDir();
// The engine folder with its trailing separator, as the registry names it.
std::string EngineFolder();

// A fresh folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class FakeOutputDevices final : public platform::IAudioOutputDevices {
public:
    struct Device {
        std::string name;
        bool cdFormat = true;
    };
    std::vector<Device> devices;
    int defaultIndex = -1;
    int count() const override { return static_cast<int>(devices.size()); }
    std::string productName(int d) const override { return devices.at(static_cast<std::size_t>(d)).name; }
    bool canPlayCdFormat(int d) const override { return devices.at(static_cast<std::size_t>(d)).cdFormat; }
    int defaultDevice() const override { return defaultIndex; }
};

// A window that keeps every message posted to it, with whether it came on the main thread.
class CollectingWindow final : public platform::IMessageTarget {
public:
    struct Message {
        std::uint32_t message;
        std::intptr_t wParam, lParam;
        bool onMainThread;
    };
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;
    std::vector<Message> messages() const;
    void clear();

private:
    std::thread::id main_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

// A player on the real engine, wired as the browser wires it, with its own temporary registry.
struct PlayerRig {
    explicit PlayerRig(rma::RMAOutput output = rma::RMAOutput::NullClocked, std::string deviceName = {});
    ~PlayerRig();
    TempFolder registryFolder;
    platform::Registry registry;
    platform::QtMainThreadLoop loop;
    platform::RecordingUserNotices notices;
    FakeOutputDevices devices;
    CollectingWindow window;
    int terminateRequests = 0;
    std::unique_ptr<TKVRRealAudioG2Play> player;
    // Processes the main thread's messages for a while, or until done() holds.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void PumpFor(std::chrono::milliseconds time);
};

TKVRPlayerServices MakeServices(PlayerRig& rig);

// Runs ffmpeg on an lavfi source into folder/name; empty when ffmpeg failed.
std::string MakeWithFfmpeg(const TempFolder& folder, const std::string& name, const std::string& input,
                           const std::string& outputArgs);

// What ffprobe reads of a file's first audio stream; codec empty when it read nothing.
struct ProbedAudio {
    std::string codec;
    int rate = 0;
    int channels = 0;
    double duration = -1; // seconds, -1 when unknown
    int bitsPerSample = 0; // of the stream's samples as stored (0 for codecs without a sample width)
    long bitRate = 0;      // of the stream, bit/s; 0 when unknown
};
ProbedAudio ProbeAudio(const std::string& path);

// The bytes of a file (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Fills the disk that holds `folder` with one file until about `leave` bytes stay free (free to
// root when the test runs as root, who may use the blocks kept back from other users).
void FillDiskLeaving(const std::string& folder, std::uint64_t leave);

// A PCM WAV file (16-bit mono at `rate`) of silence with a full-scale click (three samples) at each
// of the given times, in seconds.
void WriteClickWav(const std::string& path, std::uint32_t rate, double seconds, const std::vector<double>& clicks);
// The times (seconds from the start) at which a file's decoded audio, as ffmpeg decodes it to mono
// 16-bit at its own rate, rises above half of full scale after at least 50 ms below it: the clicks
// in a copy of a WriteClickWav file. The decoded length in seconds goes to `seconds`.
std::vector<double> ClickTimes(const std::string& path, double* seconds = nullptr);

struct LogFileSpec {
    std::string title = "Log Channel 1";
    std::string author = "Station Author";
    std::string copyright = "(c) Station";
    double seconds = 2.0;
    std::uint32_t rate = 32000;  // the rate of the encoder's flavour 0
    bool stamp = true;  // write the stamp after the file is finished
    bool storeName = true;  // false: KVRFN is written empty (the stamp is still written)
    bool fileDigest = true; // false: stamped as before the whole-file digest (no KVRHB)
};
// Encodes a Log recording with the encoder library as the Log recorder does (KVRFN = the file's
// bare name, KVRHA and KVRHB the placeholders) and stamps it; error text in `error` when something
// failed.
std::string MakeLogFile(const TempFolder& folder, const std::string& name, const LogFileSpec& spec,
                        std::string& error);

} // namespace sorvane::playtest
