// Copying one hour of a Log recording into a PCM WAV file through the player's copy path (the real
// engine at full speed, unpaced output, the copy built by the wave stream factory) against
// `ffmpeg -i file.rm file.wav`, in one run: the two alternate, at least five rounds
// (SIDEBYSIDE_ROUNDS), both pinned to the same CPUs (SIDEBYSIDE_CPUS, else the first two allowed),
// and both files are checked with ffprobe (PCM, the recording's rate and channels, the whole hour).
// Before every run, untimed and the same for both sides: the last output is gone, the file systems
// are synced, the page cache is dropped where this user may (root), then the recording is read once
// and ffmpeg started once, so each run starts from the same cache and owes nothing to the run before. The median and the
// minimum of each side's wall and CPU time are reported.
//
// For a profiler: SORVANE_BENCH_RECORDING names a Log recording to copy (made once and kept, so the
// encoding of the hour is not profiled with the copy), and SORVANE_BENCH_ONLY=ours (or ffmpeg) runs
// only that side, SORVANE_BENCH_RUNS times (default 3), and prints each run's wall and CPU time and
// context switches.
// SORVANE_PLAY_PACED_SECONDS=S instead plays the first S seconds of the recording in real time
// (the wall-clocked null output, as a playback runs) and prints the same figures for it.
#include "bench/SideBySide.h"
#include "playback/tests/support/PlayerTestKit.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;

namespace {

// Empty when the copy holds the whole hour as 32 kHz mono 16-bit PCM.
std::string CheckHour(const std::string& path)
{
    const ProbedAudio p = ProbeAudio(path);
    if (p.codec != "pcm_s16le" || p.rate != 32000 || p.channels != 1 || p.duration < 3599.5 || p.duration > 3600.5)
        return "ffprobe read " + p.codec + " " + std::to_string(p.rate) + " Hz " + std::to_string(p.channels)
               + " channels " + std::to_string(p.duration) + " s";
    return {};
}

// The same start for either side: no write-back owed, the same page cache (dropped where allowed,
// then the recording read once and ffmpeg's programs and libraries loaded once, as ours are).
void Settle(const std::string& recording)
{
    ::sync();
    if (::geteuid() == 0) {
        std::ofstream drop("/proc/sys/vm/drop_caches");
        drop << "1\n";
    }
    if (std::system("ffmpeg -nostdin -v quiet -version >/dev/null 2>&1") != 0)
        std::fprintf(stderr, "ffmpeg -version failed\n");
    std::ifstream in(recording, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

// Plays the first `seconds` of the recording at the pace of the wall clock and prints what it cost.
int PlayPaced(const std::string& recording, int seconds)
{
    PlayerRig rig(rma::RMAOutput::NullClocked);
    TKVRRealAudioG2Play& player = *rig.player;
    if (!player.InitEngine() || !player.OpenFile(recording)) {
        std::fprintf(stderr, "cannot open %s\n", recording.c_str());
        return 1;
    }
    std::uint32_t lastPosition = 0;
    player.OnPosLen = [&](std::uint32_t position, std::uint32_t) {
        lastPosition = position;
        return rma::PNR_OK;
    };
    const auto before = sidebyside::ContextSwitchesSoFar();
    const double cpuStart = sidebyside::CpuSecondsSoFar();
    const auto start = std::chrono::steady_clock::now();
    QTimer::singleShot(0, [&] { player.Play(); });
    QEventLoop events;
    QTimer::singleShot(std::chrono::seconds(seconds), &events, &QEventLoop::quit);
    events.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = sidebyside::CpuSecondsSoFar() - cpuStart;
    const auto after = sidebyside::ContextSwitchesSoFar();
    player.Stop();
    std::printf("paced playback: wall %.3f s to position %u ms, cpu %.3f s, voluntary switches %ld, involuntary %ld\n",
                wall, lastPosition, cpu, after.first - before.first, after.second - before.second);
    return 0;
}

} // namespace

int main()
{
    const std::string cpus = sidebyside::PinCpus();
    EnsureCoreApplication();
    TempFolder folder;
    LogFileSpec spec;
    spec.seconds = 3600;
    std::string error;
    std::string recording;
    const char* keptRecording = std::getenv("SORVANE_BENCH_RECORDING");
    if (keptRecording && std::filesystem::exists(keptRecording))
        recording = keptRecording;
    else
        recording = MakeLogFile(folder, "38000.500000 ABC Mon 1 Jan 2004  12_00 PM.rm", spec, error);
    if (keptRecording && recording != keptRecording && !recording.empty())
        std::filesystem::copy_file(recording, keptRecording);
    if (recording.empty()) {
        std::fprintf(stderr, "no recording: %s\n", error.c_str());
        return 1;
    }
    const std::string ourCopy = folder.file("ours.wav");
    const std::string peerCopy = folder.file("ffmpeg.wav");

    if (const char* paced = std::getenv("SORVANE_PLAY_PACED_SECONDS"))
        return PlayPaced(recording, std::max(1, std::atoi(paced)));

    PlayerRig rig(rma::RMAOutput::NullUnclocked);
    TKVRRealAudioG2Play& player = *rig.player;
    if (!player.InitEngine())
        return 1;
    // The program's own event loop runs the engine's reports as they come (no polling pauses).
    QEventLoop events;
    player.OnStop = [&] {
        events.quit();
        return rma::PNR_OK;
    };

    auto settle = [&] { Settle(recording); };
    sidebyside::Side peer{"ffmpeg -i file.rm file.wav", settle,
                          [&] {
                              const std::string command = "ffmpeg -nostdin -v error -y -i '" + recording + "' -c:a pcm_s16le '"
                                                          + peerCopy + "'";
                              if (std::system(command.c_str()) != 0)
                                  std::fprintf(stderr, "ffmpeg failed\n");
                          },
                          [&] { return CheckHour(peerCopy); }, [&] { std::filesystem::remove(peerCopy); }};
    sidebyside::Side ours{"the player's copy into a PCM WAV file", settle,
                          [&] {
                              if (!player.OpenFile(recording)) {
                                  std::fprintf(stderr, "open: %s\n", player.ErrorText().c_str());
                                  return;
                              }
                              player.WaveCopyFileName = ourCopy;
                              player.PrepareWaveCopy();
                              player.StartWaveCopy();
                              QTimer::singleShot(0, [&] { player.Play(); });
                              events.exec();
                              player.StopWaveCopy(); // finishes the file
                          },
                          [&] { return CheckHour(ourCopy); }, [&] { std::filesystem::remove(ourCopy); }};

    if (const char* only = std::getenv("SORVANE_BENCH_ONLY")) {
        const char* runs = std::getenv("SORVANE_BENCH_RUNS");
        sidebyside::RunAlone(std::string(only) == "ffmpeg" ? peer : ours, runs ? std::atoi(runs) : 3);
        return 0;
    }
    // One untimed run of each first: the engine, ffmpeg and the libraries loaded, the disk warm.
    for (sidebyside::Side* side : {&peer, &ours}) {
        settle();
        side->run();
        if (const std::string wrong = side->check(); !wrong.empty())
            sidebyside::Fail(side->name, "wrong output: " + wrong);
        side->cleanUp();
    }
    const auto result = sidebyside::Compare(peer, ours, sidebyside::Rounds(5));
    std::printf("CPUs %s\n", cpus.c_str());
    sidebyside::Print("Copying one hour of a 32 kHz mono Log recording into a PCM WAV file", peer, ours, result,
                      "ffmpeg time / our time; at least 1.0 wanted, and the same for CPU");
    return 0;
}
