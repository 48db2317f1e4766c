/*
 * Turns the choice between the build tree's two sound servers into paths, skip reasons and
 * environment variables. testSoundServer() fills the struct once from the environment and the
 * files on disk; the const methods only read it, so a hook file that appears later goes unnoticed
 * by an existing value. The setters change the environment of the whole process, so they have to
 * run before the sound libraries read it.
 */
#include "TestSoundServer.h"

#include "TestTreePaths.h"

#include <alsa/asoundlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sorvane::platform::testing {

namespace {

// A missing or unreadable file gives the same empty string as an empty first line, so callers take
// empty as no reason recorded.
std::string firstLineOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string scriptOf(const TestSoundServer& server) {
    return sourceDir() + (server.pipewire ? "/scripts/pipewire-test-server.sh" : "/scripts/pulse-test-server.sh");
}

} // namespace

TestSoundServer testSoundServer() {
    TestSoundServer server;
    const char* chosen = std::getenv(kSoundServerVariable);
    // Only the exact text "pipewire" selects PipeWire; unset, empty or any other spelling falls to
    // PulseAudio.
    server.pipewire = chosen != nullptr && std::string(chosen) == "pipewire";
    if (server.pipewire) {
        server.directory = binaryDir() + "/pipewire-test-server";
        server.pulseSocket = server.directory + "/pulse/native";
        const std::string hook = server.directory + "/alsa/hook.conf";
        if (std::filesystem::exists(hook)) {
            server.alsaHook = hook;
        }
    } else {
        server.directory = binaryDir() + "/pulse-test-server";
        server.pulseSocket = server.directory + "/native";
    }
    return server;
}

std::string TestSoundServer::skipReason() const {
    if (pipewire) {
        // The recorded reason is tried before the socket check because it tells more than an
        // absent socket does.
        if (const std::string why = firstLineOf(directory + "/unavailable"); !why.empty()) {
            return "the PipeWire test server cannot run here: " + why;
        }
    }
    if (!std::filesystem::exists(pulseSocket)) {
        return std::string("the ") + name() + " test server does not run (ctest starts it for the label " +
               (pipewire ? "pipewire" : "pulse") + ")";
    }
    return {};
}

std::string TestSoundServer::alsaDefaultSkipReason() const {
    if (!pipewire || !alsaHook.empty()) {
        return {};
    }
    const std::string why = firstLineOf(directory + "/alsa/unavailable");
    return "PipeWire's ALSA plugin is not at hand" + (why.empty() ? std::string() : ": " + why);
}

void TestSoundServer::useForClients() const {
    ::setenv("PULSE_SERVER", ("unix:" + pulseSocket).c_str(), 1);
    if (pipewire) {
        ::setenv("PIPEWIRE_RUNTIME_DIR", (directory + "/runtime").c_str(), 1);
    }
}

std::string TestSoundServer::alsaConfigPath(const std::string& configFile) const {
    // ALSA reads the colon-separated files in order, so the hook has to come second for its
    // "default" to override the first file's.
    return alsaHook.empty() ? configFile : configFile + ":" + alsaHook;
}

void TestSoundServer::useMachineAlsaConfiguration() const {
    // With the variable unset alsa-lib loads its own alsa.conf; setting it replaces that default,
    // so the path below must name alsa.conf itself ahead of the hook.
    if (alsaHook.empty()) {
        ::unsetenv("ALSA_CONFIG_PATH");
        return;
    }
    ::setenv("ALSA_CONFIG_PATH", alsaConfigPath(std::string(snd_config_topdir()) + "/alsa.conf").c_str(), 1);
}

bool runSoundServerScript(const TestSoundServer& server, const std::string& command) {
    const std::string script = scriptOf(server);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    // The child leaves only through exec or _exit; returning from here would run the rest of the
    // test program twice. The 127 makes a failed exec count as failure in the parent.
    if (child == 0) {
        ::execl(script.c_str(), script.c_str(), command.c_str(), server.directory.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace sorvane::platform::testing
