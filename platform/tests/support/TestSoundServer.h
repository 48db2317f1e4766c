#pragma once
#include <string>

namespace sorvane::platform::testing {

// The environment variable that names the sound server a test program runs against: "pipewire" in
// the second ctest registration of the tests that ask for one ("// ctest-pipewire: FILTER"), else
// PulseAudio.
inline constexpr const char* kSoundServerVariable = "SORVANE_SOUND_SERVER";

// One of the build tree's two test sound servers, each started by a ctest fixture: PulseAudio
// (scripts/pulse-test-server.sh, fixture "pulse") or PipeWire with its PulseAudio service and
// WirePlumber (scripts/pipewire-test-server.sh, fixture "pipewire"). Both have the null sink
// "sorvane_null", whose monitor is the default source, and speak the PulseAudio protocol.
struct TestSoundServer {
    bool pipewire = false;
    std::string directory;   // the script's folder for the server
    std::string pulseSocket; // its PulseAudio protocol socket
    // PipeWire: the ALSA configuration file that adds PipeWire's PCMs and makes "default" PipeWire's,
    // to be put last in ALSA_CONFIG_PATH; empty when PipeWire's ALSA plugin is not at hand.
    std::string alsaHook;

    const char* name() const { return pipewire ? "PipeWire" : "PulseAudio"; }
    // Empty when the server answers on its socket; otherwise why a test that needs it must skip.
    std::string skipReason() const;
    // Empty when ALSA's "default" leads to this server: always for PulseAudio (its ALSA plugin's hook
    // claims "default" while the server runs), for PipeWire when its ALSA plugin is at hand.
    std::string alsaDefaultSkipReason() const;
    // Points this process's sound-server clients at it (PULSE_SERVER, PIPEWIRE_RUNTIME_DIR).
    void useForClients() const;
    // An ALSA_CONFIG_PATH: the given configuration file, then the PipeWire hook when there is one.
    std::string alsaConfigPath(const std::string& configFile) const;
    // Points ALSA at the machine's own configuration, as a desktop's programs see it: for PipeWire
    // followed by the hook (PipeWire's ALSA package installed), for PulseAudio unchanged.
    void useMachineAlsaConfiguration() const;
};

// The server this test program runs against (kSoundServerVariable), in the build tree of
// $SORVANE_BINARY_DIR (else the test program's).
TestSoundServer testSoundServer();

// Runs the server's script with a command ("restart-pulse") on the build tree's server; true on
// success.
bool runSoundServerScript(const TestSoundServer& server, const std::string& command);

} // namespace sorvane::platform::testing
