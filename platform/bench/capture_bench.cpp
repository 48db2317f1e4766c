// Capture hand-over through the PortAudio stream on the unpaced ALSA test device: how many buffers per
// second the callback-to-consumer path delivers (the device runs as fast as it is read, so this is the
// ceiling of the hand-over itself), and how many are dropped when the consumer only copies them out.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "../tests/support/TestAudioDevices.h"

namespace {

using namespace sorvane::platform;

void BM_CaptureHandOver(benchmark::State& state) {
    static const std::string setup = testing::useTestAudioDevices();
    if (!setup.empty()) {
        state.SkipWithError(setup.c_str());
        return;
    }
    auto devices = std::make_shared<PortAudioInputDevices>();
    AudioCaptureFormat format;
    format.device = devices->findByName(testing::kFileCaptureDevice);
    format.sampleRate = 44100;
    format.channels = 2;
    format.bufferBytes = static_cast<std::size_t>(state.range(0));
    format.bufferCount = 21;
    PortAudioCapture capture(devices);
    if (format.device < 0 || !capture.open(format).ok() || !capture.start().ok()) {
        state.SkipWithError("cannot open the test capture device");
        return;
    }
    CapturedBuffer buffer;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        if (capture.waitBuffer(buffer, std::chrono::seconds(5)) != CaptureWait::Buffer) {
            state.SkipWithError("capture stopped delivering");
            break;
        }
        bytes += static_cast<std::int64_t>(buffer.bytes.size());
        benchmark::DoNotOptimize(buffer.bytes.data());
    }
    state.SetBytesProcessed(bytes);
    state.counters["overruns"] = static_cast<double>(capture.overruns());
    // Seconds of 44.1 kHz stereo audio handed over per second of wall time.
    state.counters["audio_x_realtime"] =
        benchmark::Counter(static_cast<double>(bytes) / (44100.0 * 4), benchmark::Counter::kIsRate);
    capture.close();
}
// A tenth of a second (Log task) and a fifth of a second (HiFi task) per buffer.
BENCHMARK(BM_CaptureHandOver)->Arg(17640)->Arg(35280)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
