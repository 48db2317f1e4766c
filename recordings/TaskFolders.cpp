#include "recordings/TaskFolders.h"

#include "platform/files/DriveTable.h"

namespace sorvane {

std::string TaskDirectory(const std::string& driveRoot, TRecordingTask task)
{
    return platform::taskDirectory(driveRoot, std::string(TaskFolderOf(task).Folder));
}

} // namespace sorvane
