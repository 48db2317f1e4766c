// One hour of 44.1 kHz 16-bit stereo PCM written into a WAV file through the thread stream (3 s
// FIFO, drain thread, RIFF writer) against plain write() calls doing the same work: the same
// header, the bytes in the chunks the drain thread writes, and the same header updates (make the
// audio durable, then write the sizes, every few seconds of audio). The sides alternate, pinned to
// the same CPUs (SIDEBYSIDE_CPUS, else the first two allowed), after one untimed run of each; each
// file is checked (size, header sizes, buffers in order) and removed, and the file system is synced
// before the next run, so no run pays for another's write-back.
//
// Files go to SORVANE_BENCH_DIR (default: the temporary folder); run it once on ext4 and once on
// tmpfs. SIDEBYSIDE_ROUNDS sets the rounds (at least five). For a profiler, SORVANE_BENCH_ONLY=chain
// (or plain) runs only that side, SORVANE_BENCH_RUNS times (default 3), and prints each run's wall
// and CPU time and context switches.
#include "bench/SideBySide.h"
#include "streams/UDSMemory.h"
#include "streams/UDSStream.h"
#include "streams/UDSThreadStream.h"
#include "streams/UDSWaveStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBytesPerSecond = 176400;
constexpr std::uint64_t kHourBytes = 3600 * kBytesPerSecond; // 635,040,000
constexpr std::size_t kBufferBytes = 17640;                  // 100 ms capture buffers
constexpr std::uint64_t kBuffers = kHourBytes / kBufferBytes;
constexpr std::uint64_t kHeaderBytes = 46;

// A capture buffer whose first 8 bytes carry its number, so the check sees order and loss.
struct AudioBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBufferBytes);
    AudioBuffer()
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    void Number(std::uint64_t n) { std::memcpy(bytes.data(), &n, sizeof n); }
};

// Passes writes down and counts them: the drain thread's chunk size.
class CountingStream : public TDSStream {
public:
    explicit CountingStream(TDSStream& inner) : inner_(inner) {}
    std::string ClassName() const override { return "CountingStream"; }
    std::int64_t Write(const TDSArea& area) override
    {
        ++calls;
        bytes += area.Size;
        return inner_.Write(area);
    }
    std::uint64_t calls = 0, bytes = 0;

private:
    TDSStream& inner_;
};

