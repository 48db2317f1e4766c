#include "recorders/tests/support/PacedCaptureDevice.h"

#include "recorders/tests/support/RecorderTestPaths.h"

#include <cstdlib>
#include <filesystem>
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
    ::setenv("ALSA_CONFIG_PATH", (folder + "/asound.conf").c_str(), 1);
    ::setenv("SORVANE_TEST_AUDIO_DIR", folder.c_str(), 1);
    const char* binary = std::getenv("SORVANE_BINARY_DIR");
    const std::string binaryDir = binary && *binary
                                      ? binary
                                      : std::filesystem::path(ProgramDir()).parent_path().string();
    const std::string socket = binaryDir + "/pulse-test-server/native";
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return socket;
}

} // namespace sorvane::testing
