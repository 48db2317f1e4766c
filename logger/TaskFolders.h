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
};

inline constexpr TTaskFolder kLogTaskFolder{TRecordingTask::Log, "\\Logger\\Audio\\", ".rm"};
inline constexpr TTaskFolder kHiFiTaskFolder{TRecordingTask::HiFi, "\\Logger\\HiFiAudio\\", ".wav"};

constexpr const TTaskFolder& TaskFolderOf(TRecordingTask task)
{
    return task == TRecordingTask::Log ? kLogTaskFolder : kHiFiTaskFolder;
}

// The task's directory below a drive root (root + "/Logger/Audio/"), always ending in "/".
std::string TaskDirectory(const std::string& driveRoot, TRecordingTask task);

} // namespace sorvane
