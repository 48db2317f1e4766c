/*
 * Reads a program file's bytes, finds one named section by walking the ELF section headers, and
 * splits its NUL-separated "Key=Value" texts into a map. LoadFile drives this: it clears the old
 * state, checks the file, passes the image through ReadVersionSection and sectionOf, then fills
 * info_ from the map through StringValue. GetVersionInfo hands that record out once a LoadFile has
 * found its file. A foreign file or one with broken offsets ends in empty values, while an empty
 * name or a missing file throws.
 */
#include "logger/KVRFileVersion.h"

#include <charconv>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::uintmax_t kLargestProgramFile = 512u * 1024u * 1024u;

template <typename T>
bool readAt(const std::string& image, std::uint64_t offset, T& value) {
    // Comparing with the bytes that remain avoids adding to `offset`, which could wrap: with 100
    // bytes and offset 96, an 8-byte read fails because 4 < 8. The value is copied out because
    // file offsets need not be aligned for T.
    if (offset > image.size() || image.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return true;
}

template <typename Ehdr, typename Shdr>
std::string sectionOf(const std::string& image, const char* wanted) {
    Ehdr header{};
    // The entry size must match the struct, as the table is stepped by sizeof(Shdr). The index
    // test also rejects a header whose e_shnum is 0.
    if (!readAt(image, 0, header) || header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum)
        return {};
    Shdr names{};
    if (!readAt(image, header.e_shoff + std::uint64_t(header.e_shstrndx) * sizeof(Shdr), names))
        return {};
    if (names.sh_offset > image.size() || image.size() - names.sh_offset < names.sh_size)
        return {};
    const std::string_view table(image.data() + names.sh_offset, names.sh_size);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!readAt(image, header.e_shoff + std::uint64_t(i) * sizeof(Shdr), section))
            return {};
        if (section.sh_name >= table.size())
            continue;
        const std::string_view rest = table.substr(section.sh_name);
        const std::string_view name = rest.substr(0, rest.find('\0'));
        // SHT_NOBITS sections take up no bytes in the file, so their offset and size must not be
        // used to cut the image.
        if (name != wanted || section.sh_type == SHT_NOBITS)
            continue;
        if (section.sh_offset > image.size() || image.size() - section.sh_offset < section.sh_size)
            return {};
        return image.substr(section.sh_offset, section.sh_size);
    }
    return {};
}

std::string text(const char* start, std::size_t size) { return std::string(start, size); }

} // namespace

std::string TKVRFileVersion::ReadVersionSection(const std::string& image) {
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        return {};
    // Headers are copied into host structs without byte swapping, so big-endian files are turned
    // away.
    if (image[EI_DATA] != ELFDATA2LSB)
        return {};
    if (image[EI_CLASS] == ELFCLASS64)
        return sectionOf<Elf64_Ehdr, Elf64_Shdr>(image, kVersionSectionName);
    if (image[EI_CLASS] == ELFCLASS32)
        return sectionOf<Elf32_Ehdr, Elf32_Shdr>(image, kVersionSectionName);
    return {};
}

std::string TKVRFileVersion::LanguageName(unsigned languageId) {
    switch (languageId) {
    case 0x0409: return "English (United States)";
    case 0x0809: return "English (United Kingdom)";
    case 0x0C09: return "English (Australia)";
    case 0x0407: return "German (Germany)";
    case 0x040C: return "French (France)";
    default: return {};
    }
}

void TKVRFileVersion::LoadFile(const std::string& fileName) {
    // State is cleared before the checks, so a failed load leaves no values of the previous file;
    // the name is kept for GetVersionInfo's message.
    fileName_ = fileName;
    info_ = TFileVersionRec{};
    values_.clear();
    translation_.clear();
    loaded_ = false;
    if (fileName.empty())
        throw std::runtime_error("KVRFileVersion error - \r\rPlease specify a filename.");
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        throw std::runtime_error("KVRFileVersion error - \r\rThe file \"" + fileName + "\" does not exist!");
    // An existing file is loaded, with or without version values.
    loaded_ = true;
    const std::uintmax_t size = std::filesystem::file_size(fileName, error);
    if (error || size > kLargestProgramFile)
        return;
    std::ifstream in(fileName, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string section = ReadVersionSection(image);
    if (section.empty())
        return;

    std::size_t at = 0;
    // A last text without its NUL runs to the section's end. Texts without a key are skipped, a
    // value may itself contain '=', and a repeated key keeps its last value.
    while (at < section.size()) {
        std::size_t end = section.find('\0', at);
        if (end == std::string::npos)
            end = section.size();
        const std::string entry = text(section.data() + at, end - at);
        at = end + 1;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && eq > 0)
            values_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (values_.empty())
        return;

    // A part must fit in 16 bits. The test before each digit stops long numbers before they can
    // overflow: 65535 is accepted, while 65536, 70000 and "1a" give 0.
    auto number = [](const std::string& part) -> std::int32_t {
        std::int32_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9' || value > 6553)
                return 0;
            value = value * 10 + (c - '0');
        }
        return value > 65535 ? 0 : value;
    };
    std::int32_t parts[4] = {0, 0, 0, 0};
    const std::string version = StringValue("FileVersion");
    std::size_t from = 0;
    // `from` may equal the length, so "3." reads its empty second part as 0. "3.2.1" gives 3, 2,
    // 1, 0, and a fifth part is ignored.
    for (int i = 0; i < 4 && from <= version.size(); ++i) {
        const std::size_t dot = version.find('.', from);
        parts[i] = number(version.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    info_.Major = parts[0];
    info_.Minor = parts[1];
    info_.Release = parts[2];
    info_.Build = parts[3];
    info_.VersionNumber = (std::int64_t(parts[0]) << 48) | (std::int64_t(parts[1]) << 32) |
                          (std::int64_t(parts[2]) << 16) | std::int64_t(parts[3]);
    translation_ = StringValue("Translation");
    info_.CompanyName = StringValue("CompanyName");
    info_.FileDescription = StringValue("FileDescription");
    info_.FileVersion = version;
    info_.InternalName = StringValue("InternalName");
    info_.LegalCopyright = StringValue("LegalCopyright");
    info_.OriginalFileName = StringValue("OriginalFileName");
    info_.ProductName = StringValue("ProductName");
    info_.ProductVersion = StringValue("ProductVersion");
    info_.Comments = StringValue("Comments");
    unsigned languageId = 0;
    // The length test guards the four characters read: "040904E4" yields 0x0409, English (United
    // States). An unlisted identifier leaves Language empty.
    if (translation_.size() >= 4 &&
        std::from_chars(translation_.data(), translation_.data() + 4, languageId, 16).ec == std::errc())
        info_.Language = LanguageName(languageId);
}

std::string TKVRFileVersion::StringValue(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

void TKVRFileVersion::GetVersionInfo(TFileVersionRec& info) const {
    if (!loaded_)
        throw std::runtime_error("KVRFileVersion error - \r\rPlease specify a valid filename.\r\rThe file \"" + fileName_ +
                                 "\" does not exist!");
    info = info_;
}

} // namespace sorvane
