#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace sorvane {

// The version values of one program file.
struct TFileVersionRec {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Release = 0;
    std::int32_t Build = 0;
    std::int64_t VersionNumber = 0; // (Major << 48) | (Minor << 32) | (Release << 16) | Build
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string OriginalFileName;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    std::string Language;
};

// The ELF section in which the build stores a program's version values: NUL-terminated
// "Key=Value" texts one after another (cmake/SorvaneVersion.cmake generates it).
inline constexpr const char* kVersionSectionName = ".sorvane_version";

// Reads the version values that the build put into a program file. The file is read from disk and
// never run or mapped: its ELF section table is searched for the version section, every offset
// checked against the file's size. Main thread only.
class TKVRFileVersion {
public:
    // Reads the file's version values. Throws std::runtime_error "KVRFileVersion error - ..." for an
    // empty name and for a file that does not exist. A file that exists counts as loaded, also when it
    // has no version values (not an ELF file, or one built without them): every value is then empty.
    void LoadFile(const std::string& fileName);
    // The first translation as 8 upper-case hex digits (language, code page), empty when none.
    std::string TranslationText() const { return translation_; }
    // One value by its key ("CompanyName", ...), empty when absent.
    std::string StringValue(const std::string& key) const;
    // Copies the values of the loaded file (all empty for a file without version values). Throws
    // "KVRFileVersion error - ... Please specify a valid filename. ... does not exist!" when nothing was
    // loaded (no LoadFile yet, or the file did not exist).
    void GetVersionInfo(TFileVersionRec& info) const;

    const std::string& FileName() const { return fileName_; }
    bool Loaded() const { return loaded_; }
    const TFileVersionRec& VersionInfo() const { return info_; }

    // The version section's bytes of an ELF file's image; empty when there is none (exposed for tests).
    static std::string ReadVersionSection(const std::string& image);
    // The display name of a Windows-style language identifier ("0409" -> "English (United States)").
    static std::string LanguageName(unsigned languageId);

private:
    std::string fileName_;
    std::string translation_;
    bool loaded_ = false;
    TFileVersionRec info_;
    std::map<std::string, std::string> values_;
};

} // namespace sorvane
