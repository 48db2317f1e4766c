#pragma once
#include <optional>
#include <string>
#include <vector>

#include "logger/NewRecordingFile.h"

namespace sorvane {

namespace platform {
class IDriveTable;
class IniFile;
class ILocaleTexts;
} // namespace platform

// The site identity in the settings file: section "Site", keys "FileID", "OnScreen", "UserName".
inline constexpr const char* kSiteSection = "Site";
inline constexpr const char* kFileIDKey = "FileID";
inline constexpr const char* kOnScreenKey = "OnScreen";
inline constexpr const char* kUserNameKey = "UserName";

// The host name with every character outside ASCII letters, digits, "-" and "_" replaced by "-"
// ("Studio PC.local" -> "Studio-PC-local"); "Sorvane" for an empty name.
std::string SanitisedHostName(const std::string& hostName);
// This machine's host name and the name of the account that runs the program (the password
// database, else $USER / $LOGNAME); empty when unknown.
std::string MachineHostName();
std::string AccountName();

// Reads the site identity. A key that is missing is given its first-run default and written back,
// so the operator finds all three in the file: FileID and OnScreen the sanitised host name,
// UserName the account's name. Values present are kept as they are, also empty ones (the start-up
// check reports those). writeError, when given, is set when a default could not be written.
TRecordingIdentity LoadSiteIdentity(platform::IniFile& settings, const std::string& hostName,
                                    const std::string& accountName, std::string* writeError = nullptr);

// What the start-up check says of a file ID with a blank, after the ID and " - ".
inline constexpr const char* kFileIDHasBlankText = "has a space in it.";

// Why the file ID cannot name recordings in the task folders of the fixed drives, or nullopt:
// a blank (kFileIDHasBlankText), the other character rules, and the length rule against the
// shortest name limit among the task folders that exist (or their drive roots), so the name fits
// every task folder's file system.
std::optional<std::string> StartupFileIDProblem(const std::string& fileId, const platform::ILocaleTexts& locale,
                                                const platform::IDriveTable& drives);
// The message of a bad file ID: "Major Trouble!\r" + the ID + " - " + the rule it breaks.
std::string BadFileIDMessage(const std::string& fileId, const std::string& problem);

} // namespace sorvane
