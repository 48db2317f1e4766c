#pragma once
#include <string>

namespace sorvane::platform {

// The running program's own path (/proc/self/exe) and its folder (with a trailing "/"). The
// executables, Tools/, registry.ini and the settings file Sorvane.ini sit together in that folder.
std::string programFilePath();
std::string programFolder();
// The program's path with its extension replaced by ".ini" (the settings file).
std::string settingsFilePath();
// A program path with its extension replaced by ".ini", or ".ini" added when the name has none
// ("/opt/sorvane/Sorvane" -> "/opt/sorvane/Sorvane.ini").
std::string withIniExtension(const std::string& programPath);

} // namespace sorvane::platform
