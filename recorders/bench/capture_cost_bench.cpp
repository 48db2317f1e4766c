// What real-time recording costs: the share of one core (process CPU time over wall time) that each
// recorder takes while it records the PulseAudio test server's null-sink monitor for a while (fed
// by paplay), against ffmpeg reading the same source with -f pulse and writing the same format, in
// the same run, alternated and repeated. The Log recorder records its default flavour (AC-3 in
// RealMedia, 32 kHz mono 32 kbit/s), the HiFi recorder 44.1 kHz stereo PCM WAV.
//   SORVANE_BENCH_SECONDS  seconds per recording (default 60)
//   SORVANE_BENCH_REPEATS  rounds of the four recordings (default 3)
// The Log task is also measured on PortAudio over ALSA's "pulse" plugin (argument 0), the road the
// sound-server capture replaces. Counters per task: ours_pct and ffmpeg_pct (medians over the rounds), ratio (median of the
// rounds' ratios) and within_1.2.
#include <benchmark/benchmark.h>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/SoundServerCapture.h"
#include "platform/files/IniFile.h"
#include "recorders/AudioRecorderDC.h"
#include "recorders/KVRHelixProd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

using namespace sorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int EnvNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

double CpuSeconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double SelfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

pid_t Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The share of a core a child used from its start to its end, in percent.
double ChildShare(std::vector<std::string> args)
{
    const auto start = Clock::now();
    const pid_t pid = Spawn(std::move(args));
    if (pid < 0)
        return -1;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 100 * CpuSeconds(u) / wall : -1;
}

