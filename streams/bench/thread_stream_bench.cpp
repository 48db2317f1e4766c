// One hour of 44.1 kHz 16-bit stereo PCM written into a WAV file through the thread stream (3 s FIFO,
// drain thread, RIFF writer), against the same bytes written with plain write() calls. Prints the
// speed ratio at the end.
#include "streams/UDSMemory.h"
#include "streams/UDSStream.h"
#include "streams/UDSThreadStream.h"
#include "streams/UDSWaveStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBytesPerSecond = 176400;
constexpr std::uint64_t kHourBytes = 3600 * kBytesPerSecond; // 635,040,000
constexpr std::size_t kBufferBytes = 17640;                  // 100 ms capture buffers

std::vector<std::uint8_t> AudioBuffer()
{
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return buffer;
}

fs::path BenchFile(const char* name)
{
    const char* dir = std::getenv("SORVANE_BENCH_DIR");
    return fs::path(dir != nullptr ? dir : fs::temp_directory_path().string()) / name;
}

void PlainWrite(benchmark::State& state)
{
    const std::vector<std::uint8_t> buffer = AudioBuffer();
    const fs::path path = BenchFile("sorvane-bench-plain.wav");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            return;
        }
        std::uint8_t header[46] = {};
        if (::write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header))
            state.SkipWithError("write failed");
        for (std::uint64_t done = 0; done < kHourBytes; done += kBufferBytes)
            if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
                state.SkipWithError("write failed");
                break;
            }
        ::close(fd);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHourBytes));
}

void ThreadStreamIntoWav(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer = AudioBuffer();
    const fs::path path = BenchFile("sorvane-bench-chain.wav");
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    for (auto _ : state) {
        auto file = TDSMMIOWaveStream::CreateFile(path.string(), *format);
        if (!file) {
            state.SkipWithError("cannot create the file");
            return;
        }
        TDSStream& bottom = *file;
        std::vector<std::unique_ptr<TDSStream>> layers;
        layers.push_back(std::move(file));
        layers.push_back(TDSThreadStream::CreateWriter(bottom, pcm->BytesForMilliseconds(3000)));
        TDSCombinedStream chain(std::move(layers));
        const TDSArea area = MemoryArea(buffer.data(), buffer.size());
        for (std::uint64_t done = 0; done < kHourBytes; done += kBufferBytes)
            if (chain.Write(area) != static_cast<std::int64_t>(kBufferBytes)) {
                state.SkipWithError("write failed");
                break;
            }
        if (!chain.Finish().ok())
            state.SkipWithError("finishing failed");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHourBytes));
}

// Keeps the mean real time of each benchmark to print the ratio after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> seconds;
};

double Mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

} // namespace

BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ThreadStreamIntoWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = Mean(reporter.seconds["PlainWrite"]);
    const double chain = Mean(reporter.seconds["ThreadStreamIntoWav"]);
    if (plain > 0 && chain > 0)
        std::printf("thread stream speed / plain write() speed = %.3f (target at least 0.8)\n", plain / chain);
    benchmark::Shutdown();
    return 0;
}
