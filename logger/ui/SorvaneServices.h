#pragma once
#include <functional>
#include <memory>
#include <string>

#include "logger/DriveSelectForm.h"
#include "logger/NewRecordingFile.h"
#include "logger/TaskRecorder.h"
#include "logger/ui/PlaybackPanels.h"

namespace sorvane {

namespace platform {
class AutostartEntry;
class IAudioInputDevices;
class IAudioOutputDevices;
class IClock;
class IDriveTable;
class IHardwareClock;
class ISystemTimeSetter;
class ILocaleTexts;
class ILptPort;
class IPowerOff;
class ISleepInhibitor;
class ITimeChangeSource;
} // namespace platform

class IOperatorDialogs;
class TKVRDriveSelect;

// Everything the program's windows take from outside: the program's files, the site identity,
// the machine's services and the recorders. The executable fills it with the real ones, tests with
// fakes. Every pointer must outlive the windows.
struct TSorvaneServices {
    std::string ProgramFile;  // the running program (its version values, the autostart entry)
    std::string SettingsPath; // the settings file
    std::string ApplicationTitle = "Sorvane";
    TRecordingIdentity Identity;

    const platform::IClock* Clock = nullptr;
    const platform::ILocaleTexts* Locale = nullptr;
    platform::IDriveTable* Drives = nullptr;
    const platform::IAudioInputDevices* InputDevices = nullptr;
    const platform::IAudioOutputDevices* OutputDevices = nullptr;
    IOperatorDialogs* Dialogs = nullptr;
    IRecordingBeeps* Beeps = nullptr;
    std::function<void()> DefaultBeep;
    platform::ILptPort* Port = nullptr;
    platform::IPowerOff* PowerOff = nullptr;
    platform::ISleepInhibitor* SleepInhibitor = nullptr; // optional: keeps the machine awake while recording
    platform::AutostartEntry* Autostart = nullptr;
    platform::ITimeChangeSource* TimeChanges = nullptr; // optional
    // The hardware clock and the system clock the clock sync sets (optional: no sync without them).
    platform::IHardwareClock* HardwareClock = nullptr;
    platform::ISystemTimeSetter* SystemTime = nullptr;

    TaskRecorderFactory MakeLogRecorder;
    TaskRecorderFactory MakeHiFiRecorder;
    PlaybackPanelsFactory MakePlaybackPanels; // empty: the placeholder play panel
    // The drive-space allocation dialog's form for the selectors; empty: "not available yet".
    DriveSelectFormFactory DriveSpaceForms;
    // Replaces the selector's own dialog (tests watch what the buttons open).
    std::function<void(TKVRDriveSelect& selector, bool mustApply)> ShowDriveSpaceDialog;

    // The PATH in which the mixer and clock tools are looked for.
    std::string ToolSearchPath;
    // Ends the program with the exit code (asks the event loop to quit).
    std::function<void(int exitCode)> EndProgram;
    std::function<void(const std::string& line)> Log;
};

inline constexpr const char* kDialogNotAvailableText = "This window is not available yet in this build of Sorvane.";

} // namespace sorvane
