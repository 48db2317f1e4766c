#include "PlayerTestKit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/statvfs.h>

#include "outside/encoder/tests/EncoderTestKit.h"
#include "recorders/KVRRealAudioFileHdr.h"

extern char** environ;

namespace sorvane::playtest {

void EnsureCoreApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "playback_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

std::string ProgramDir()
{
    const char* dir = std::getenv("SORVANE_PROGRAM_DIR");
    if (dir && *dir)
        return dir;
    return PLAYBACK_TEST_PROGRAM_DIR;
}

std::string EngineFolder() { return ProgramDir() + "/Common/"; }

TempFolder::TempFolder()
{
    char pattern[] = "/tmp/sorvane-play-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "";
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

void CollectingWindow::postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam)
{
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wParam, lParam, std::this_thread::get_id() == main_});
}

std::vector<CollectingWindow::Message> CollectingWindow::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

void CollectingWindow::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

TKVRPlayerServices MakeServices(PlayerRig& rig)
{
    TKVRPlayerServices s;
    s.loop = &rig.loop;
    s.registry = &rig.registry;
    s.outputDevices = &rig.devices;
    s.notices = &rig.notices;
    s.terminateApplication = [&rig] { ++rig.terminateRequests; };
    s.output = rma::RMAOutput::NullClocked;
    return s;
}

namespace {
platform::Registry MakeRegistry(const TempFolder& folder)
{
    platform::Registry r(folder.path());
    r.writeValue(TKVRRealAudioG2Play::kRegistryRoot, TKVRRealAudioG2Play::kEngineKey, "", EngineFolder());
    return r;
}
} // namespace

PlayerRig::PlayerRig(rma::RMAOutput output, std::string deviceName) : registry(MakeRegistry(registryFolder))
{
    TKVRPlayerServices s = MakeServices(*this);
    s.output = output;
    s.outputDeviceName = std::move(deviceName);
    player = std::make_unique<TKVRRealAudioG2Play>(std::move(s));
    player->SetLevelDestHandle(&window);
}

PlayerRig::~PlayerRig() { player.reset(); }

bool PlayerRig::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        loop.processMessages();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PlayerRig::PumpFor(std::chrono::milliseconds time)
{
    PumpUntil([] { return false; }, time);
}

std::string MakeWithFfmpeg(const TempFolder& folder, const std::string& name, const std::string& input,
                           const std::string& outputArgs)
{
    const std::string out = folder.file(name);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", input};
    std::istringstream words(outputArgs);
    for (std::string w; words >> w;)
        args.push_back(w);
    args.push_back(out);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return out;
}

ProbedAudio ProbeAudio(const std::string& path)
{
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels,bits_per_sample,bit_rate:format=duration "
                                "-of default=nw=1 '"
                                + path + "' 2>/dev/null";
    ProbedAudio p;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return p;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = text.substr(0, eq);
        const std::string value = text.substr(eq + 1);
        if (key == "codec_name")
            p.codec = value;
        else if (key == "sample_rate")
            p.rate = std::atoi(value.c_str());
        else if (key == "channels")
            p.channels = std::atoi(value.c_str());
        else if (key == "duration" && value != "N/A")
            p.duration = std::atof(value.c_str());
        else if (key == "bits_per_sample")
            p.bitsPerSample = std::atoi(value.c_str());
        else if (key == "bit_rate" && value != "N/A")
            p.bitRate = std::atol(value.c_str());
    }
    ::pclose(pipe);
    return p;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void FillDiskLeaving(const std::string& folder, std::uint64_t leave)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return;
    const std::uint64_t freeBytes = std::uint64_t(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    for (std::uint64_t n = 0; n + block.size() + leave <= freeBytes; n += block.size())
        filler << block;
}

void WriteClickWav(const std::string& path, std::uint32_t rate, double seconds, const std::vector<double>& clicks)
{
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> samples(frames, 0);
    for (double at : clicks)
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(at * rate) + i;
            if (n < frames)
                samples[n] = i == 1 ? -32000 : 32000;
        }
    const std::uint32_t dataBytes = frames * 2;
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    std::string header = "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16);
    header += std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate * 2) + std::string("\x02\x00\x10\x00", 4);
    header += "data" + le32(dataBytes);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(header.data(), 1, header.size(), file);
    std::fwrite(samples.data(), 2, samples.size(), file);
    std::fclose(file);
}

std::vector<double> ClickTimes(const std::string& path, double* seconds)
{
    const ProbedAudio probed = ProbeAudio(path);
    std::vector<double> times;
    if (probed.rate <= 0)
        return times;
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -ac 1 -f s16le -c:a pcm_s16le - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return times;
    const long quiet = probed.rate / 20;
    long n = 0;
    long sinceLoud = quiet;
    std::int16_t block[4096];
    for (std::size_t got; (got = std::fread(block, 2, 4096, pipe)) > 0;)
        for (std::size_t i = 0; i < got; ++i, ++n) {
            if (std::abs(int(block[i])) > 16384) {
                if (sinceLoud >= quiet)
                    times.push_back(double(n) / probed.rate);
                sinceLoud = 0;
            } else {
                ++sinceLoud;
            }
        }
    ::pclose(pipe);
    if (seconds)
        *seconds = double(n) / probed.rate;
    return times;
}

std::string MakeLogFile(const TempFolder& folder, const std::string& name, const LogFileSpec& spec,
                        std::string& error)
{
    using namespace enctest;
    auto& lib = EncLibrary::get();
    if (!lib.createFactory) {
        error = "encoder library: " + lib.error;
        return {};
    }
    auto factory = makeFactory();
    JobDriver d(factory.get());
    if (HXR_FAILED(d.createObjects())) {
        error = "encoder objects";
        return {};
    }
    IHXTPropertyBag* m = d.metadata();
    m->SetString(prop::kTitle, spec.title.c_str());
    m->SetString(prop::kAuthor, spec.author.c_str());
    m->SetString(prop::kCopyright, spec.copyright.c_str());
    m->SetString("KVRFN", spec.storeName ? name.c_str() : "");
    m->SetString("KVRHA", std::string(64, '*').c_str());
    if (spec.fileDigest)
        m->SetString(kFileDigestProperty, std::string(64, '*').c_str());
    JobDriver::FileSetup file;
    file.fileName = folder.file(name);
    file.pinRate = spec.rate;
    std::string step;
    if (HXR_FAILED(d.buildJob(file, &step))) {
        error = "encoder job: " + step;
        return {};
    }
    if (HXR_FAILED(d.start())) {
        error = "encoder start: " + d.lastError();
        return {};
    }
    const auto pcm = tone(spec.rate, 2, spec.seconds);
    if (HXR_FAILED(d.encodeAll(pcm, spec.rate / 10 * 4)) || HXR_FAILED(d.stop())) {
        error = "encoding: " + d.lastError();
        return {};
    }
    if (spec.stamp) {
        TKVRRealAudioFileHdr header(file.fileName, TKVRRealAudioFileHdr::kOpenReadWriteExclusive);
        if (!WriteFileStamp(header, name)) {
            error = "stamp";
            return {};
        }
    }
    return file.fileName;
}

} // namespace sorvane::playtest
