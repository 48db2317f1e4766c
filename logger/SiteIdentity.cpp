/*
 * Settles the names under which this machine records and checks that the file ID can be part of a
 * file name. Host and account names come from the operating system, are turned into first-run
 * defaults, and give way to values already in the settings file. The start-up check then measures
 * the ID against the task folders on the fixed drives. Nothing is kept between calls.
 */
#include "logger/SiteIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "recordings/RecordingFileName.h"
#include "recordings/TaskFolders.h"
#include "platform/files/DriveTable.h"
#include "platform/files/IniFile.h"

namespace sorvane {

std::string SanitisedHostName(const std::string& hostName) {
    std::string name = hostName;
    for (char& c : name) {
        // The ranges are compared directly, so the result does not depend on the C locale; each
        // byte of a multi-byte UTF-8 character becomes its own "-".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep)
            c = '-';
    }
    return name.empty() ? std::string("Sorvane") : name;
}

std::string MachineHostName() {
    char buffer[256] = {};
    // One byte less than the zeroed buffer is offered, so a name cut short still ends in a null.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
}

std::string AccountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The name found points into the local buffer; returning it as a std::string copies it before
    // the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    return {};
}

TRecordingIdentity LoadSiteIdentity(platform::IniFile& settings, const std::string& hostName,
                                    const std::string& accountName, std::string* writeError) {
    const std::string host = SanitisedHostName(hostName);
    auto keyOr = [&](const char* key, const std::string& fallback) {
        if (settings.valueExists(kSiteSection, key))
            return settings.readString(kSiteSection, key, fallback);
        // A failed write does not stop the load: the default is still used for this run. With
        // several failures, writeError names the last key.
        if (!settings.writeString(kSiteSection, key, fallback) && writeError)
            *writeError = "cannot write the default of \"" + std::string(key) + "\" to " + settings.path();
        return fallback;
    };
    TRecordingIdentity identity;
    identity.FileID = keyOr(kFileIDKey, host);
    identity.OnScreen = keyOr(kOnScreenKey, host);
    identity.UserName = keyOr(kUserNameKey, accountName.empty() ? std::string("Sorvane") : accountName);
    return identity;
}

std::optional<std::string> StartupFileIDProblem(const std::string& fileId, const platform::ILocaleTexts& locale,
                                                const platform::IDriveTable& drives) {
    if (fileId.find(' ') != std::string::npos)
        return std::string(kFileIDHasBlankText);
    // The limit starts at the default and can only shrink as folders are measured.
    std::size_t nameMax = kDefaultNameMax;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!drives.isFixedDrive(letter))
            continue;
        const std::string root = drives.rootOf(letter);
        if (root.empty())
            continue;
        for (TRecordingTask task : {TRecordingTask::Log, TRecordingTask::HiFi}) {
            // The task folder when it exists, else the nearest folder that does (where it will be made).
            std::filesystem::path folder = TaskDirectory(root, task);
            std::error_code error;
            // Climbs from a folder not made yet, e.g. /mnt/d/Logger/Audio/ to /mnt/d when Logger
            // is absent. The root_path test ends the climb at "/", whose parent is itself.
            while (!folder.empty() && !std::filesystem::is_directory(folder, error) && folder != folder.root_path())
                folder = folder.parent_path();
            if (!folder.empty())
                nameMax = std::min(nameMax, NameMaxOf(folder.string()));
        }
    }
    return FileIDProblem(fileId, locale, nameMax);
}

std::string BadFileIDMessage(const std::string& fileId, const std::string& problem) {
    return "Major Trouble!\r" + fileId + " - " + problem;
}

} // namespace sorvane
