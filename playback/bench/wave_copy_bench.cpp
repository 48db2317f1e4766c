// Copying one hour of a Log recording into a PCM WAV file through the player's copy path (the real
// engine at full speed, unpaced output, the copy built by the wave stream factory) against
// `ffmpeg -i file.rm file.wav`, in one run: the two alternate, at least five rounds, and both files
// are checked with ffprobe (PCM, the recording's rate and channels, the whole hour). The median and
// the minimum of each side are reported.
#include "bench/SideBySide.h"
#include "playback/tests/support/PlayerTestKit.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>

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

} // namespace

int main()
{
    EnsureCoreApplication();
    TempFolder folder;
    LogFileSpec spec;
    spec.seconds = 3600;
    std::string error;
    const std::string recording = MakeLogFile(folder, "38000.500000 ABC Mon 1 Jan 2004  12_00 PM.rm", spec, error);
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

    sidebyside::Side peer{"ffmpeg -i file.rm file.wav", nullptr,
                          [&] {
                              const std::string command = "ffmpeg -nostdin -v error -y -i '" + recording + "' -c:a pcm_s16le '"
                                                          + peerCopy + "'";
                              if (std::system(command.c_str()) != 0)
                                  std::fprintf(stderr, "ffmpeg failed\n");
                          },
                          [&] { return CheckHour(peerCopy); }, [&] { std::filesystem::remove(peerCopy); }};
    sidebyside::Side ours{"the player's copy into a PCM WAV file", nullptr,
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

    const auto result = sidebyside::Compare(peer, ours, sidebyside::Rounds(5));
    sidebyside::Print("Copying one hour of a 32 kHz mono Log recording into a PCM WAV file", peer, ours, result,
                      "ffmpeg time / our time; at least 0.83 wanted (ours at most 1.2x)");
    return 0;
}
