#include "platform/files/DriveTable.h"

namespace sorvane::platform {

std::string taskDirectory(const std::string& driveRoot, const std::string& taskFolder)
{
    // "\Logger\Audio\" -> "Logger/Audio"
    std::string folder;
    for (char c : taskFolder)
        folder += c == '\\' ? '/' : c;
    while (!folder.empty() && folder.front() == '/')
        folder.erase(folder.begin());
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();

    std::string result = driveRoot;
    if (result.empty() || result.back() != '/')
        result += '/';
    if (!folder.empty())
        result += folder + '/';
    return result;
}

} // namespace sorvane::platform
