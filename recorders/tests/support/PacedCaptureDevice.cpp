/*
 * Builds the ALSA configuration for the paced device, then repoints the whole process at it
 * through environment variables. Call it before other threads start, because setenv is not safe
 * beside threads that read the environment.
 */
#include "recorders/tests/support/PacedCaptureDevice.h"

#include "recorders/tests/support/RecorderTestPaths.h"

#include "platform/tests/support/TestSoundServer.h"

#include <cstdlib>
#include <fstream>

namespace sorvane::testing {

std::string UsePacedCaptureDevice(const std::string& folder)
{
    {
        std::ofstream conf(folder + "/asound.conf");
        conf << "<" << SourceDir() << "/platform/tests/audio/asound.conf>\n"
             << "pcm." << kPacedCaptureDevice << " {\n"
             << "\ttype file\n"
             << "\tslave.pcm \"sorvane_monitor\"\n"
             << "\tfile \"/dev/null\"\n"
             << "\tinfile {\n"
             << "\t\t@func concat\n"
             << "\t\tstrings [ { @func getenv vars [ SORVANE_TEST_AUDIO_DIR ] default \"/tmp\" } \"/capture.raw\" ]\n"
             << "\t}\n"
             << "\tformat \"raw\"\n"
             << "}\n";
    }
    // The block above has closed the stream by now, so the configuration is completely flushed
    // before its path is handed on.
    const platform::testing::TestSoundServer server = platform::testing::testSoundServer();
    ::setenv("ALSA_CONFIG_PATH", server.alsaConfigPath(folder + "/asound.conf").c_str(), 1);
    ::setenv("SORVANE_TEST_AUDIO_DIR", folder.c_str(), 1);
    server.useForClients();
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return server.pulseSocket;
}

} // namespace sorvane::testing
