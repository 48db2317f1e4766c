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

// "codec rate channels duration" of a file's first audio stream, as ffprobe reads it.
std::string Probe(const std::string& path)
{
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1:nk=1 '"
                                + path + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            text += line;
        ::pclose(pipe);
    }
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// Empty when the copy holds the whole hour as 32 kHz mono 16-bit PCM.
std::string CheckHour(const std::string& path)
{
    const std::string probe = Probe(path);
    char codec[64] = {};
    int rate = 0, channels = 0;
    double seconds = 0;
    if (std::sscanf(probe.c_str(), "%63s %d %d %lf", codec, &rate, &channels, &seconds) != 4)
        return "ffprobe read: " + probe;
    if (std::string(codec) != "pcm_s16le" || rate != 32000 || channels != 1 || seconds < 3599.5 || seconds > 3600.5)
        return "ffprobe read: " + probe;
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
