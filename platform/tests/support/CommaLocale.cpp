/*
 * Tries the installed locales first and falls back on a German one generated on disk; either way a
 * locale counts only once localeconv() shows a comma. setlocale acts on the whole process, so the
 * constructor notes the old locale before its first try, and the destructor puts that one back.
 */
#include "platform/tests/support/CommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::platform::testing {

namespace {

bool decimalPointIsComma()
{
    const std::lconv* conv = std::localeconv();
    return conv != nullptr && conv->decimal_point != nullptr && std::strcmp(conv->decimal_point, ",") == 0;
}

bool trySet(const char* name)
{
    // The order matters: localeconv() describes the locale in force, so the name has to be set
    // before its separator can be checked.
    return std::setlocale(LC_ALL, name) != nullptr && decimalPointIsComma();
}

// Runs localedef without a shell; true when it produced the locale.
bool generateLocale(const std::filesystem::path& target)
{
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const std::string out = target.string();
        execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit ends the child without running the test program's
        // exit handlers.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // localedef exits 1 for warnings yet writes the locale.
    return std::filesystem::exists(target / "LC_NUMERIC", ec);
}

} // namespace

CommaLocaleGuard::CommaLocaleGuard()
{
    // A null name only queries. The result is copied because later setlocale calls may overwrite
    // the string.
    if (const char* current = std::setlocale(LC_ALL, nullptr))
        previous_ = current;
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        if (trySet(candidate)) {
            name_ = candidate;
            active_ = true;
            return;
        }
    }
    const char* binaryDir = std::getenv("SORVANE_BINARY_DIR");
    const std::filesystem::path root = std::filesystem::path(binaryDir && *binaryDir ? binaryDir : "/tmp")
                                       / "test-locales";
    const std::filesystem::path target = root / "de_DE.UTF-8";
    std::error_code ec;
    if (!std::filesystem::exists(target / "LC_NUMERIC", ec)) {
        // Test programs run in parallel: each generates into its own folder and renames it into place.
        const std::filesystem::path scratch = root / ("gen-" + std::to_string(getpid()));
        if (!generateLocale(scratch))
            return;
        // When another test program has put its folder there first, this rename fails on the
        // non-empty target; the scratch copy is dropped and the other's locale serves.
        std::filesystem::rename(scratch, target, ec);
        std::filesystem::remove_all(scratch, ec);
        if (!std::filesystem::exists(target / "LC_NUMERIC", ec))
            return;
    }
    // The C library looks below LOCPATH for a folder with the locale's name, so target's last part
    // must match the name tried next.
    setenv("LOCPATH", root.c_str(), 1);
    if (trySet("de_DE.UTF-8")) {
        name_ = "de_DE.UTF-8";
        active_ = true;
    }
}

CommaLocaleGuard::~CommaLocaleGuard()
{
    std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
}

} // namespace sorvane::platform::testing
