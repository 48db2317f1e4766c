#pragma once
#include <string>

namespace quenchup {

// The one setting the companion reads: "Close Windows" in section "Shutdown Mode" of the recorder's
// settings file Sorvane.ini in the companion's own folder. Sections and keys match without regard to
// case; the value is an integer, decimal or hexadecimal after "0x", with an optional sign and in one
// pair of enclosing quotes or none (as the recorder reads it), non-zero meaning the machine is to
// be switched off after the recorder stops. A missing file, section or key, or a value that is no
// number, means false. The recorder writes this key together with its "UPS Closes Windows" box.
inline constexpr const char* kSettingsFileName = "Sorvane.ini";
inline constexpr const char* kShutdownModeSection = "Shutdown Mode";
inline constexpr const char* kCloseWindowsKey = "Close Windows";
// Read by the recorder only: the group whose members' companion may also stop it. The companion names
// it when the recorder's channel does not let it in.
inline constexpr const char* kUpsGroupKey = "UPS Group";

bool readCloseWindows(const std::string& settingsPath);

} // namespace quenchup
