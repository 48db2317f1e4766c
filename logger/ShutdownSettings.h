#pragma once
#include "platform/files/IniFile.h"

namespace sorvane {

// What a UPS shutdown does. The Settings window's "UPS Closes Windows" box is kept under "General
// Settings"; the UPS companion reads "Close Windows" under "Shutdown Mode" from the Sorvane.ini in
// its folder (an integer, non-zero meaning the machine is switched off after the recorder stops).
// The companion's key belongs to the operator: the program writes it only when the operator changes
// the box (so the two agree after that), never at start-up or with the other settings, so a value
// set by hand stays as it was set.
inline constexpr const char* kGeneralSettingsSection = "General Settings";
inline constexpr const char* kUpsClosesWindowsKey = "UPS Closes Windows";
inline constexpr const char* kShutdownModeSection = "Shutdown Mode";
inline constexpr const char* kCloseWindowsKey = "Close Windows";

inline bool readUpsClosesWindows(const platform::IniFile& settings) {
    return settings.readBool(kGeneralSettingsSection, kUpsClosesWindowsKey, false);
}

// The box's own key. False when it could not be written.
inline bool writeUpsClosesWindows(platform::IniFile& settings, bool closesWindows) {
    return settings.writeBool(kGeneralSettingsSection, kUpsClosesWindowsKey, closesWindows);
}

// The operator changed the box: the box's key and the companion's, which follows it. False when
// either could not be written.
inline bool writeUpsChoiceOfOperator(platform::IniFile& settings, bool closesWindows) {
    const bool box = writeUpsClosesWindows(settings, closesWindows);
    const bool companion = settings.writeBool(kShutdownModeSection, kCloseWindowsKey, closesWindows);
    return box && companion;
}

} // namespace sorvane
