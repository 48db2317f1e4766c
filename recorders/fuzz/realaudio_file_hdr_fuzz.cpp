// libFuzzer target for the RealMedia header reader: every input is written to a scratch file and
// put through all of the reader's operations.
#include "recorders/tests/support/RealAudioHdrExercise.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string scratch = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/sorvane-hdr-fuzz-" + std::to_string(::getpid()) + ".rm";
    }();
    sorvane::testing::ExerciseRealAudioHeader(data, size, scratch);
    return 0;
}
