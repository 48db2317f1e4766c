#include "TestTreePaths.h"

#include <cstdlib>
#include <filesystem>

namespace sorvane::platform::testing {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

} // namespace

// Without the variables ctest exports, the source tree is found from this file's own path
// (platform/tests/support/ below it) and the build tree from the test program's (tests/ below it).
std::string sourceDir() {
    const std::string fallback =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
    return envOr("SORVANE_SOURCE_DIR", fallback);
}

std::string binaryDir() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string fallback = ec ? std::string("/tmp") : self.parent_path().parent_path().string();
    return envOr("SORVANE_BINARY_DIR", fallback);
}

} // namespace sorvane::platform::testing
