/*
 * Moves the Settings window's six values between the settings file and a plain struct, and words
 * the message for a file that cannot be changed. Reading supplies a default for an absent key,
 * while writing attempts every key and reports the first that failed. The UPS and port values go
 * through the helpers and key names of their own modules, so both sides agree on where they are
 * kept.
 */
#include "logger/SystemSettings.h"

#include <algorithm>

#include "logger/LptStatusPins.h"
#include "logger/ShutdownSettings.h"
#include "platform/files/IniFile.h"

namespace sorvane {

namespace {
// One key name serves both tasks; the section, such as "RealAudioRecorder 1" or "Recorder 2",
// tells them apart.
constexpr const char* kEnabledKey = "Enabled";
constexpr const char* kFullScreenKey = "FullScreen";
constexpr const char* kClockSyncKey = "ClockSync";
} // namespace

TSystemSettings TSystemSettings::Read(const platform::IniFile& settings, int logRecId, int hifiRecId) {
    TSystemSettings s;
    // The defaults given here repeat the struct's initialisers; change both together, or a fresh
    // struct and an empty file will disagree.
    s.LogEnabled = settings.readBool(LogSection(logRecId), kEnabledKey, true);
    s.HiFiEnabled = settings.readBool(HiFiSection(hifiRecId), kEnabledKey, false);
    s.UpsClosesWindows = readUpsClosesWindows(settings);
    s.FullScreen = settings.readBool(kGeneralSettingsSection, kFullScreenKey, false);
    s.ClockSync = settings.readBool(kHardwareAccessSection, kClockSyncKey, true);
    s.LptNumber = LptStatusPins::readSavedPortNumber(settings);
    return s;
}

std::optional<std::string> TSystemSettings::Write(platform::IniFile& settings, int logRecId, int hifiRecId) const {
    std::string failed;
    // The write is an argument, so it has run before this is called: an early failure does not
    // keep later keys from being written.
    auto check = [&](bool written, const std::string& what) {
        if (!written && failed.empty())
            failed = what;
    };
    check(settings.writeBool(LogSection(logRecId), kEnabledKey, LogEnabled), LogSection(logRecId) + " / Enabled");
    check(settings.writeBool(HiFiSection(hifiRecId), kEnabledKey, HiFiEnabled), HiFiSection(hifiRecId) + " / Enabled");
    check(writeUpsClosesWindows(settings, UpsClosesWindows), std::string(kGeneralSettingsSection) + " / " +
                                                                 kUpsClosesWindowsKey);
    check(settings.writeBool(kGeneralSettingsSection, kFullScreenKey, FullScreen),
          std::string(kGeneralSettingsSection) + " / " + kFullScreenKey);
    check(settings.writeBool(kHardwareAccessSection, kClockSyncKey, ClockSync),
          std::string(kHardwareAccessSection) + " / " + kClockSyncKey);
    // Clamped only on its way to the file, so 5 is stored as 2 and -1 as 0 while the struct keeps
    // its own number.
    check(settings.writeInteger(kHardwareAccessSection, kLptNumberKey, std::clamp(LptNumber, 0, 2)),
          std::string(kHardwareAccessSection) + " / " + kLptNumberKey);
    if (failed.empty())
        return std::nullopt;
    return "The setting " + failed + " could not be written to " + settings.path() + ".";
}

std::string CannotAlterSettingsText(const std::string& path, const std::string& error) {
    return "Sorvane cannot alter the file " + path + ".\rThis is what happened....\r\r\"" + error + "\"" +
           "\r\rPerhaps Sorvane was first run at a higher privilege level" +
           "\runder a different user name.   Try this....." + "\r\r1.  Log in at the higher level and delete " + path +
           "." + "\r\r2.  Log back in the current level." + "\r\rSorvane will now work correctly at both user levels.";
}

} // namespace sorvane
