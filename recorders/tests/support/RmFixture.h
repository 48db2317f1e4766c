#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::testing {

// A small RealMedia-shaped file made by hand for the header reader's tests: ".RMF", PROP, CONT with
// the four counted strings, an MDPR holding name/value properties, padding to a 2048-byte header,
// then DATA with a byte pattern up to totalSize.
struct RmFixture {
    std::string title = "Log 1";
    std::string author = "Station";
    std::string copyright = "(c) Station";
    std::string comment;
    // Stored values as written, NUL included when wanted (e.g. 64 "*" + '\0').
    std::vector<std::pair<std::string, std::string>> properties;
    std::size_t totalSize = 16384;
};

std::vector<unsigned char> BuildRealMediaFixture(const RmFixture& fixture);

// The usual stamped-file layout: KVRFN = bareName + NUL, KVRHA = 64 "*" + NUL.
RmFixture StampableFixture(const std::string& bareName);

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Number of open file descriptors of this process.
int OpenFdCount();

} // namespace sorvane::testing
