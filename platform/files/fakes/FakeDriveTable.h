#pragma once
#include "platform/files/DriveTable.h"

#include <array>
#include <cstdint>
#include <string>

namespace sorvane::platform {

// A drive table that tests set up by hand: which letters map to which folders, which of them are
// fixed drives, their size and free space, and a space query that fails. Letters mapped with setRoot
// are fixed drives until setFixed(letter, false). Main thread only, like the real one.
class FakeDriveTable final : public IDriveTable {
public:
    // Maps a letter to a folder and makes it a fixed drive.
    void setRoot(char letter, std::string root);
    // Forgets a letter's mapping.
    void removeDrive(char letter);
    // A mapped letter that is not a fixed drive (network, removable, missing root, same file system).
    void setFixed(char letter, bool fixed);
    void setSpace(char letter, std::uint64_t sizeBytes, std::uint64_t freeBytes);
    void setFreeBytes(char letter, std::uint64_t freeBytes);
    // A disk whose free space follows its files: sizeBytes less foreignBytes (what other programs
    // keep there) less the sizes of the regular files below the letter's root, counted at each query.
    void setVolume(char letter, std::uint64_t sizeBytes, std::uint64_t foreignBytes);
    // Makes spaceOf answer nullopt for the letter while it is on.
    void setSpaceQueryFails(char letter, bool fails);

    int refreshCount() const { return refreshCount_; }
    int spaceQueryCount() const { return spaceQueryCount_; }

    void refresh() override { ++refreshCount_; }
    bool isFixedDrive(char letter) const override;
    std::string fixedDriveLetters() const override;
    std::string rootOf(char letter) const override;
    std::optional<DriveSpace> spaceOf(char letter) const override;

private:
    struct Drive {
        std::string root;
        bool fixed = false;
        bool spaceFails = false;
        DriveSpace space;
        bool volume = false;
        std::uint64_t foreignBytes = 0;
    };
    Drive* find(char letter);
    const Drive* find(char letter) const;

    std::array<Drive, 26> drives_{};
    int refreshCount_ = 0;
    mutable int spaceQueryCount_ = 0;
};

} // namespace sorvane::platform
