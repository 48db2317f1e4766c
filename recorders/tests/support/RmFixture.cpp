/*
 * Builds RealMedia-shaped bytes in memory and moves them to and from disk for the tests. The
 * builder appends big-endian fields to one growing vector; a chunk whose length is not known yet
 * gets a zero size that is overwritten once its content is in. The folder and descriptor helpers
 * let a test clean up after itself and notice leaked handles.
 */
#include "recorders/tests/support/RmFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvane::testing {

namespace {

void Put32(std::vector<unsigned char>& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v >> 24));
    b.push_back(static_cast<unsigned char>(v >> 16));
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

void Put16(std::vector<unsigned char>& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

void PutText(std::vector<unsigned char>& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

// Overwrites four bytes that are already in the vector; at + 3 must be below b.size(), as nothing
// is checked or grown here.
void Set32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<unsigned char>(v >> 24);
    b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8);
    b[at + 3] = static_cast<unsigned char>(v);
}

} // namespace

std::vector<unsigned char> BuildRealMediaFixture(const RmFixture& f)
{
    std::vector<unsigned char> b;
    PutText(b, ".RMF");
    // The size counts the tag and itself: 4 + 4 + 2 + 4 + 4 = 18.
    Put32(b, 18);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 4);

    PutText(b, "PROP");
    Put32(b, 50);
    b.resize(b.size() + 42, 0);

    std::size_t cont = b.size();
    PutText(b, "CONT");
    Put32(b, 0);
    Put16(b, 0);
    for (const std::string* s : {&f.title, &f.author, &f.copyright, &f.comment}) {
        Put16(b, static_cast<std::uint32_t>(s->size()));
        PutText(b, *s);
    }
    // The size field sits 4 bytes in, after the tag. With the default strings it becomes 10 + 4 *
    // 2 + 23 = 41.
    Set32(b, cont + 4, static_cast<std::uint32_t>(b.size() - cont));

    std::size_t mdpr = b.size();
    PutText(b, "MDPR");
    Put32(b, 0);
    Put16(b, 0);
    PutText(b, "logical-fileinfo");
    Put32(b, static_cast<std::uint32_t>(f.properties.size()));
    for (const auto& [name, value] : f.properties) {
        std::size_t prop = b.size();
        Put32(b, 0);
        Put16(b, 0);
        // The name length is a single byte, so a name must stay within 255 bytes; the value length
        // below has two.
        b.push_back(static_cast<unsigned char>(name.size()));
        PutText(b, name);
        Put32(b, 2); // text
        Put16(b, static_cast<std::uint32_t>(value.size()));
        PutText(b, value);
        // A property starts with its size, without a tag, so the patch goes to prop itself. KVRHA
        // with 65 value bytes gives 13 + 5 + 65 = 83.
        Set32(b, prop, static_cast<std::uint32_t>(b.size() - prop));
    }
    Set32(b, mdpr + 4, static_cast<std::uint32_t>(b.size() - mdpr));

    if (b.size() < 2048)
        b.resize(2048, 0);
    PutText(b, "DATA");
    Put32(b, 0);
    // The arithmetic wraps at 256, so the same totalSize gives the same bytes on each run: 17
    // leads to 2, then 187.
    unsigned char x = 17;
    while (b.size() < f.totalSize) {
        x = static_cast<unsigned char>(x * 73 + 41);
        b.push_back(x);
    }
    // Cuts the result when totalSize is smaller than what the headers already took, so the size is
    // exact either way.
    b.resize(f.totalSize);
    return b;
}

RmFixture StampableFixture(const std::string& bareName)
{
    RmFixture f;
    f.properties = {{"KVRFN", bareName + std::string(1, '\0')},
                    {"KVRHA", std::string(64, '*') + std::string(1, '\0')}};
    return f;
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-rec-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int OpenFdCount()
{
    int n = 0;
    // The iterator's own descriptor is counted too, so compare two results of this function rather
    // than expecting an absolute number.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace sorvane::testing
