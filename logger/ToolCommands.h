#pragma once
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

namespace platform {
class IniFile;
} // namespace platform

// The desktop tools behind the Settings window's "Mixer" and "Clock" buttons. The settings file may
// name the command (section "Tools", key "Mixer" or "Clock": the program and its arguments,
// separated by blanks, double quotes around an argument with blanks); otherwise the first program
// of a short list that is found on PATH is used:
//   Mixer: pavucontrol, pavucontrol-qt, pwvucontrol, "gnome-control-center sound", "kcmshell6 kcm_pulseaudio"
//   Clock: "gnome-control-center datetime", "kcmshell6 kcm_clock", "kcmshell5 clock", "xfce4-datetime-settings"
// The command is started without a shell, so no character in it has a meaning beyond separating
// the arguments.
enum class TDesktopTool { Mixer, Clock };

inline constexpr const char* kToolsSection = "Tools";

struct TToolCommand {
    std::string Program; // absolute path of the program to run
    std::vector<std::string> Arguments;
};

const char* ToolKey(TDesktopTool tool);
// The built-in candidates of a tool, each a program name and its arguments.
std::vector<std::vector<std::string>> ToolCandidates(TDesktopTool tool);
// Splits a command line into program and arguments (blanks separate, double quotes group, no
// other character is special); nullopt for an empty line or an unclosed quote.
std::optional<std::vector<std::string>> SplitToolCommand(const std::string& line);
// The program's absolute path: a name with "/" is taken as it is when it is an executable file;
// any other name is looked up in the folders of `pathVariable`. Empty when not found.
std::string FindExecutable(const std::string& name, const std::string& pathVariable);
// The command to run: the one of the settings file, else the first candidate found. nullopt when
// none can be run; `problem` then says what was looked for.
std::optional<TToolCommand> ResolveToolCommand(TDesktopTool tool, const platform::IniFile& settings,
                                               const std::string& pathVariable, std::string* problem);

} // namespace sorvane