// A stereo WAV of two tones and a little noise, long enough for one recording.
void WriteSignal(const std::string& path, int seconds)
{
    const std::uint32_t rate = 44100, frames = rate * static_cast<std::uint32_t>(seconds), bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    std::uint32_t noise = 1;
    std::vector<std::int16_t> block(2 * rate);
    for (std::uint32_t done = 0; done < frames; done += rate) {
        for (std::uint32_t i = 0; i < rate; ++i) {
            const double t = double(done + i) / rate;
            for (int ch = 0; ch < 2; ++ch) {
                noise = noise * 1664525u + 1013904223u;
                block[2 * i + static_cast<std::uint32_t>(ch)] = static_cast<std::int16_t>(
                    6000 * std::sin(2 * M_PI * (330 + 220 * ch) * t) + (static_cast<std::int32_t>(noise) >> 21));
            }
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    }
}

// The private test server, the test devices and the feeding signal for the whole run.
struct TSetup {
    std::string folder, error;
    std::shared_ptr<platform::PortAudioInputDevices> devices;
    std::unique_ptr<platform::SoundServerCaptureFactory> captures;
    std::unique_ptr<platform::PortAudioCaptureFactory> portAudioCaptures; // the road through ALSA's plugin
    int seconds = EnvNumber("SORVANE_BENCH_SECONDS", 60);
    int repeats = EnvNumber("SORVANE_BENCH_REPEATS", 3);
    pid_t player = -1;

    TSetup()
    {
        folder = (fs::temp_directory_path() / ("sorvane-capture-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(folder + "/out");
        ::setenv("SORVANE_PULSE_EXIT_IDLE", "120", 1);
        if (ChildShare({"bash", SORVANE_SOURCE_DIR "/scripts/pulse-test-server.sh", "start", folder + "/server"}) < 0) {
            error = "the PulseAudio test server did not start";
            return;
        }
        ::setenv("PULSE_SERVER", ("unix:" + folder + "/server/native").c_str(), 1);
        ::setenv("ALSA_CONFIG_PATH", SORVANE_SOURCE_DIR "/platform/tests/audio/asound.conf", 1);
        ::setenv("SORVANE_TEST_AUDIO_DIR", folder.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        WriteSignal(folder + "/signal.wav", seconds + 10);
        devices = std::make_shared<platform::PortAudioInputDevices>();
        if (devices->findByName("sorvane_monitor") < 0)
            error = "the test device sorvane_monitor is not listed";
        captures = std::make_unique<platform::SoundServerCaptureFactory>(devices);
        portAudioCaptures = std::make_unique<platform::PortAudioCaptureFactory>(devices);
    }
    ~TSetup()
    {
        StopPlaying();
        ChildShare({"bash", SORVANE_SOURCE_DIR "/scripts/pulse-test-server.sh", "stop", folder + "/server"});
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Play()
    {
        StopPlaying();
        player = Spawn({"paplay", "--device=sorvane_null", folder + "/signal.wav"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void StopPlaying()
    {
        if (player > 0) {
            ::kill(player, SIGTERM);
            ::waitpid(player, nullptr, 0);
            player = -1;
        }
    }
    std::vector<std::string> Ffmpeg(int rate, std::vector<std::string> output) const
    {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "pulse", "-sample_rate",
                                      std::to_string(rate), "-channels", "2", "-i", "sorvane_null.monitor", "-t",
                                      std::to_string(seconds)};
        args.insert(args.end(), output.begin(), output.end());
        return args;
    }
};

TSetup& Setup()
{
    static TSetup setup;
    return setup;
}

// Our share while `record` runs the given seconds: process CPU over wall time, in percent.
template <class Start, class Stop>
double OurShare(int seconds, Start start, Stop stop)
{
    const double cpu0 = SelfCpu();
    const auto t0 = Clock::now();
    start();
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
    stop();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100 * (SelfCpu() - cpu0) / wall;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    state.counters["ours_pct"] = Median(ours);
    state.counters["ffmpeg_pct"] = Median(theirs);
    state.counters["ratio"] = Median(ratios);
    state.counters["within_1.2"] = Median(ratios) <= 1.2 ? 1 : 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        state.counters["ours_pct_" + std::to_string(i + 1)] = ours[i];
        state.counters["ffmpeg_pct_" + std::to_string(i + 1)] = theirs[i];
    }
}

void BM_LogRecorderShare(benchmark::State& state)
{
    TSetup& s = Setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < s.repeats; ++round) {
            s.Play();
            theirs.push_back(ChildShare(s.Ffmpeg(32000, {"-ac", "1", "-c:a", "ac3", "-b:a", "32k", "-f", "rm",
                                                         s.folder + "/out/ffmpeg.rm"})));
            s.Play();
            const std::string ini = s.folder + "/Sorvane.ini";
            platform::IniFile(ini).writeString("RealAudioRecorder 1", "Device Name", "sorvane_monitor");
            platform::IniFile(ini).writeInteger("RealAudioRecorder 1", "ChannelMode", 1);
            THelixProdEnvironment env;
            env.settingsPath = ini;
            env.programFolder = SORVANE_PROGRAM_DIR;
            env.devices = s.devices.get();
            env.captures = state.range(0) ? static_cast<platform::IAudioCaptureFactory*>(s.captures.get())
                                          : s.portAudioCaptures.get();
            TKVRHelixProd prod(std::move(env), false, false);
            prod.SetAudioRecID(1);
            prod.Initialise();
            ours.push_back(OurShare(
                s.seconds, [&] { prod.StartFile(1, s.folder + "/out/ours.rm"); }, [&] { prod.StopAll(); }));
        }
    }
    s.StopPlaying();
    Report(state, ours, theirs);
}

void BM_HiFiRecorderShare(benchmark::State& state)
{
    TSetup& s = Setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < s.repeats; ++round) {
            s.Play();
            theirs.push_back(ChildShare(s.Ffmpeg(44100, {"-c:a", "pcm_s16le", s.folder + "/out/ffmpeg.wav"})));
            s.Play();
            const std::string ini = s.folder + "/Sorvane.ini";
            platform::IniFile settings(ini);
            settings.writeInteger("Recorder 2", "DeviceID", s.devices->findByName("sorvane_monitor"));
            settings.writeInteger("Recorder 2", "RecordMode", 2);
            settings.writeInteger("Recorder 2", "InputFrequency", 44100);
            settings.writeInteger("Recorder 2", "OutputFrequency", 44100);
            THiFiRecorderEnvironment env;
            env.settingsPath = ini;
            env.programFolder = s.folder;
            env.devices = s.devices.get();
            env.captures = s.captures.get();
            TDSAudioRecorderDC hifi(std::move(env));
            hifi.SetAudioRecID(2);
            hifi.SetBuffers(10);
            hifi.SetBufferTime(2);
            hifi.SetAllowDualChan(false);
            hifi.Initialise();
            ours.push_back(OurShare(
                s.seconds, [&] { hifi.StartFile(1, s.folder + "/out/ours.wav"); }, [&] { hifi.StopAll(); }));
        }
    }
    s.StopPlaying();
    Report(state, ours, theirs);
}

// Argument 1: the capture the application uses (straight from the sound server); 0: PortAudio over
// ALSA's "pulse" plugin, for comparison.
BENCHMARK(BM_LogRecorderShare)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HiFiRecorderShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
