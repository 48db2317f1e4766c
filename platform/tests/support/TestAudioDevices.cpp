#include "TestAudioDevices.h"

#include "TestSoundServer.h"
#include "TestTreePaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::platform::testing {

namespace {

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
    const TestSoundServer server = testSoundServer();
    ::setenv("ALSA_CONFIG_PATH", server.alsaConfigPath(config.string()).c_str(), 1);
    ::setenv("SORVANE_TEST_AUDIO_DIR", audioDir.c_str(), 1);
    server.useForClients();
    // JACK is not part of the test set-up; keep its client from trying to start a server.
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return {};
}

bool runPulseServerScript(const std::string& command, const std::string& directory) {
    TestSoundServer server;
    server.directory = directory;
    return runSoundServerScript(server, command);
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
