#pragma once
#include <optional>
#include <string>

namespace sorvane::platform {

// The key store that stands in for the system registry: the file "registry.ini" in a folder (by
// default the program folder, where the build writes it). Each section is a key path with its root
// ("HKEY_CLASSES_ROOT\Software\RealNetworks\Preferences\DT_Codecs"), each entry a named value, and
// "@" the key's default (unnamed) value. Key paths and value names match without regard to case, as
// in the registry. The system only opens keys and reads values; writing is for set-up and tests.
// Main thread only.
class Registry {
public:
    static constexpr const char* kFileName = "registry.ini";
    static constexpr const char* kDefaultValueName = "@";

    // The store in the program folder.
    Registry();
    // The store in the given folder (tests, tools).
    explicit Registry(std::string folder);

    const std::string& filePath() const { return filePath_; }

    // The section of a key: the root, a backslash, and the path without leading or trailing
    // backslashes ("HKEY_CLASSES_ROOT", "\Software\X\" -> "HKEY_CLASSES_ROOT\Software\X").
    static std::string keyName(const std::string& root, const std::string& keyPath);

    // Whether the key can be opened for reading.
    bool keyExists(const std::string& root, const std::string& keyPath) const;
    // A named value of a key, or its default value when valueName is empty; nullopt when the key or
    // the value does not exist.
    std::optional<std::string> readValue(const std::string& root, const std::string& keyPath,
                                         const std::string& valueName = {}) const;

    bool writeValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                    const std::string& value);
    bool deleteValue(const std::string& root, const std::string& keyPath, const std::string& valueName);

private:
    std::string filePath_;
};

} // namespace sorvane::platform
