// One hour of 44.1 kHz stereo PCM read from a file and written through the wave stream factory's
// chain (thread buffer, conversions, WAV writer) into IMA ADPCM and into MP3 at 128 kbit/s,
// against the ffmpeg command line writing the same codec into WAV from the same PCM file. The two
// alternate, each run is checked with ffprobe, and the median and minimum times and their ratios
// are printed. Arguments: [seconds of audio, default 3600] [repetitions, default 5].
#include "streams/UDSMemory.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveStreamFactory.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kBufferBytes = 35280; // 200 ms, the HiFi recorder's buffers

struct Target {
    const char* name;
    std::uint16_t tag;
    std::uint32_t kbps; // 0: the codec's own rate
    const char* ffmpegCodec;
};

std::string Run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        out += chunk.data();
    ::pclose(pipe);
    return out;
}

// "codec_tag,duration" of the file's audio, for the check of each output.
std::string Probe(const fs::path& file)
{
    std::string s = Run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_tag,sample_rate,channels,duration "
                        "-of csv=p=0 '" + file.string() + "'");
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

bool CheckOutput(const fs::path& file, std::uint16_t tag, double seconds)
{
    const std::string probe = Probe(file);
    char expectTag[16];
    std::snprintf(expectTag, sizeof expectTag, "0x%04x", tag);
    const bool ok = probe.rfind(std::string(expectTag) + ",44100,2,", 0) == 0 &&
                    std::fabs(std::atof(probe.substr(probe.rfind(',') + 1).c_str()) - seconds) < 0.1;
    if (!ok)
        std::fprintf(stderr, "bad output %s: %s\n", file.c_str(), probe.c_str());
    return ok;
}

double Ours(const fs::path& pcm, const fs::path& out, const Target& t)
{
    const auto start = Clock::now();
    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(t.tag).SetSamplesPerSec(kRate).SetChannels(2);
    if (t.kbps != 0) {
        // A complete MP3 format of that bit rate from the codec's own list.
        auto pcmFormat = TDSWaveFormat::CreatePCM16(kRate, 2);
        auto suggested = HDSACMFormat::Suggest(*pcmFormat, *factory.Format);
        if (!suggested)
            return -1;
        acm::FormatRecord record = RecordOfFormat(*suggested);
        for (const acm::FormatDetails& d : acm::SystemCodecRegistry().ListFormats(record, acm::kEnumTag | acm::kEnumChannels | acm::kEnumSamplesPerSec))
            if (acm::WaveFormatFields::Of(d.format).avgBytesPerSec == t.kbps * 125)
                factory.Format = FormatOfRecord(d.format);
    }
    factory.Buffered = true;
    auto input = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(kRate, 2).get());
    std::string why;
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(out.string(), *input, &why);
    if (!chain) {
        std::fprintf(stderr, "no chain: %s\n", why.c_str());
        return -1;
    }
    const int fd = ::open(pcm.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (chain->Write(MemoryArea(buffer.data(), std::size_t(n))) != n)
            return -1;
    }
    ::close(fd);
    if (!chain->Finish().ok())
        return -1;
    chain.reset();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Ffmpeg(const fs::path& pcm, const fs::path& out, const Target& t)
{
    std::string command = "ffmpeg -v error -nostdin -y -f s16le -ar 44100 -ac 2 -i '" + pcm.string() + "' -c:a " +
                          t.ffmpegCodec;
    if (t.tag == 0x11)
        command += " -block_size 2048";
    if (t.kbps != 0)
        command += " -b:a " + std::to_string(t.kbps) + "k";
    command += " '" + out.string() + "'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* dirEnv = std::getenv("SORVANE_BENCH_DIR");
    const fs::path dir = fs::path(dirEnv != nullptr ? dirEnv : fs::temp_directory_path().string()) / "sorvane-chain-bench";
    fs::create_directories(dir);
    const fs::path pcm = dir / "input.raw";

    { // A 440 Hz tone in the left channel and 660 Hz in the right, with a little noise.
        const int fd = ::open(pcm.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<std::int16_t> second(kRate * 2);
        std::uint32_t noise = 1;
        const auto total = static_cast<std::uint64_t>(seconds * kRate);
        for (std::uint64_t done = 0; done < total;) {
            const std::uint64_t n = std::min<std::uint64_t>(kRate, total - done);
            for (std::uint64_t i = 0; i < n; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double t = double(done + i) / kRate;
                second[2 * i] = std::int16_t(9000 * std::sin(2 * M_PI * 440 * t) + (int(noise >> 24) - 128));
                second[2 * i + 1] = std::int16_t(9000 * std::sin(2 * M_PI * 660 * t) + (int(noise >> 16 & 255) - 128));
            }
            if (::write(fd, second.data(), n * 4) != ssize_t(n * 4))
                return 1;
            done += n;
        }
        ::close(fd);
    }

    const Target targets[] = {{"IMA ADPCM", 0x11, 0, "adpcm_ima_wav"}, {"MP3 128 kbit/s", 0x55, 128, "libmp3lame"}};
    int failures = 0;
    for (const Target& t : targets) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < repetitions; ++r) {
            // Alternate which one goes first, so neither always meets a warm or a cold cache.
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (r + k) % 2 == 0;
                const fs::path out = dir / (oursNow ? "ours.wav" : "ffmpeg.wav");
                const double s = oursNow ? Ours(pcm, out, t) : Ffmpeg(pcm, out, t);
                if (s < 0 || !CheckOutput(out, t.tag, seconds)) {
                    ++failures;
                    continue;
                }
                (oursNow ? ours : theirs).push_back(s);
            }
        }
        if (ours.empty() || theirs.empty())
            continue;
        const double oursMedian = Median(ours), theirsMedian = Median(theirs);
        const double oursMin = *std::min_element(ours.begin(), ours.end());
        const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
        std::printf("%-15s ours median %.2f s min %.2f s | ffmpeg median %.2f s min %.2f s | ratio median %.3f min %.3f\n",
                    t.name, oursMedian, oursMin, theirsMedian, theirsMin, oursMedian / theirsMedian, oursMin / theirsMin);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
