#include "platform/files/ProgramFolder.h"

#include <limits.h>
#include <string_view>
#include <unistd.h>

namespace sorvane::platform {

std::string programFilePath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    // A program file replaced while it runs (an update in place) shows as "<path> (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string programFolder()
{
    const std::string path = programFilePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string withIniExtension(const std::string& programPath)
{
    const std::size_t slash = programPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = programPath.rfind('.');
    // Only a dot inside the file name, and not its first character, starts an extension.
    if (dot != std::string::npos && dot > nameStart)
        return programPath.substr(0, dot) + ".ini";
    return programPath + ".ini";
}

std::string settingsFilePath()
{
    const std::string path = programFilePath();
    return path.empty() ? std::string() : withIniExtension(path);
}

} // namespace sorvane::platform
