#pragma once
#include <string>
#include <string_view>

namespace sorvane {

// The two recording tasks and where their files go.
enum class TRecordingTask { Log, HiFi };

struct TTaskFolder {
    TRecordingTask Task;
    // The task folder as the settings and messages know it, relative to a drive root.
    std::string_view Folder;
    // The extension of the task's recording files, with its dot.
    std::string_view Extension;
    // The task name of the task's drive selector: its settings section is "Task " + this name, and
    // the drive-space window shows it.
    std::string_view DriveSelectName;
};

inline constexpr TTaskFolder kLogTaskFolder{TRecordingTask::Log, "\\Logger\\Audio\\", ".rm", "Std Logging"};
inline constexpr TTaskFolder kHiFiTaskFolder{TRecordingTask::HiFi, "\\Logger\\HiFiAudio\\", ".wav", "HiFi Logging"};

constexpr const TTaskFolder& TaskFolderOf(TRecordingTask task)
{
    return task == TRecordingTask::Log ? kLogTaskFolder : kHiFiTaskFolder;
}

// The task's directory below a drive root (root + "/Logger/Audio/"), always ending in "/".
std::string TaskDirectory(const std::string& driveRoot, TRecordingTask task);

} // namespace sorvane
