#pragma once
#include <functional>
#include <memory>
#include <string>

#include "logger/ui/PlaybackPanels.h"

namespace sorvane {

namespace platform {
class IAudioOutputDevices;
class IDriveTable;
class IMainThreadLoop;
class IUserNotices;
class Registry;
} // namespace platform
class IOperatorDialogs;
class TKVRBeeper;

// What the playback browser takes from the program beyond the main window.
struct TBrowserProgramServices {
    platform::IMainThreadLoop* Loop = nullptr;
    platform::Registry* Registry = nullptr;
    platform::IAudioOutputDevices* OutputDevices = nullptr;
    platform::IDriveTable* Drives = nullptr;
    IOperatorDialogs* Dialogs = nullptr;
    TKVRBeeper* Beeper = nullptr;
    std::string ApplicationTitle = "Sorvane";
};

// The playback windows of the playback subsystem behind the main window's seam: the scan-progress
// panel, the browser (which owns the player) and the play panel.
std::unique_ptr<IPlaybackPanels> MakeBrowserPlaybackPanels(const TBrowserProgramServices& program,
                                                          const TPlaybackHost& host);

} // namespace sorvane
