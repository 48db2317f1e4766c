/*
 * Finds the test folders, taking an environment variable first and treating an empty one as unset.
 */
#include "recorders/tests/support/RecorderTestPaths.h"

#include <cstdlib>
#include <filesystem>

namespace sorvane::testing {

namespace fs = std::filesystem;

std::string SourceDir()
{
    if (const char* s = std::getenv("SORVANE_SOURCE_DIR"); s && *s)
        return s;
    // recorders/tests/support/RecorderTestPaths.cpp -> the source root.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

std::string ProgramDir()
{
    if (const char* s = std::getenv("SORVANE_PROGRAM_DIR"); s && *s)
        return s;
    std::error_code ec;
    // /b/build/tests/t gives /b/build/bin. If the link cannot be read, exe is empty and the result
    // is the relative path "bin".
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "bin").string();
}

} // namespace sorvane::testing
