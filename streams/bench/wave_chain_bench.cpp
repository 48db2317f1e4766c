// One hour of 44.1 kHz stereo PCM read from a file and written through the wave stream factory's
// chain (thread buffer, conversions, WAV writer) into IMA ADPCM and into MP3 at 128 kbit/s,
// against the ffmpeg command line writing the same codec into WAV from the same PCM file. The two
// alternate (the order swapped every round), every run writes a new file that is checked with
// ffprobe (codec tag, rate, channels, duration) and removed, and the wall and CPU time of both
// sides are reported, median and minimum, with their ratios. A failed run or a wrong file ends the
// program with status 1 before any ratio is printed.
// Arguments: [seconds of audio, default 3600] [rounds, default and least 5; SIDEBYSIDE_ROUNDS too].
#include "bench/ChildProcesses.h"
#include "bench/SideBySide.h"
#include "streams/UDSMemory.h"
#include "streams/UDSACMFormat.h"
#include "streams/UDSWaveStreamFactory.h"

#include <algorithm>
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

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kBufferBytes = 35280; // 200 ms, the HiFi recorder's buffers

struct Target {
    const char* name;
    std::uint16_t tag;
    std::uint32_t kbps; // 0: the codec's own rate
    const char* ffmpegCodec;
};

// "codec_tag,duration" of the file's audio, for the check of each output.
std::string Probe(const fs::path& file)
{
    std::string s = sidebyside::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_tag,sample_rate,channels,duration "
                        "-of csv=p=0 '" + file.string() + "'");
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Empty when the file holds the codec's audio, 44.1 kHz stereo, for the whole input.
std::string CheckOutput(const fs::path& file, std::uint16_t tag, double seconds)
{
    const std::string probe = Probe(file);
    char expectTag[16];
    std::snprintf(expectTag, sizeof expectTag, "0x%04x", tag);
    const bool ok = probe.rfind(std::string(expectTag) + ",44100,2,", 0) == 0 &&
                    std::fabs(std::atof(probe.substr(probe.rfind(',') + 1).c_str()) - seconds) < 0.1;
    return ok ? std::string() : "ffprobe sees " + probe;
}

// Throws when the chain cannot be made or a write fails.
void Ours(const fs::path& pcm, const fs::path& out, const Target& t)
{
    TDSWaveStreamFactory factory;
    factory.Format->SetFormatTag(t.tag).SetSamplesPerSec(kRate).SetChannels(2);
    if (t.kbps != 0) {
        // A complete MP3 format of that bit rate from the codec's own list.
        auto pcmFormat = TDSWaveFormat::CreatePCM16(kRate, 2);
        auto suggested = HDSACMFormat::Suggest(*pcmFormat, *factory.Format);
        if (!suggested)
            throw std::runtime_error("no MP3 format suggested");
        acm::FormatRecord record = RecordOfFormat(*suggested);
        for (const acm::FormatDetails& d : acm::SystemCodecRegistry().ListFormats(record, acm::kEnumTag | acm::kEnumChannels | acm::kEnumSamplesPerSec))
            if (acm::WaveFormatFields::Of(d.format).avgBytesPerSec == t.kbps * 125)
                factory.Format = FormatOfRecord(d.format);
    }
    factory.Buffered = true;
    auto input = TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat::CreatePCM16(kRate, 2).get());
    std::string why;
    std::unique_ptr<TDSStream> chain = factory.CreateWriteStream(out.string(), *input, &why);
    if (!chain)
        throw std::runtime_error("no chain: " + why);
    const int fd = ::open(pcm.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (chain->Write(MemoryArea(buffer.data(), std::size_t(n))) != n)
            throw std::runtime_error("a write failed");
    }
    ::close(fd);
    if (!chain->Finish().ok())
        throw std::runtime_error("the file did not finish");
    chain.reset();
}

// Throws when ffmpeg fails.
void Ffmpeg(const fs::path& pcm, const fs::path& out, const Target& t)
{
    std::string command = "ffmpeg -v error -nostdin -y -f s16le -ar 44100 -ac 2 -i '" + pcm.string() + "' -c:a " +
                          t.ffmpegCodec;
    if (t.tag == 0x11)
        command += " -block_size 2048";
    if (t.kbps != 0)
        command += " -b:a " + std::to_string(t.kbps) + "k";
    command += " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + command);
}

// The benchmark's folder, removed at the end, also when a failed run ends the program.
struct ScratchFolder {
    fs::path path;
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const char* dirEnv = std::getenv("SORVANE_BENCH_DIR");
    static ScratchFolder scratch{fs::path(dirEnv != nullptr ? dirEnv : fs::temp_directory_path().string()) /
                                 ("sorvane-chain-bench-" + std::to_string(::getpid()))};
    const fs::path dir = scratch.path;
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
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : sidebyside::Rounds(5);
    struct Row {
        sidebyside::Side peer, ours;
        sidebyside::Result result;
    };
    std::vector<Row> rows;
    for (const Target& t : targets) {
        // Every run writes a file of its own, checked and removed after it.
        const fs::path theirs = dir / "ffmpeg.wav", ours = dir / "ours.wav";
        auto remove = [](const fs::path& file) { return [file] { fs::remove(file); }; };
        sidebyside::Side peer{std::string("ffmpeg -c:a ") + t.ffmpegCodec, remove(theirs), [&, t, theirs] { Ffmpeg(pcm, theirs, t); },
                              [&, t, theirs] { return CheckOutput(theirs, t.tag, seconds); }, remove(theirs), {}};
        sidebyside::Side chain{"wave stream factory chain", remove(ours), [&, t, ours] { Ours(pcm, ours, t); },
                               [&, t, ours] { return CheckOutput(ours, t.tag, seconds); }, remove(ours), {}};
        rows.push_back({peer, chain, sidebyside::Compare(peer, chain, rounds)});
    }
    // Printed only once every run of every row has been checked.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        char title[96];
        std::snprintf(title, sizeof title, "%s, %.0f s of 44.1 kHz stereo PCM into WAV", targets[i].name, seconds);
        sidebyside::Print(title, rows[i].peer, rows[i].ours, rows[i].result, "ffmpeg time / ours");
    }
    return 0;
}
