// One hour of PCM through an encoding job of the built library and through ffmpeg (AC-3 in
// RealMedia, the same flavour, both reading the same PCM file), the two alternating. Both sides run
// as a process of their own, so each run counts its side's start-up alike: ffmpeg's, and for ours
// this program started again with --job, which loads the library, encodes and ends. Every output
// is checked with ffprobe (codec, rate, channels, and packets enough for every sample), and the
// median and minimum of each side's wall and CPU time are reported; the library is to be no slower
// than 1.2 times ffmpeg (ffmpeg time / ours at least 0.83). SIDEBYSIDE_ROUNDS sets the rounds (at
// least five).
#include "bench/SideBySide.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "outside/encoder/tests/EncoderTestKit.h"

using namespace enctest;

namespace {

struct Case {
  std::uint32_t rate, channels, kbps;
};

// A file of seconds of PCM: two tones and a little noise, so the encoder has real work.
std::string makePcm(const Case& c, double seconds) {
  const std::string path = "/tmp/encsession-bench-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".pcm";
  const std::uint64_t frames = static_cast<std::uint64_t>(c.rate * seconds);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<std::int16_t> block(static_cast<std::size_t>(c.rate) * c.channels);
  std::uint32_t noise = 12345;
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t n = std::min<std::uint64_t>(c.rate, frames - done);
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = double(done + i) / c.rate;
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 8000 * std::sin(2 * M_PI * (220 + 110 * ch) * t) + 3000 * std::sin(2 * M_PI * 3150 * t) +
                         double(static_cast<std::int32_t>(noise) >> 20);
        block[i * c.channels + ch] = static_cast<std::int16_t>(v);
      }
    }
    std::fwrite(block.data(), 2, n * c.channels, f);
    done += n;
  }
  std::fclose(f);
  return path;
}

double ourJob(const Case& c, const std::string& pcmPath, const std::string& out) {
  auto factory = makeFactory();
  JobDriver d(factory.get());
  if (d.createObjects() != HXR_OK) return -1;
  std::uint32_t flavour = 0;
  bool found = false;
  {
    HXPtr<IHXTCodecInfoManager> m;
    factory->CreateInstance(IID_IHXTCodecInfoManager, m.putVoid());
    auto q = create<IHXTPropertyBag>(factory.get(), IID_IHXTPropertyBag);
    q->SetString(prop::kPluginType, value::kAudioStream);
    HXPtr<IHXTCodecInfoEnum> e;
    m->GetCodecInfoEnum(q.get(), e.put());
    std::uint32_t n = 0;
    e->GetCount(&n);
    for (std::uint32_t i = 0; i < n && !found; ++i) {
      HXPtr<IHXTPropertyBag> b, info;
      e->GetPropertyBagAt(i, b.put());
      b->GetPropertyBag(prop::kCodecSpecificInfo, info.put());
      std::uint32_t rate = 0, cf = 0, br = 0;
      info->GetUINT32(prop::kAudioSampleRate, &rate);
      info->GetUINT32(prop::kAudioChannelFormat, &cf);
      info->GetUINT32(prop::kAvgBitrate, &br);
      if (rate == c.rate && br == c.kbps * 1000 && cf == (c.channels == 1 ? kChannelFormatMono : kChannelFormatStereo)) {
        info->GetUINT32(prop::kCodecFlavor, &flavour);
        found = true;
      }
    }
  }
  if (!found) return -1;
  d.metadata()->SetString(prop::kTitle, "Benchmark");
  JobDriver::FileSetup setup;
  setup.fileName = out;
  setup.flavour = flavour;
  setup.pinRate = c.rate;
  setup.channelFormat = c.channels == 1 ? kChannelFormatMono : kChannelFormatStereo;
  if (d.buildJob(setup) != HXR_OK || d.start() != HXR_OK) return -1;
  // Capture-sized buffers: 0.1 s each, read from the same file ffmpeg reads.
  std::vector<std::uint8_t> buffer(c.rate / 10 * c.channels * 2);
  const int fd = ::open(pcmPath.c_str(), O_RDONLY);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (d.encode(buffer.data(), static_cast<std::uint32_t>(n)) != HXR_OK) return -1;
  }
  ::close(fd);
  return d.stop() == HXR_OK ? 0 : -1;
}

