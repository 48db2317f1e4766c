#include "platform/system/AutostartEntry.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/LinuxDriveTable.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

std::string defaultConfigHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    const std::string home = LinuxDriveTable::userHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

// Characters that make the desktop-entry format require quoting of an Exec argument, and
// those that need a backslash inside the quotes.
bool needsBackslashInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

bool makeFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// The key-file layer's escapes of a string value: "\\" "\s" "\n" "\t" "\r".
std::string unescapeKeyFileValue(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += next; break;
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

AutostartEntry::AutostartEntry() : AutostartEntry(defaultConfigHome()) {}

AutostartEntry::AutostartEntry(std::string configHome)
{
    while (configHome.size() > 1 && configHome.back() == '/')
        configHome.pop_back();
    // Without a configuration folder there is no entry to read or write.
    if (!configHome.empty())
        filePath_ = configHome + "/autostart/" + kFileName;
}

std::string AutostartEntry::execArgument(const std::string& programPath)
{
    std::string quoted = "\"";
    for (char c : programPath) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {};
        if (needsBackslashInQuotes(c))
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%'; // "%%" is a literal percent sign, not a field code
    }
    quoted += '"';
    // The Exec value is a key-file string, whose own escape character is the backslash.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string AutostartEntry::firstExecArgument(const std::string& execValue)
{
    const std::string value = unescapeKeyFileValue(execValue);
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    std::string argument;
    if (i < value.size() && value[i] == '"') {
        ++i;
        bool closed = false;
        for (; i < value.size(); ++i) {
            const char c = value[i];
            if (c == '\\' && i + 1 < value.size()) {
                argument += value[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                argument += c;
            }
        }
        if (!closed)
            return {};
    } else {
        while (i < value.size() && value[i] != ' ')
            argument += value[i++];
    }
    std::string unpercented;
    for (std::size_t k = 0; k < argument.size(); ++k) {
        unpercented += argument[k];
        if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%')
            ++k;
    }
    return unpercented;
}

std::string AutostartEntry::registeredProgram() const
{
    std::ifstream in(filePath_);
    if (filePath_.empty() || !in)
        return {};
    std::string line;
    bool inEntry = false;
    std::string exec;
    bool switchedOff = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (key == "Exec")
            exec = value;
        else if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            switchedOff = true;
    }
    if (switchedOff || exec.empty())
        return {};
    return firstExecArgument(exec);
}

bool AutostartEntry::isEnabled() const
{
    const std::string program = registeredProgram();
    struct stat st{};
    return !program.empty() && ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool AutostartEntry::enable(const std::string& programPath)
{
    if (filePath_.empty() || programPath.empty() || programPath.front() != '/')
        return false;
    const std::string argument = execArgument(programPath);
    if (argument.empty())
        return false;
    const std::size_t slash = filePath_.rfind('/');
    const std::string autostartFolder = filePath_.substr(0, slash);
    const std::string configHome = autostartFolder.substr(0, autostartFolder.rfind('/'));
    if (configHome.empty() || !makeFolder(configHome, 0700) || !makeFolder(autostartFolder, 0755))
        return false;
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Sorvane\n"
                                "Comment=Audio logging recorder\n"
                                "Exec=" + argument + "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(filePath_, content, 0644);
}

bool AutostartEntry::disable()
{
    if (filePath_.empty())
        return true;
    if (::unlink(filePath_.c_str()) == 0 || errno == ENOENT)
        return true;
    return false;
}

} // namespace sorvane::platform