std::uint32_t Le32At(int fd, off_t at)
{
    std::uint8_t b[4] = {};
    if (::pread(fd, b, 4, at) != 4)
        return 0;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

// Empty when path holds the hour as both sides write it.
std::string CheckFile(const fs::path& path)
{
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    if (error || size != kHeaderBytes + kHourBytes)
        return "size " + std::to_string(size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string wrong;
    if (Le32At(fd, 4) != kHeaderBytes + kHourBytes - 8 || Le32At(fd, 42) != kHourBytes)
        wrong = "header sizes";
    for (std::uint64_t n = 0; wrong.empty() && n < kBuffers; n += 997) {
        std::uint64_t number = ~0ull;
        if (::pread(fd, &number, 8, static_cast<off_t>(kHeaderBytes + n * kBufferBytes)) != 8 || number != n)
            wrong = "buffer " + std::to_string(n) + " out of place";
    }
    ::close(fd);
    return wrong;
}

// What follows a run: the file checked, removed, and the file system synced.
void Finished(const fs::path& path)
{
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fs::remove(path);
    if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

struct DrainWrites {
    std::uint64_t calls = 0, bytes = 0;
};

// The chain as the HiFi writer builds it, with a counter of the drain thread's writes (one call
// per write) between the thread stream and the file.
DrainWrites ChainRun(const fs::path& path, const TDSWaveStreamFormat& format, std::uint64_t fifoBytes)
{
    auto file = TDSMMIOWaveStream::CreateFile(path.string(), format);
    if (!file)
        Fail("cannot create the chain's file");
    auto counting = std::make_unique<CountingStream>(*file);
    CountingStream& counter = *counting;
    std::vector<std::unique_ptr<TDSStream>> layers;
    layers.push_back(std::move(file));
    layers.push_back(std::move(counting));
    auto thread = TDSThreadStream::CreateWriter(counter, fifoBytes);
    TDSThreadStream& top = *thread;
    layers.push_back(std::move(thread));
    TDSCombinedStream chain(std::move(layers));
    AudioBuffer buffer;
    const TDSArea area = MemoryArea(buffer.bytes.data(), kBufferBytes);
    for (std::uint64_t n = 0; n < kBuffers; ++n) {
        buffer.Number(n);
        if (chain.Write(area) != static_cast<std::int64_t>(kBufferBytes))
            Fail("the chain took fewer bytes");
    }
    // Finishing frees the layers from the top: the thread stream drains, then the counter goes.
    if (!top.Finish().ok())
        Fail("finishing the thread stream failed");
    const DrainWrites writes{counter.calls, counter.bytes};
    if (!chain.Finish().ok())
        Fail("finishing the chain failed");
    return writes;
}

// The same work with plain calls: header, the audio in chunks of chunkBytes, the header updates
// of the WAV writer, the final sizes.
void PlainRun(const fs::path& path, std::size_t chunkBytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create the plain file");
    std::uint8_t header[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18};
    const std::uint8_t format[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    std::memcpy(header + 20, format, sizeof format);
    std::memcpy(header + 38, "data", 4);
    if (!WriteAll(fd, header, sizeof header))
        Fail("write failed");
    auto patchSizes = [&](std::uint64_t audio) {
        const std::uint32_t riff = static_cast<std::uint32_t>(kHeaderBytes + audio - 8);
        const std::uint32_t data = static_cast<std::uint32_t>(audio);
        if (::pwrite(fd, &riff, 4, 4) != 4 || ::pwrite(fd, &data, 4, 42) != 4)
            Fail("pwrite failed");
    };
    // The audio as the capture hands it, gathered into the drain's chunks.
    AudioBuffer buffer;
    std::vector<std::uint8_t> chunk(chunkBytes);
    std::size_t fill = 0;
    std::uint64_t written = 0;
    const std::uint64_t updateEvery = kBytesPerSecond * TDSMMIOWaveStream::kHeaderUpdateMs / 1000;
    std::uint64_t nextUpdate = updateEvery;
    auto flush = [&] {
        if (!WriteAll(fd, chunk.data(), fill))
            Fail("write failed");
        written += fill;
        fill = 0;
        if (written >= nextUpdate) {
            nextUpdate = written + updateEvery;
            ::fdatasync(fd);
            patchSizes(written - written % 4);
        }
    };
    for (std::uint64_t n = 0; n < kBuffers; ++n) {
        buffer.Number(n);
        for (std::size_t at = 0; at < kBufferBytes;) {
            const std::size_t take = std::min(kBufferBytes - at, chunkBytes - fill);
            std::memcpy(chunk.data() + fill, buffer.bytes.data() + at, take);
            fill += take;
            at += take;
            if (fill == chunkBytes)
                flush();
        }
    }
    flush();
    patchSizes(written);
    ::close(fd);
}

} // namespace

int main()
{
    const std::string cpus = sidebyside::PinCpus();
    const char* dirText = std::getenv("SORVANE_BENCH_DIR");
    const fs::path dir = dirText ? fs::path(dirText) : fs::temp_directory_path();
    const fs::path chainFile = dir / "sorvane-bench-chain.wav";
    const fs::path plainFile = dir / "sorvane-bench-plain.wav";
    fs::remove(chainFile);
    fs::remove(plainFile);
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    const std::uint64_t fifoBytes = pcm->BytesForMilliseconds(3000);

    // A first chain run, not timed, tells the drain thread's chunk size.
    const DrainWrites first = ChainRun(chainFile, *format, fifoBytes);
    Finished(chainFile);
    const std::uint64_t calls = first.calls;
    const std::size_t chunkBytes = calls > 0 ? static_cast<std::size_t>(first.bytes / calls) : kBufferBytes;
    // And one of the plain side, so both start warm.
    PlainRun(plainFile, chunkBytes);
    if (const std::string wrong = CheckFile(plainFile); !wrong.empty())
        sidebyside::Fail("plain write()", "wrong output: " + wrong);
    Finished(plainFile);

    sidebyside::Side plain{"plain write() in " + std::to_string(chunkBytes) + "-byte calls",
                           nullptr, [&] { PlainRun(plainFile, chunkBytes); }, [&] { return CheckFile(plainFile); },
                           [&] { Finished(plainFile); }};
    sidebyside::Side chain{"thread stream into the WAV writer", nullptr,
                           [&] { ChainRun(chainFile, *format, fifoBytes); },
                           [&] { return CheckFile(chainFile); }, [&] { Finished(chainFile); }};
    if (const char* only = std::getenv("SORVANE_BENCH_ONLY")) {
        const char* runs = std::getenv("SORVANE_BENCH_RUNS");
        sidebyside::RunAlone(std::string(only) == "plain" ? plain : chain, runs ? std::atoi(runs) : 3);
        return 0;
    }
    const auto result = sidebyside::Compare(plain, chain, sidebyside::Rounds());
    std::printf("One hour of 44.1 kHz stereo into %s on CPUs %s (drain thread: %llu writes, %llu bytes each on "
                "average)\n",
                dir.c_str(), cpus.c_str(), static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(chunkBytes));
    sidebyside::Print("Thread stream against plain write()", plain, chain, result,
                      "plain time / thread stream time; at least 0.952 wanted (1.05x), CPU at least 0.833 (1.2x)");
    return 0;
}
