/*
 * Finds the desktop program that opens the mixer or the clock settings and returns its full path
 * with its arguments. A command named in the settings file takes precedence; otherwise a fixed
 * list of known programs is tried in order against the PATH. Nothing is started here: the caller
 * gets the command, or no value and a text for the operator.
 */
#include "logger/ToolCommands.h"

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/IniFile.h"

namespace sorvane {

const char* ToolKey(TDesktopTool tool) { return tool == TDesktopTool::Mixer ? "Mixer" : "Clock"; }

// Each entry is a program followed by its arguments, and the first one found wins, so the order is
// the preference.
std::vector<std::vector<std::string>> ToolCandidates(TDesktopTool tool) {
    if (tool == TDesktopTool::Mixer)
        return {{"pavucontrol"}, {"pavucontrol-qt"}, {"pwvucontrol"}, {"gnome-control-center", "sound"},
                {"kcmshell6", "kcm_pulseaudio"}};
    return {{"gnome-control-center", "datetime"}, {"kcmshell6", "kcm_clock"}, {"kcmshell5", "clock"},
            {"xfce4-datetime-settings"}};
}

// Splits at blanks and tabs outside double quotes; there is no escape character, so a backslash is
// kept as it stands. For example, "/opt/my mixer" -v gives two words, the first without its
// quotes.
std::optional<std::vector<std::string>> SplitToolCommand(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty argument instead of vanishing.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote refuses the whole line, since where the last word ends is unknown.
    if (quoted)
        return std::nullopt;
    if (inWord)
        words.push_back(word);
    if (words.empty() || words.front().empty())
        return std::nullopt;
    return words;
}

namespace {

// A file that may be run: a folder is searchable (X_OK holds for it) but no program.
bool isExecutableFile(const std::string& path) {
    // stat follows symbolic links, so a link to a program counts as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindExecutable(const std::string& name, const std::string& pathVariable) {
    if (name.empty())
        return {};
    // A name with a slash is never searched for in the PATH: it must be absolute, and bin/mixer
    // finds nothing.
    if (name.find('/') != std::string::npos)
        return name.front() == '/' && isExecutableFile(name) ? name : std::string();
    std::stringstream folders(pathVariable);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/')
            continue; // a relative PATH entry would depend on the working folder
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

std::optional<TToolCommand> ResolveToolCommand(TDesktopTool tool, const platform::IniFile& settings,
                                               const std::string& pathVariable, std::string* problem) {
    const std::string configured = settings.readString(kToolsSection, ToolKey(tool), "");
    if (!configured.empty()) {
        const auto words = SplitToolCommand(configured);
        const std::string program = words ? FindExecutable(words->front(), pathVariable) : std::string();
        // A configured command that fails ends the search; falling back to the list would hide the
        // operator's mistake. Past this test words holds a value, because program is filled only
        // from it.
        if (program.empty()) {
            if (problem)
                *problem = "The command \"" + configured + "\" named by \"" + ToolKey(tool) + "\" in section \"" +
                           kToolsSection + "\" of " + settings.path() + " cannot be run.";
            return std::nullopt;
        }
        // The program's own name is left out of the arguments, so whoever starts it must supply
        // argv[0].
        return TToolCommand{program, std::vector<std::string>(words->begin() + 1, words->end())};
    }
    std::string tried;
    for (const auto& candidate : ToolCandidates(tool)) {
        const std::string program = FindExecutable(candidate.front(), pathVariable);
        if (!program.empty())
            return TToolCommand{program, std::vector<std::string>(candidate.begin() + 1, candidate.end())};
        // Collects the names for the message, e.g. "pavucontrol, pavucontrol-qt"; it is used only
        // when no candidate is found.
        tried += (tried.empty() ? "" : ", ") + candidate.front();
    }
    if (problem)
        *problem = std::string("No ") + (tool == TDesktopTool::Mixer ? "mixer" : "date and time") +
                   " program was found (looked for " + tried + ").\r\rName one as \"" + ToolKey(tool) +
                   "\" in section \"" + kToolsSection + "\" of " + settings.path() + ".";
    return std::nullopt;
}

} // namespace sorvane
