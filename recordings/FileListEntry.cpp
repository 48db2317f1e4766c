/*
 * Keeps a task's recordings as single texts and looks them up by binary search. Adding, finding an
 * entry and finding a name share one bound search and one case-blind comparison, and the list must
 * stay sorted by exactly that comparison. A change to the comparison therefore affects order,
 * duplicates and lookups together.
 */
#include "recordings/FileListEntry.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::string_view kSeparator = ",,";

unsigned char lowerAscii(char c)
{
    // Going through unsigned char makes bytes from 0x80 up, such as UTF-8 ones, sort after ASCII
    // instead of before it.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

} // namespace

std::string TFileListEntry::Make(const std::string& name, const std::string& directory)
{
    return name + std::string(kSeparator) + directory;
}

std::optional<TFileListEntry> TFileListEntry::Read(std::string_view entry)
{
    const std::size_t at = entry.find(kSeparator);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    // "a.rm,,/x/" gives "a.rm" and "/x/"; an empty directory is accepted, and a name containing
    // ",," would be split too early.
    return TFileListEntry{std::string(entry.substr(0, at)), std::string(entry.substr(at + kSeparator.size()))};
}

int CompareTextIgnoringCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = lowerAscii(a[i]);
        const unsigned char y = lowerAscii(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text comes first, which places a bare prefix before
    // the entries that begin with it.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

auto lowerBound(const std::vector<std::string>& entries, std::string_view text)
{
    return std::lower_bound(entries.begin(), entries.end(), text, [](const std::string& e, std::string_view t) {
        return CompareTextIgnoringCase(e, t) < 0;
    });
}

} // namespace

bool TSortedFileList::Add(const std::string& entry)
{
    const auto at = lowerBound(entries_, entry);
    if (at != entries_.end() && CompareTextIgnoringCase(*at, entry) == 0)
        return false;
    // Inserting at the bound keeps the order without sorting again, but shifts later positions by
    // one.
    entries_.insert(at, entry);
    return true;
}

std::optional<std::size_t> TSortedFileList::IndexOf(std::string_view text) const
{
    const auto at = lowerBound(entries_, text);
    if (at == entries_.end() || CompareTextIgnoringCase(*at, text) != 0)
        return std::nullopt;
    return static_cast<std::size_t>(at - entries_.begin());
}

bool TSortedFileList::HasName(std::string_view name) const
{
    // Every entry of the name begins with name + ",,", and those sort together from there on.
    const std::string prefix = std::string(name) + std::string(kSeparator);
    const auto at = lowerBound(entries_, prefix);
    // The bound can land on another name: looking for "b.rm" may find "b.rm2,,/x/", so the prefix
    // itself has to be compared.
    return at != entries_.end() && at->size() >= prefix.size() &&
           CompareTextIgnoringCase(std::string_view(*at).substr(0, prefix.size()), prefix) == 0;
}

void TSortedFileList::Delete(std::size_t index)
{
    // Erasing past the end would be undefined behaviour, so a bad index throws first.
    if (index >= entries_.size())
        throw std::out_of_range("TSortedFileList: index out of range");
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<std::string> TSortedFileList::TakeFirst()
{
    if (entries_.empty())
        return std::nullopt;
    // The first text is the oldest only while the serials have equally many digits before the
    // point, since "9999" sorts after "38000".
    std::string first = std::move(entries_.front());
    entries_.erase(entries_.begin());
    return first;
}

} // namespace sorvane
