/*
 * Translates registry-style addresses into sections and entries of one ini file. A root and key
 * path become a section name through keyName, a value name becomes an entry name through valueKey,
 * and each operation then opens its own IniFile on the stored path. The object holds nothing but
 * that path.
 */
#include "platform/files/Registry.h"

#include "platform/files/IniFile.h"
#include "platform/files/ProgramFolder.h"

namespace sorvane::platform {

namespace {

std::string valueKey(const std::string& valueName)
{
    return valueName.empty() ? std::string(Registry::kDefaultValueName) : valueName;
}

} // namespace

Registry::Registry() : Registry(programFolder()) {}

Registry::Registry(std::string folder)
{
    // An empty folder gets no slash, since that would point at the file system's root; the file
    // name then stays relative to the current directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    filePath_ = folder + kFileName;
}

std::string Registry::keyName(const std::string& root, const std::string& keyPath)
{
    std::size_t first = 0;
    std::size_t last = keyPath.size();
    while (first < last && keyPath[first] == '\\')
        ++first;
    // Stopping at first keeps a path made only of backslashes from underflowing; it ends up empty
    // and names the root itself.
    while (last > first && keyPath[last - 1] == '\\')
        --last;
    const std::string path = keyPath.substr(first, last - first);
    return path.empty() ? root : root + "\\" + path;
}

bool Registry::keyExists(const std::string& root, const std::string& keyPath) const
{
    return IniFile(filePath_).sectionExists(keyName(root, keyPath));
}

std::optional<std::string> Registry::readValue(const std::string& root, const std::string& keyPath,
                                               const std::string& valueName) const
{
    const IniFile store(filePath_);
    const std::string section = keyName(root, keyPath);
    const std::string key = valueKey(valueName);
    // Asking first lets an entry with empty text be told from a missing one.
    if (!store.valueExists(section, key))
        return std::nullopt;
    return store.readString(section, key, {});
}

bool Registry::writeValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                          const std::string& value)
{
    return IniFile(filePath_).writeString(keyName(root, keyPath), valueKey(valueName), value);
}

bool Registry::deleteValue(const std::string& root, const std::string& keyPath, const std::string& valueName)
{
    return IniFile(filePath_).deleteKey(keyName(root, keyPath), valueKey(valueName));
}

} // namespace sorvane::platform
