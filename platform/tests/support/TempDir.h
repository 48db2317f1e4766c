#pragma once
#include <filesystem>
#include <string>

namespace sorvane::platform::testing {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);
// Replaces a file's content (test set-up only; not atomic).
void writeWholeFile(const std::string& path, const std::string& content);

} // namespace sorvane::platform::testing
