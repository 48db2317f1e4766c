#pragma once
#include "platform/files/IniFile.h"

namespace sorvane {

// What a UPS shutdown does, as the Settings window's "UPS Closes Windows" box stores it. The box is
// kept under "General Settings" and, in the same write, as "Close Windows" under "Shutdown Mode",
// which is the key the UPS companion reads from the Sorvane.ini in its folder (an integer, non-zero
// meaning the machine is switched off after the recorder stops). Both keys are written together so
// the companion always follows the box.
inline constexpr const char* kGeneralSettingsSection = "General Settings";
inline constexpr const char* kUpsClosesWindowsKey = "UPS Closes Windows";
inline constexpr const char* kShutdownModeSection = "Shutdown Mode";
inline constexpr const char* kCloseWindowsKey = "Close Windows";

inline bool readUpsClosesWindows(const platform::IniFile& settings) {
    return settings.readBool(kGeneralSettingsSection, kUpsClosesWindowsKey, false);
}

// False when either key could not be written.
inline bool writeUpsClosesWindows(platform::IniFile& settings, bool closesWindows) {
    const bool stored = settings.writeBool(kGeneralSettingsSection, kUpsClosesWindowsKey, closesWindows);
    const bool forCompanion = settings.writeBool(kShutdownModeSection, kCloseWindowsKey, closesWindows);
    return stored && forCompanion;
}

} // namespace sorvane
