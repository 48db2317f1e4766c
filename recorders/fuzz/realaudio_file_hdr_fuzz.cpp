// libFuzzer target for the RealMedia header reader: every input is written to a scratch file and
// put through all of the reader's operations. The scratch file goes when the run ends.
#include "recorders/tests/support/RealAudioHdrExercise.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

struct ScratchFile {
    std::string path;
    ~ScratchFile() { ::unlink(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScratchFile scratch{[] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/sorvane-hdr-fuzz-" + std::to_string(::getpid()) + ".rm";
    }()};
    sorvane::testing::ExerciseRealAudioHeader(data, size, scratch.path);
    return 0;
}
