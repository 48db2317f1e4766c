#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// One known recording of a task: the file name, ",," and the directory (with its trailing "/"),
// for instance "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm,,/srv/rec1/Logger/Audio/".
struct TFileListEntry {
    std::string Name;
    std::string Directory;

    std::string Path() const { return Directory + Name; }
    std::string Text() const { return Make(Name, Directory); }

    static std::string Make(const std::string& name, const std::string& directory);
    // Splits an entry at its first ",,". The directory is taken whole: Linux task directories are
    // far longer than the 20 characters a drive-letter directory needed, and a cut directory
    // would point at another file. nullopt when the entry has no ",," or an empty name.
    static std::optional<TFileListEntry> Read(std::string_view entry);
};

// Compares two texts without regard to ASCII case: <0, 0, >0.
int CompareTextIgnoringCase(std::string_view a, std::string_view b);

// A task's known recordings as entry texts, kept sorted without regard to case, so it runs from
// the oldest recording to the newest; an entry equal (ignoring case) to one already present is
// ignored. Main thread only.
class TSortedFileList {
public:
    // False when an equal entry was already there (the list is then unchanged).
    bool Add(const std::string& entry);
    void Clear() { entries_.clear(); }
    bool Empty() const { return entries_.empty(); }
    std::size_t Count() const { return entries_.size(); }
    const std::string& operator[](std::size_t index) const { return entries_.at(index); }
    // Position of an entry equal to text (ignoring case), nullopt when absent.
    std::optional<std::size_t> IndexOf(std::string_view text) const;
    // Whether an entry names a file of this name (ignoring case), in any directory.
    bool HasName(std::string_view name) const;
    void Delete(std::size_t index);
    // Removes and returns the oldest entry; nullopt when the list is empty.
    std::optional<std::string> TakeFirst();
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
};

} // namespace sorvane
