// What real-time recording costs: the CPU that each recorder takes while it records the PulseAudio
// test server's null-sink monitor (fed by paplay, paced in real time), against `ffmpeg -f pulse`
// recording the same source in the same format at the same buffer size:
//   Log recorder:  32 kHz mono from the server, 100 ms fragments, AC-3 at 32 kbit/s into RealMedia
//   HiFi recorder: 44.1 kHz stereo from the server, 200 ms fragments, 16-bit PCM into WAV
// The server converts the rate for both sides alike; neither resamples. ffmpeg writes as it goes
// (-flush_packets 1; its rm muxer otherwise holds the file until it ends), as the recorders do.
//
// The two sides alternate (the order swapped every round). Each run counts only a window of
// SORVANE_BENCH_SECONDS from SORVANE_BENCH_SETTLE seconds (default 5) after its file exists and
// grows, so neither side's start-up is counted: the CPU of the recording process over that window
// (this process for the recorder, ffmpeg's for the peer), read alike from /proc for both. After each run the file is checked with ffprobe (codec,
// rate, channels, a duration of at least the window). A failed run or a wrong file ends the program
// with status 1 and no ratio.
//   SORVANE_BENCH_SECONDS  seconds of each measured window (default 60)
//   SIDEBYSIDE_ROUNDS      rounds (default and least 5)
//   SORVANE_BENCH_PORTAUDIO=1 also measures the Log recorder on PortAudio over ALSA's "pulse" plugin,
//                          the road the sound-server capture replaces
#include "bench/ChildProcesses.h"
#include "bench/SideBySide.h"
#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/SoundServerCapture.h"
#include "platform/files/IniFile.h"
#include "recorders/AudioRecorderDC.h"
#include "recorders/KVRHelixProd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace sorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int EnvNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CPU time of a process now: the sum of its threads' run time (microsecond-precise, from
// /proc/PID/task/*/sched) with the set of those threads, and its user + system time in clock ticks,
// which also keeps the time of threads that have ended.
struct CpuSample {
    std::set<std::string> threads;
    double runSeconds = -1;
    double tickSeconds = 0;
};

CpuSample SampleCpu(pid_t pid)
{
    CpuSample sample;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    double run = 0;
    bool complete = true;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        sample.threads.insert(task.path().filename().string());
        std::istringstream lines(ReadAll((task.path() / "sched").string()));
        bool found = false;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("se.sum_exec_runtime", 0) == 0) {
                run += std::atof(line.substr(line.find(':') + 1).c_str()) / 1000;
                found = true;
            }
        complete &= found;
    }
    if (complete && !sample.threads.empty())
        sample.runSeconds = run;
    // The fields after the command name (which may hold blanks): utime and stime are the 12th and 13th.
    const std::string stat = ReadAll((proc / "stat").string());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::atof(field.c_str());
    sample.tickSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return sample;
}

// CPU seconds between two samples: the threads' run time when no thread came or went, else the ticks.
double CpuBetween(const CpuSample& a, const CpuSample& b)
{
    if (a.threads == b.threads && a.runSeconds >= 0 && b.runSeconds >= 0)
        return b.runSeconds - a.runSeconds;
    return b.tickSeconds - a.tickSeconds;
}

