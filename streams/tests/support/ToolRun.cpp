/*
 * Runs shell commands for the tests through popen and hands back their merged output and exit
 * status. ToolOutput and ProbeValue both build on RunTool and trim the end of what it collected.
 */
#include "streams/tests/support/ToolRun.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace sorvane::testing {

ToolRun RunTool(const std::string& command)
{
    ToolRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        run.output += chunk.data();
    // pclose waits for the shell to end; a shell killed by a signal leaves -1, like a pipe that
    // never opened.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string ToolOutput(const std::string& command)
{
    std::string out = RunTool(command).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string ShellQuoted(const std::string& path)
{
    std::string quoted = "'";
    // A quote can't be escaped inside single quotes, so it closes them, adds \' and opens them
    // again: a'b becomes 'a'\''b'.
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ProbeValue(const std::string& path, const std::string& key)
{
    const ToolRun run = RunTool("ffprobe -v error -select_streams a:0 -show_entries stream=" + key +
                                " -of default=noprint_wrappers=1:nokey=1 " + ShellQuoted(path));
    std::string value = run.output;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return run.status == 0 ? value : std::string();
}

} // namespace sorvane::testing
