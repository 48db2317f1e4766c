// One hour of PCM through an encoding job of the built library and through ffmpeg (AC-3 in
// RealMedia, the same flavour), in one run. Reports both times and ours / ffmpeg; the library is
// to be no slower than 1.2 times ffmpeg.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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
  const auto t0 = std::chrono::steady_clock::now();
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
  if (d.stop() != HXR_OK) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double ffmpeg(const Case& c, const std::string& pcmPath, const std::string& out) {
  const std::string cmd = "ffmpeg -v error -y -f s16le -ar " + std::to_string(c.rate) + " -ac " +
                          std::to_string(c.channels) + " -i " + shellQuoted(pcmPath) + " -c:a ac3 -b:a " +
                          std::to_string(c.kbps) + "k " + shellQuoted(out);
  const auto t0 = std::chrono::steady_clock::now();
  int status = -1;
  run(cmd + " 2>&1", &status);
  if (status != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HourOfPcm(benchmark::State& state) {
  const Case c{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
               static_cast<std::uint32_t>(state.range(2))};
  if (!EncLibrary::get().handle) {
    state.SkipWithError(EncLibrary::get().error.c_str());
    return;
  }
  const std::string pcm = makePcm(c, 3600.0);
  const std::string ours = "/tmp/encsession-bench-ours.rm", theirs = "/tmp/encsession-bench-ffmpeg.rm";
  double oursSeconds = 0, ffmpegSeconds = 0;
  for (auto _ : state) {
    ffmpegSeconds = ffmpeg(c, pcm, theirs);
    oursSeconds = ourJob(c, pcm, ours);
    if (oursSeconds < 0 || ffmpegSeconds < 0) {
      state.SkipWithError("encoding failed");
      break;
    }
    state.SetIterationTime(oursSeconds);
  }
  state.counters["ours_s"] = oursSeconds;
  state.counters["ffmpeg_s"] = ffmpegSeconds;
  state.counters["ratio"] = ffmpegSeconds > 0 ? oursSeconds / ffmpegSeconds : 0;
  state.counters["within_1.2"] = ffmpegSeconds > 0 && oursSeconds <= 1.2 * ffmpegSeconds ? 1 : 0;
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  std::remove(pcm.c_str());
}

// The default flavour (32 kbit/s mono at 32 kHz) and a stereo music flavour.
BENCHMARK(BM_HourOfPcm)
    ->Args({32000, 1, 32})
    ->Args({44100, 2, 128})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
