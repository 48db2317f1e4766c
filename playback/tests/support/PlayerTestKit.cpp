#include "PlayerTestKit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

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
                                "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 '"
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
    }
    ::pclose(pipe);
    return p;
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