extern "C" char** environ;

// Our side as a process of its own: this program with --job, which loads the library and encodes.
double ourProcess(const Case& c, const std::string& pcmPath, const std::string& out) {
  std::vector<std::string> args{"/proc/self/exe", "--job", std::to_string(c.rate), std::to_string(c.channels),
                                std::to_string(c.kbps), pcmPath, out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

double ffmpeg(const Case& c, const std::string& pcmPath, const std::string& out) {
  const std::string cmd = "ffmpeg -v error -y -f s16le -ar " + std::to_string(c.rate) + " -ac " +
                          std::to_string(c.channels) + " -i " + shellQuoted(pcmPath) + " -c:a ac3 -b:a " +
                          std::to_string(c.kbps) + "k " + shellQuoted(out);
  int status = -1;
  run(cmd + " 2>&1", &status);
  return status == 0 ? 0 : -1;
}

// Empty when path is an hour of AC-3 of the case: ffprobe counts enough 1536-sample packets.
std::string checkOutput(const Case& c, const std::string& path) {
  const Probe p = ffprobe(path);
  const std::string nb = run("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets "
                             "-of csv=p=0 " + shellQuoted(path) + " 2>&1");
  const double packets = std::atof(nb.c_str());
  if (p["codec_name"] != "ac3" || p["sample_rate"] != std::to_string(c.rate) ||
      p["channels"] != std::to_string(c.channels))
    return "ffprobe sees " + p["codec_name"] + " " + p["sample_rate"] + " Hz " + p["channels"] + " channels";
  if (packets * 1536 < 3600.0 * c.rate) return "only " + nb + " packets";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--job") {
    const Case c{static_cast<std::uint32_t>(std::atoi(argv[2])), static_cast<std::uint32_t>(std::atoi(argv[3])),
                 static_cast<std::uint32_t>(std::atoi(argv[4]))};
    if (!EncLibrary::get().handle) {
      std::fprintf(stderr, "%s\n", EncLibrary::get().error.c_str());
      return 1;
    }
    return ourJob(c, argv[5], argv[6]) == 0 ? 0 : 1;
  }
  if (!EncLibrary::get().handle) {
    std::fprintf(stderr, "%s\n", EncLibrary::get().error.c_str());
    return 1;
  }
  // The default flavour (32 kbit/s mono at 32 kHz) and a stereo music flavour.
  for (const Case c : {Case{32000, 1, 32}, Case{44100, 2, 128}}) {
    const std::string pcm = makePcm(c, 3600.0);
    const std::string ours = "/tmp/encsession-bench-ours.rm", theirs = "/tmp/encsession-bench-ffmpeg.rm";
    bool failed = false;
    // Both outputs are new files each run (the library creates its files new only).
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    sidebyside::Side peer{"ffmpeg -c:a ac3 into .rm", nullptr, [&] { failed |= ffmpeg(c, pcm, theirs) < 0; },
                          [&] { return failed ? std::string("ffmpeg failed") : checkOutput(c, theirs); },
                          [&] { std::remove(theirs.c_str()); }};
    sidebyside::Side lib{"encoding job of the library", nullptr, [&] { failed |= ourProcess(c, pcm, ours) < 0; },
                         [&] { return failed ? std::string("the job failed") : checkOutput(c, ours); },
                         [&] { std::remove(ours.c_str()); }};
    const auto result = sidebyside::Compare(peer, lib, sidebyside::Rounds());
    const std::string title = "One hour at " + std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                              (c.channels == 1 ? " channel, " : " channels, ") + std::to_string(c.kbps) + " kbit/s";
    sidebyside::Print(title.c_str(), peer, lib, result, "ffmpeg time / ours; at least 0.83 wanted");
    std::remove(pcm.c_str());
  }
  return 0;
}
