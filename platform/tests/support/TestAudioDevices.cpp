#include "TestAudioDevices.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::platform::testing {

namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Without the variables ctest exports, the source tree is found from this file's own path
// (platform/tests/support/ below it) and the build tree from the test program's (tests/ below it).
std::string sourceDir() {
    const std::string fallback =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
    return envOr("SORVANE_SOURCE_DIR", fallback.c_str());
}

std::string binaryDir() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string fallback = ec ? std::string("/tmp") : self.parent_path().parent_path().string();
    return envOr("SORVANE_BINARY_DIR", fallback.c_str());
}

// Writes the counting signal as raw 16-bit little-endian stereo; several test processes may do this at
// once, so each writes its own temporary file and renames it into place.
bool writeSignal(const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::exists(target, ec) &&
        std::filesystem::file_size(target, ec) == static_cast<std::uintmax_t>(kSignalFrames * 4)) {
        return true;
    }
    const std::filesystem::path temporary = target.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        std::vector<char> block;
        block.reserve(4 * 4096);
        for (std::int64_t frame = 0; frame < kSignalFrames; ++frame) {
            for (std::int16_t sample : {signalLeft(frame), signalRight(frame)}) {
                const auto bits = static_cast<std::uint16_t>(sample);
                block.push_back(static_cast<char>(bits & 0xFF));
                block.push_back(static_cast<char>(bits >> 8));
            }
            if (block.size() >= 4 * 4096) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out) {
            return false;
        }
    }
    std::filesystem::rename(temporary, target, ec);
    return !ec;
}

} // namespace

std::string pulseServerDirectory() {
    return binaryDir() + "/pulse-test-server";
}

std::string useTestAudioDevices() {
    const std::filesystem::path config = sourceDir() + "/platform/tests/audio/asound.conf";
    if (!std::filesystem::exists(config)) {
        return "missing " + config.string();
    }
    const std::filesystem::path audioDir = binaryDir() + "/test-audio";
    std::error_code ec;
    std::filesystem::create_directories(audioDir, ec);
    if (!writeSignal(audioDir / "capture.raw")) {
        return "cannot write " + (audioDir / "capture.raw").string();
    }
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    ::setenv("SORVANE_TEST_AUDIO_DIR", audioDir.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + pulseServerDirectory() + "/native").c_str(), 1);
    // JACK is not part of the test set-up; keep its client from trying to start a server.
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return {};
}

bool runPulseServerScript(const std::string& command, const std::string& directory) {
    const std::string script = sourceDir() + "/scripts/pulse-test-server.sh";
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::execl(script.c_str(), script.c_str(), command.c_str(), directory.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool soundServerPlaysAStream() {
    FILE* pipe = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (pipe == nullptr) {
        return false;
    }
    char line[256];
    const bool listed = std::fgets(line, sizeof line, pipe) != nullptr;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
    }
    return ::pclose(pipe) == 0 && listed;
}

} // namespace sorvane::platform::testing

// ThreadSanitizer reads these when it starts a program that links this file. The sound libraries
// below PortAudio (ALSA and its PulseAudio plugin) are not built with ThreadSanitizer, so it cannot
// see their own locking and reports races among their internal threads. Only races with a frame in
// those libraries are suppressed; races between our capture callback and our consumer have none.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "race:libasound.so\n"
           "race:libasound_module_\n"
           "mutex:libpulsecommon\n"
           "deadlock:libpulsecommon\n";
}
