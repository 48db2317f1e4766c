// What a PortAudio session leaves on standard error: nothing from the libraries below it (alsa-lib's
// lines for PCMs the enumeration cannot open or the start-up wait cannot find, the JACK client's lines
// without a JACK server, PortAudio's "Expression ... failed" lines for a refused format and a failed
// open), unless the audio debug setting asks for them. Each case runs in a child process of its own,
// with its standard error in a file, since the quieting holds for the whole process once made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <portaudio.h>

#include "platform/audio/PortAudioCapture.h"
#include "platform/audio/PortAudioInputDevices.h"
#include "platform/audio/QuietAudioLibraries.h"
#include "platform/audio/SoundServerStartWait.h"
#include "support/TempDir.h"
#include "support/TestAudioDevices.h"

namespace sorvane::platform {
namespace {

// In the child: a session with the enumeration (the PulseAudio PCMs find no server), a channel count
// the test device refuses, and an open that fails in ALSA (the device's file is gone). Exit status 0
// when each step went as expected.
int exerciseAudioLibraries() {
    if (!testing::useTestAudioDevices().empty()) {
        return 10;
    }
    ::setenv("PULSE_SERVER", "unix:/nonexistent/sorvane-no-server", 1);
    ::unsetenv("JACK_NO_START_SERVER");
    // The start-up wait reads ALSA's configuration first, before any session: for a card that is not
    // there, reading it is what prints.
    const SoundServerStartWait::Hooks wait = SoundServerStartWait::forThisMachine({});
    if (wait.leadsToServer("default:CARD=7") || wait.opens("default:CARD=7")) {
        return 14;
    }
    auto devices = std::make_shared<PortAudioInputDevices>();
    const int device = devices->findByName(testing::kFileCaptureDevice);
    if (!devices->available() || device < 0) {
        return 11;
    }
    {
        auto lock = PortAudioSession::apiLock();
        PaStreamParameters tooMany{};
        tooMany.device = devices->portAudioIndex(device);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(tooMany.device);
        tooMany.channelCount = info->maxInputChannels + 1;
        tooMany.sampleFormat = paInt16;
        tooMany.suggestedLatency = info->defaultLowInputLatency;
        if (Pa_IsFormatSupported(&tooMany, nullptr, 44100.0) == paFormatIsSupported) {
            return 12;
        }
    }
    ::setenv("SORVANE_TEST_AUDIO_DIR", "/nonexistent/sorvane-no-audio", 1);
    PortAudioCapture capture(devices);
    AudioCaptureFormat format;
    format.device = device;
    format.channels = 2;
    format.sampleRate = 44100;
    format.bufferBytes = 4410 * 4;
    format.bufferCount = 4;
    if (capture.open(format).ok()) {
        return 13;
    }
    return 0;
}

struct ChildRun {
    int status = -1;
    std::string standardError;
};

ChildRun runInChild(bool debug) {
    testing::TempDir dir;
    const std::string errors = dir.file("stderr.txt");
    ChildRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        // ALSA's JACK plugin warns on stderr about a client name made from a long program name (this
        // test's; the program's own is short).
        program_invocation_short_name = const_cast<char*>("quiet");
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0) {
            ::_exit(20);
        }
        if (debug) {
            ::setenv(kAudioDebugVariable, "1", 1);
        } else {
            ::unsetenv(kAudioDebugVariable);
        }
        const int status = exerciseAudioLibraries();
        std::fflush(stderr);
        ::_exit(status);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.standardError = testing::readWholeFile(errors);
    return run;
}

TEST(AudioLibraryQuiet, ASessionPrintsNothingOnStandardErrorUnlessTheDebugSettingAsks) {
    const ChildRun quiet = runInChild(false);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.standardError, "");

    // The same steps with the setting: the libraries' own lines are there, so the quiet run shows
    // that they were held back, not that none were made.
    const ChildRun debug = runInChild(true);
    ASSERT_EQ(debug.status, 0);
    EXPECT_NE(debug.standardError.find("ALSA lib"), std::string::npos) << debug.standardError;
    EXPECT_NE(debug.standardError.find("Expression '"), std::string::npos) << debug.standardError;
}

} // namespace
} // namespace sorvane::platform
