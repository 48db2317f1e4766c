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
// encoding of the hour is not profiled with the copy), and SORVANE_COPY_ONLY_OURS=N runs only our
// side N times and prints each run's wall and CPU time and the process's context switches.
#include "bench/SideBySide.h"
#include "playback/tests/support/PlayerTestKit.h"

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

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

    if (const char* only = std::getenv("SORVANE_COPY_ONLY_OURS")) {
        for (int run = 0, runs = std::max(1, std::atoi(only)); run < runs; ++run) {
            settle();
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const double cpuStart = sidebyside::CpuSecondsSoFar();
            const auto start = std::chrono::steady_clock::now();
            ours.run();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double cpu = sidebyside::CpuSecondsSoFar() - cpuStart;
            getrusage(RUSAGE_SELF, &after);
            if (const std::string wrong = ours.check(); !wrong.empty())
                sidebyside::Fail(ours.name, "wrong output: " + wrong);
            ours.cleanUp();
            std::printf("ours: wall %.3f s, cpu %.3f s, voluntary switches %ld, involuntary %ld\n", wall, cpu,
                        after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw);
        }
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
