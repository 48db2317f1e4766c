#pragma once
#include <string>

namespace sorvane::platform {

// "Start With Windows" on Linux: the per-user XDG autostart entry
// $XDG_CONFIG_HOME/autostart/sorvane.desktop (~/.config when XDG_CONFIG_HOME is unset or not an
// absolute path), whose Exec line runs the program. Main thread only.
class AutostartEntry {
public:
    static constexpr const char* kFileName = "sorvane.desktop";

    // The entry of the user who runs the program.
    AutostartEntry();
    // The entry below the given configuration folder (tests).
    explicit AutostartEntry(std::string configHome);

    const std::string& filePath() const { return filePath_; }

    // The program that the entry starts; empty when there is no entry, it is switched off (Hidden or
    // X-GNOME-Autostart-enabled=false) or its Exec line cannot be read.
    std::string registeredProgram() const;
    // On: the entry starts a program file that exists.
    bool isEnabled() const;

    // Writes the entry for the program (an absolute path), replacing any earlier one atomically.
    // False when the path cannot be written into an Exec line or the file cannot be written.
    bool enable(const std::string& programPath);
    // Removes the entry; true when there is none afterwards.
    bool disable();

    // The program path as the Exec line's first argument: double-quoted with the desktop-entry
    // escapes, "%" doubled, then escaped as a key-file string value. Empty for a path holding
    // control characters, which no Exec line can carry.
    static std::string execArgument(const std::string& programPath);
    // The first argument of an Exec value as the launcher reads it; empty when malformed.
    static std::string firstExecArgument(const std::string& execValue);

private:
    std::string filePath_;
};

} // namespace sorvane::platform
