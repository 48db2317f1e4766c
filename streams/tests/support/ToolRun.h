#pragma once
#include <string>

namespace sorvane::testing {

struct ToolRun {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs a shell command line of the test and collects what it prints.
ToolRun RunTool(const std::string& command);

// What the command prints, without its trailing line ends and blanks.
std::string ToolOutput(const std::string& command);

// path as one word of a shell command line, whatever it holds.
std::string ShellQuoted(const std::string& path);

// A value of ffprobe's "key=value" output of the first audio stream ("" when missing).
std::string ProbeValue(const std::string& path, const std::string& key);

} // namespace sorvane::testing
