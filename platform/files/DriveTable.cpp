#include "platform/files/DriveTable.h"

#include <sys/stat.h>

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

std::string folderOffRootFileSystem(const std::string& driveRoot, const std::string& taskFolder)
{
    struct stat root {};
    if (driveRoot.empty() || ::stat(driveRoot.c_str(), &root) != 0)
        return {};
    const std::string full = taskDirectory(driveRoot, taskFolder);
    // Each folder on the way, from the one right below the root down to the task folder.
    std::size_t at = taskDirectory(driveRoot, "").size();
    while (at < full.size()) {
        const std::size_t slash = full.find('/', at);
        const std::string folder = full.substr(0, slash);
        at = slash + 1;
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0)
            return {}; // not made yet (or a dangling link, which cannot be made into a folder either)
        if (info.st_dev != root.st_dev)
            return folder;
    }
    return {};
}

} // namespace sorvane::platform
