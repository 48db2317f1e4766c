/*
 * Keeps one slot per drive letter in memory, which the setters fill and the queries read, both
 * through find. A letter outside A to Z has no slot: setters ignore it and queries answer as for
 * no drive. Free space is either the stored figure or, for a letter set up with setVolume, worked
 * out from the files on disk at each query.
 */
#include "platform/files/fakes/FakeDriveTable.h"

#include <filesystem>

namespace sorvane::platform {

FakeDriveTable::Drive* FakeDriveTable::find(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    return &drives_[static_cast<std::size_t>(letter - 'A')];
}

const FakeDriveTable::Drive* FakeDriveTable::find(char letter) const
{
    // The cast lets both overloads share one lookup; that lookup changes nothing, and the result
    // is const again.
    return const_cast<FakeDriveTable*>(this)->find(letter);
}

void FakeDriveTable::setRoot(char letter, std::string root)
{
    if (Drive* d = find(letter)) {
        // A lone "/" is kept, since stripping it would leave an empty root, which counts as
        // unmapped.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        d->root = std::move(root);
        // A and B are never fixed drives.
        d->fixed = letter != 'A' && letter != 'B' && letter != 'a' && letter != 'b';
    }
}

void FakeDriveTable::removeDrive(char letter)
{
    if (Drive* d = find(letter))
        *d = Drive{};
}

void FakeDriveTable::setFixed(char letter, bool fixed)
{
    if (Drive* d = find(letter))
        d->fixed = fixed && !d->root.empty();
}

void FakeDriveTable::setSpace(char letter, std::uint64_t sizeBytes, std::uint64_t freeBytes)
{
    if (Drive* d = find(letter))
        d->space = DriveSpace{sizeBytes, freeBytes};
}

void FakeDriveTable::setVolume(char letter, std::uint64_t sizeBytes, std::uint64_t foreignBytes)
{
    if (Drive* d = find(letter)) {
        // The 0 is only a filler: in volume mode spaceOf replaces the free bytes in its answer.
        d->space = DriveSpace{sizeBytes, 0};
        d->volume = true;
        d->foreignBytes = foreignBytes;
    }
}

void FakeDriveTable::setFreeBytes(char letter, std::uint64_t freeBytes)
{
    if (Drive* d = find(letter))
        d->space.freeBytes = freeBytes;
}

void FakeDriveTable::setSpaceQueryFails(char letter, bool fails)
{
    if (Drive* d = find(letter))
        d->spaceFails = fails;
}

bool FakeDriveTable::isFixedDrive(char letter) const
{
    const Drive* d = find(letter);
    return d && d->fixed;
}

std::string FakeDriveTable::fixedDriveLetters() const
{
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (isFixedDrive(letter))
            letters += letter;
    }
    return letters;
}

std::string FakeDriveTable::rootOf(char letter) const
{
    const Drive* d = find(letter);
    return d ? d->root : std::string();
}

std::optional<DriveSpace> FakeDriveTable::spaceOf(char letter) const
{
    // Counted before the checks, so refused queries count as well.
    ++spaceQueryCount_;
    const Drive* d = find(letter);
    if (!d || !d->fixed || d->spaceFails)
        return std::nullopt;
    if (!d->volume)
        return d->space;
    namespace fs = std::filesystem;
    std::uint64_t taken = d->foreignBytes;
    std::error_code error;
    for (fs::recursive_directory_iterator it(d->root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error))
            taken += it->file_size(error);
    DriveSpace space = d->space;
    // Stops at zero because the subtraction is unsigned: a size of 100 with 110 taken gives 0
    // free.
    space.freeBytes = taken < space.sizeBytes ? space.sizeBytes - taken : 0;
    return space;
}

} // namespace sorvane::platform
