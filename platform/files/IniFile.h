#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {

// A settings file with Windows profile semantics: sections and keys are matched without regard to
// case, names keep their blanks exactly, Booleans are written 1/0 and read as integers (non-zero is
// true), integers are read as decimal or as hexadecimal after "0x", floats in the C locale. A value
// that is absent or does not read as the asked type yields the caller's default.
// Every write goes to disk at once: temporary file + fsync + rename, so a power cut leaves the old
// file or the new one, never half of either. Each call opens (reads) the file afresh, so several
// IniFile objects on one path see each other's writes. A path that is no regular file (a FIFO, a
// device, a folder) is never waited on: it reads as absent, every write fails, and `log` is told once
// per object. Not thread-safe: main thread only.
class IniFile {
public:
    using LogSink = std::function<void(const std::string& line)>;
    explicit IniFile(std::string path, LogSink log = {});

    const std::string& path() const { return path_; }

    std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
    std::int64_t readInteger(const std::string& section, const std::string& key, std::int64_t def) const;
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    double readFloat(const std::string& section, const std::string& key, double def) const;

    // Write results: false when the file could not be written (the old file is then untouched).
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    bool writeInteger(const std::string& section, const std::string& key, std::int64_t value);
    bool writeBool(const std::string& section, const std::string& key, bool value);
    bool writeFloat(const std::string& section, const std::string& key, double value);

    bool deleteKey(const std::string& section, const std::string& key);
    bool eraseSection(const std::string& section);

    // One reading of a section: whether the file holds it, and the value of each key asked, in the
    // order asked ("" for a key that is not there). Nothing when the file is there but cannot be read
    // now, with the system's reason in `problem` ("Too many open files"), so that a reader never takes
    // a file it could not read for one without its keys. An absent file reads as empty.
    struct SectionReading {
        bool exists = false;
        std::vector<std::string> values;
    };
    std::optional<SectionReading> readSectionOnce(const std::string& section, const std::vector<std::string>& keys,
                                                  std::string& problem) const;

    bool sectionExists(const std::string& section) const;
    bool valueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> readSection(const std::string& section) const; // the section's key names
    std::vector<std::string> readSections() const;

private:
    std::function<void(const std::string&)> noteOnce() const;

    std::string path_;
    LogSink log_;
    mutable bool noted_ = false;
};

} // namespace sorvane::platform
