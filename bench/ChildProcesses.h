// Peers as child processes, for the benchmark programs: a shell command's output, and the standard
// tools' pipeline that lists files (`find ... | LC_ALL=C sort -f`) without a shell. The children are
// waited for, so SideBySide counts their CPU time with the run.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

extern "C" char** environ;

namespace sidebyside {

// What a shell command writes to its standard output and error.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
  ::pclose(pipe);
  return out;
}

// Starts a program found on PATH with standard input from `in` (unless -1) and output to `out`,
// closing `closeInChild` (unless -1) in the child; -1 when it does not start.
inline pid_t SpawnPiped(std::vector<std::string> args, int in, int out, int closeInChild) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  pid_t child = -1;
  if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The lines of `find <findArguments> | LC_ALL=C sort -f` (sorted without regard to case), run
// without a shell; empty when a pipe cannot be made.
inline std::vector<std::string> FindSorted(const std::vector<std::string>& findArguments) {
  std::vector<std::string> find{"find"};
  find.insert(find.end(), findArguments.begin(), findArguments.end());
  int findToSort[2];
  int sortToUs[2];
  if (::pipe(findToSort) != 0) return {};
  if (::pipe(sortToUs) != 0) {
    ::close(findToSort[0]);
    ::close(findToSort[1]);
    return {};
  }
  const pid_t finder = SpawnPiped(find, -1, findToSort[1], findToSort[0]);
  ::close(findToSort[1]);
  const pid_t sorter = SpawnPiped({"env", "LC_ALL=C", "sort", "-f"}, findToSort[0], sortToUs[1], sortToUs[0]);
  ::close(findToSort[0]);
  ::close(sortToUs[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(sortToUs[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(sortToUs[0]);
  for (pid_t child : {finder, sorter})
    if (child > 0) ::waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

}  // namespace sidebyside
