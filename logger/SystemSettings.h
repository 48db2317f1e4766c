#pragma once
#include <optional>
#include <string>

namespace sorvane {

namespace platform {
class IniFile;
} // namespace platform

// The six settings of the Settings window as the settings file keeps them:
//   "RealAudioRecorder 1" / "Enabled"       Log task may record       default on
//   "Recorder 2" / "Enabled"                HiFi task may record      default off
//   "General Settings" / "UPS Closes Windows"                         default off
//   "General Settings" / "FullScreen"                                 default off
//   "Hardware Access" / "ClockSync"                                   default on
//   "Hardware Access" / "LPTNumber"         0 None, 1 LPT1, 2 LPT2    default 0, above 2 read as 2
// Booleans are written 1/0 and read as integers. The companion's "Shutdown Mode" / "Close Windows"
// is not among them: only the operator's change of the "UPS Closes Windows" box writes it.
struct TSystemSettings {
    bool LogEnabled = true;
    bool HiFiEnabled = false;
    bool UpsClosesWindows = false;
    bool FullScreen = false;
    bool ClockSync = true;
    int LptNumber = 0;

    static std::string LogSection(int audioRecId) { return "RealAudioRecorder " + std::to_string(audioRecId); }
    static std::string HiFiSection(int audioRecId) { return "Recorder " + std::to_string(audioRecId); }

    static TSystemSettings Read(const platform::IniFile& settings, int logRecId = 1, int hifiRecId = 2);
    // Writes all six keys; the error (naming what failed) when a write failed.
    std::optional<std::string> Write(platform::IniFile& settings, int logRecId = 1, int hifiRecId = 2) const;

    bool operator==(const TSystemSettings&) const = default;
};

// The message box text of a settings file that cannot be written, naming the file's real path.
std::string CannotAlterSettingsText(const std::string& settingsPath, const std::string& error);

} // namespace sorvane