// Waits until the file exists and grows; false after the limit.
bool WaitGrowing(const std::string& file, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    std::uintmax_t before = 0;
    bool seen = false;
    while (Clock::now() < until) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(file, ec);
        if (!ec) {
            if (seen && size > before)
                return true;
            seen = true;
            before = size;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// The CPU of process `pid` over a window of `seconds` from `settle` seconds from now.
sidebyside::Measured MeasureWindow(pid_t pid, int settle, int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const auto t0 = Clock::now();
    const CpuSample a = SampleCpu(pid);
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
    const CpuSample b = SampleCpu(pid);
    return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuBetween(a, b)};
}

// What a recording must hold: codec, rate, channels, and at least the measured window.
struct Expected {
    std::string codec;
    int rate, channels;
};

// Empty when the file holds the expected audio for at least `seconds`.
std::string CheckRecording(const std::string& file, const Expected& e, int seconds)
{
    const std::string probe = sidebyside::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,"
                                  "channels:format=duration -of default=nw=1 '" + file + "'");
    auto field = [&](const std::string& key) {
        const std::size_t at = probe.find(key + "=");
        return at == std::string::npos ? std::string()
                                       : probe.substr(at + key.size() + 1, probe.find('\n', at) - at - key.size() - 1);
    };
    if (field("codec_name") != e.codec || field("sample_rate") != std::to_string(e.rate) ||
        field("channels") != std::to_string(e.channels))
        return file + ": ffprobe sees " + probe;
    if (std::atof(field("duration").c_str()) < seconds)
        return file + " lasts " + field("duration") + " s, less than the " + std::to_string(seconds) + " s measured";
    return {};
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

int WaitStatus(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// The private test server, the test devices and the signal played for the whole benchmark.
struct TSetup {
    std::string folder, error;
    std::shared_ptr<platform::PortAudioInputDevices> devices;
    std::unique_ptr<platform::SoundServerCaptureFactory> captures;
    std::unique_ptr<platform::PortAudioCaptureFactory> portAudioCaptures; // the road through ALSA's plugin
    int seconds = EnvNumber("SORVANE_BENCH_SECONDS", 60);
    int settle = EnvNumber("SORVANE_BENCH_SETTLE", 5);
    int rounds = sidebyside::Rounds(5);
    pid_t player = -1;

    TSetup()
    {
        folder = (fs::temp_directory_path() / ("sorvane-capture-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(folder + "/out");
        ::setenv("SORVANE_PULSE_EXIT_IDLE", "120", 1);
        const pid_t server = Spawn({"bash", SORVANE_SOURCE_DIR "/scripts/pulse-test-server.sh", "start", folder + "/server"});
        if (server < 0 || WaitStatus(server) != 0) {
            error = "the PulseAudio test server did not start";
            return;
        }
        ::setenv("PULSE_SERVER", ("unix:" + folder + "/server/native").c_str(), 1);
        ::setenv("ALSA_CONFIG_PATH", SORVANE_SOURCE_DIR "/platform/tests/audio/asound.conf", 1);
        ::setenv("SORVANE_TEST_AUDIO_DIR", folder.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        devices = std::make_shared<platform::PortAudioInputDevices>();
        if (devices->findByName("sorvane_monitor") < 0)
            error = "the test device sorvane_monitor is not listed";
        captures = std::make_unique<platform::SoundServerCaptureFactory>(devices);
        portAudioCaptures = std::make_unique<platform::PortAudioCaptureFactory>(devices);
        // One signal for every run of the benchmark, so no run meets the player's start.
        const int runs = 2 * rounds * (EnvNumber("SORVANE_BENCH_PORTAUDIO", 0) == 1 ? 3 : 2);
        WriteSignal(folder + "/signal.wav", runs * (seconds + settle + 20) + 60);
        player = Spawn({"paplay", "--device=sorvane_null", folder + "/signal.wav"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ~TSetup()
    {
        if (player > 0) {
            ::kill(player, SIGTERM);
            ::waitpid(player, nullptr, 0);
        }
        const pid_t server = Spawn({"bash", SORVANE_SOURCE_DIR "/scripts/pulse-test-server.sh", "stop", folder + "/server"});
        if (server > 0)
            WaitStatus(server);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// ffmpeg recording the server's monitor into `file`: its CPU over the window once the file grows;
// interrupted afterwards, it finishes the file (and ends with status 255).
sidebyside::Side FfmpegSide(TSetup& s, const std::string& name, int rate, int channels, int fragmentBytes,
                            std::vector<std::string> output, const std::string& file, const Expected& expected)
{
    sidebyside::Side side;
    side.name = name;
    side.prepare = [file] { fs::remove(file); };
    side.measuredRun = [&s, rate, channels, fragmentBytes, output, file] {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "pulse", "-sample_rate",
                                      std::to_string(rate), "-channels", std::to_string(channels), "-fragment_size",
                                      std::to_string(fragmentBytes), "-i", "sorvane_null.monitor"};
        args.insert(args.end(), output.begin(), output.end());
        args.insert(args.end(), {"-flush_packets", "1", file});
        const pid_t pid = Spawn(args);
        if (pid < 0)
            throw std::runtime_error("ffmpeg does not start");
        if (!WaitGrowing(file, std::chrono::seconds(30))) {
            ::kill(pid, SIGKILL);
            WaitStatus(pid);
            throw std::runtime_error("ffmpeg's file does not grow");
        }
        const sidebyside::Measured m = MeasureWindow(pid, s.settle, s.seconds);
        ::kill(pid, SIGINT);
        const int status = WaitStatus(pid);
        if (status != 0 && status != 255)
            throw std::runtime_error("ffmpeg ended with status " + std::to_string(status));
        return m;
    };
    side.check = [&s, file, expected] { return CheckRecording(file, expected, s.seconds); };
    side.cleanUp = [file] { fs::remove(file); };
    return side;
}

// One of our recorders, made and initialised untimed; started, its CPU over the window once the
// file grows, stopped.
template <class Recorder>
sidebyside::Side OurSide(TSetup& s, const std::string& name, std::function<std::unique_ptr<Recorder>()> make,
                         const std::string& file, const Expected& expected)
{
    auto recorder = std::make_shared<std::unique_ptr<Recorder>>();
    sidebyside::Side side;
    side.name = name;
    side.prepare = [recorder, make, file] {
        fs::remove(file); // recordings are made new, never over an existing file
        *recorder = make();
    };
    side.measuredRun = [&s, recorder, file] {
        Recorder& r = **recorder;
        if (!r.StartFile(1, file))
            throw std::runtime_error("the recorder did not start " + file);
        if (!WaitGrowing(file, std::chrono::seconds(30))) {
            r.StopAll();
            throw std::runtime_error("the recording does not grow");
        }
        const sidebyside::Measured m = MeasureWindow(::getpid(), s.settle, s.seconds);
        r.StopAll();
        return m;
    };
    side.check = [&s, file, expected] { return CheckRecording(file, expected, s.seconds); };
    side.cleanUp = [recorder, file] {
        recorder->reset();
        fs::remove(file);
    };
    return side;
}

// One comparison, printed only once every run of every comparison has been checked.
struct Row {
    std::string title;
    sidebyside::Side peer, ours;
    sidebyside::Result result;
};

void Report(const Row& row)
{
    const sidebyside::Side &peer = row.peer, &ours = row.ours;
    const sidebyside::Result& r = row.result;
    sidebyside::Print(row.title.c_str(), peer, ours, r, "real time for both: the windows");
    auto pct = [](const sidebyside::Times& t) {
        std::vector<double> shares;
        for (std::size_t i = 0; i < t.seconds.size(); ++i)
            shares.push_back(100 * t.cpuSeconds[i] / t.seconds[i]);
        return shares;
    };
    const auto peerShares = pct(r.peer), ourShares = pct(r.ours);
    std::printf("  share of a core: %s median %.3f %%, min %.3f %%; %s median %.3f %%, min %.3f %%\n",
                peer.name.c_str(), sidebyside::Median(peerShares), sidebyside::Min(peerShares), ours.name.c_str(),
                sidebyside::Median(ourShares), sidebyside::Min(ourShares));
    std::fflush(stdout);
}

Row LogRecorder(TSetup& s, platform::IAudioCaptureFactory* captures, const char* title)
{
    const std::string out = s.folder + "/out/";
    const Expected ac3{"ac3", 32000, 1};
    auto peer = FfmpegSide(s, "ffmpeg -f pulse, AC-3 into .rm", 32000, 1, 6400,
                           {"-c:a", "ac3", "-b:a", "32k", "-f", "rm"}, out + "ffmpeg.rm", ac3);
    auto ours = OurSide<TKVRHelixProd>(
        s, "Log recorder (TKVRHelixProd)",
        [&s, captures] {
            const std::string ini = s.folder + "/Sorvane.ini";
            platform::IniFile(ini).writeString("RealAudioRecorder 1", "Device Name", "sorvane_monitor");
            platform::IniFile(ini).writeInteger("RealAudioRecorder 1", "ChannelMode", 1);
            THelixProdEnvironment env;
            env.settingsPath = ini;
            env.programFolder = SORVANE_PROGRAM_DIR;
            env.devices = s.devices.get();
            env.captures = captures;
            auto prod = std::make_unique<TKVRHelixProd>(std::move(env), false, false);
            prod->SetAudioRecID(1);
            prod->Initialise();
            return prod;
        },
        out + "ours.rm", ac3);
    return {title, peer, ours, sidebyside::Compare(peer, ours, s.rounds)};
}

Row HiFiRecorder(TSetup& s)
{
    const std::string out = s.folder + "/out/";
    const Expected pcm{"pcm_s16le", 44100, 2};
    auto peer = FfmpegSide(s, "ffmpeg -f pulse, PCM into .wav", 44100, 2, 35280, {"-c:a", "pcm_s16le"},
                           out + "ffmpeg.wav", pcm);
    auto ours = OurSide<TDSAudioRecorderDC>(
        s, "HiFi recorder (TDSAudioRecorderDC)",
        [&s] {
            const std::string ini = s.folder + "/Sorvane.ini";
            platform::IniFile settings(ini);
            settings.writeInteger("Recorder 2", "DeviceID", s.devices->findByName("sorvane_monitor"));
            settings.writeInteger("Recorder 2", "RecordMode", 2);
            settings.writeInteger("Recorder 2", "Format", 1);
            settings.writeInteger("Recorder 2", "InputFrequency", 44100);
            settings.writeInteger("Recorder 2", "OutputFrequency", 44100);
            THiFiRecorderEnvironment env;
            env.settingsPath = ini;
            env.programFolder = s.folder + "/";
            env.devices = s.devices.get();
            env.captures = s.captures.get();
            auto hifi = std::make_unique<TDSAudioRecorderDC>(std::move(env));
            hifi->SetAudioRecID(2);
            hifi->SetBuffers(10);
            hifi->SetBufferTime(2);
            hifi->SetAllowDualChan(false);
            hifi->Initialise();
            return hifi;
        },
        out + "ours.wav", pcm);
    return {"HiFi recorder, 44.1 kHz stereo 16-bit PCM WAV, 200 ms buffers", peer, ours,
            sidebyside::Compare(peer, ours, s.rounds)};
}

} // namespace

int main()
{
    static TSetup s; // static: its destructor (player and server stopped) runs on a failing exit too
    if (!s.error.empty()) {
        std::fprintf(stderr, "%s; no ratio is given\n", s.error.c_str());
        return 1;
    }
    std::printf("%d rounds, each run measured over %d s from %d s after its file began to grow (no start-up counted)\n",
                s.rounds, s.seconds, s.settle);
    std::vector<Row> rows;
    rows.push_back(LogRecorder(s, s.captures.get(), "Log recorder, AC-3 32 kHz mono 32 kbit/s into RealMedia, 100 ms buffers"));
    rows.push_back(HiFiRecorder(s));
    if (EnvNumber("SORVANE_BENCH_PORTAUDIO", 0) == 1)
        rows.push_back(LogRecorder(s, s.portAudioCaptures.get(),
                                   "Log recorder on PortAudio over ALSA's pulse plugin (for comparison)"));
    for (const Row& row : rows)
        Report(row);
    return 0;
}
