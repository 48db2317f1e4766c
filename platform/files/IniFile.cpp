/*
 * Keeps settings as sections of key=value lines in a text file and changes single values without
 * disturbing the other lines. A call loads the file into a Document of classified lines, searches
 * or edits that, and, when it changes something, hands the joined text to writeFileAtomically. No
 * document is kept between calls, so an edit starts from what is on disk at that moment. A file
 * that exists but cannot be read gives no document at all, which makes writers stop instead of
 * replacing it with a nearly empty one. The only state that changes between calls is the flag that
 * limits the log to one line per object.
 */
#include "platform/files/IniFile.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/NumberFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

namespace sorvane::platform {

namespace {

// ---- text helpers ------------------------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, so that text must outlive the result. A string of blanks
// gives an empty view.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds A to Z only and ignores the locale, so bytes of non-ASCII letters have to match exactly.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Profile names match without regard to (ASCII) case; blanks inside the name count.
bool sameName(std::string_view a, std::string_view b)
{
    // Only the outer blanks are dropped: " Key 1" matches "KEY 1", but "Key1" does not.
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    }
    return true;
}

// A value read back loses one pair of enclosing quotes, as the profile functions do.
std::string unquote(std::string_view value)
{
    value = trim(value);
    // The length test keeps a lone quote character, which is its own first and last character,
    // from being taken for a pair. Trimming comes first, so blanks outside the quotes go and
    // blanks inside them stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// A value whose outer blanks or enclosing quotes would be lost on reading is written in double quotes,
// so that every value reads back exactly as written.
std::string quoteForWriting(const std::string& value)
{
    if (value.empty())
        return value;
    // Must mirror unquote: whatever that would strip gets an extra pair here. The value "a" with
    // its quotes is written as ""a"", and reading removes just the outer pair.
    const bool outerBlank = isBlank(value.front()) || isBlank(value.back());
    const bool enclosed = value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
                          && value.back() == value.front();
    if (outerBlank || enclosed)
        return '"' + value + '"';
    return value;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool validSectionName(std::string_view name)
{
    // The name must read back from a "[name]" line: classify ends it at the first ']', and a line
    // break would split the header in two. Breaks are looked for in the untrimmed name, because
    // trim counts '\r' as a blank and would hide one at the ends.
    return !trim(name).empty() && !hasLineBreak(name) && name.find(']') == std::string_view::npos;
}

bool validKeyName(std::string_view name)
{
    // Refuses names that classify would read differently: key "a=b" with value 1 would come back
    // as key "a" with value "b=1", and a leading '[' or ';' would turn the entry into a header or
    // a comment. The first character is tested after trimming, since entryText writes the trimmed
    // name.
    const std::string_view t = trim(name);
    return !t.empty() && !hasLineBreak(name) && name.find('=') == std::string_view::npos && t.front() != '['
           && t.front() != ';';
}

// ---- the file as lines -------------------------------------------------------------------------

enum class LineKind { Other, Section, Entry };

// Only text goes back to disk; the other fields are derived from it by classify for searching.
// Code that edits an entry must therefore change text, or the edit is lost on saving.
struct Line {
    std::string text;
    LineKind kind = LineKind::Other;
    std::string name;  // section name or key name, trimmed
    std::string value; // entry value as read (unquoted)
};

struct Document {
    std::vector<Line> lines;
};

Line classify(std::string text)
{
    Line line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // The text is moved into the line before the view is taken, so that t refers to the string
    // that stays alive.
    line.text = std::move(text);
    const std::string_view t = trim(line.text);
    // Blank lines and comments keep kind Other with their text, which is how they survive a
    // rewrite.
    if (t.empty() || t.front() == ';')
        return line;
    if (t.front() == '[') {
        // Anything after the first ']' is ignored: "[ Audio ] x" names the section "Audio". A '['
        // without a ']' stays Other, so it does not end the section it stands in.
        const std::size_t close = t.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = std::string(trim(t.substr(1, close - 1)));
        }
        return line;
    }
    line.kind = LineKind::Entry;
    // The first '=' splits the line, so a value may hold more of them: "Path = a=b" gives "Path"
    // and "a=b".
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        line.name = std::string(t); // a key without a value
    } else {
        line.name = std::string(trim(t.substr(0, eq)));
        line.value = unquote(t.substr(eq + 1));
    }
    return line;
}

// Reads the whole file; a missing file is an empty document. nullopt when it exists but cannot be
// read, or is no regular file: a FIFO or a device is never waited on (it is opened without blocking)
// and never read; `note` is told once why. `unreadable` (when given) then holds the system's error,
// or 0 for a file that is no regular file, which readers take for an absent one.
std::optional<Document> load(const std::string& path, const std::function<void(const std::string&)>& note,
                             int* unreadable = nullptr)
{
    Document doc;
    if (unreadable)
        *unreadable = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path through something that is no folder, counts as empty, so the
        // first write can create the file.
        if (errno == ENOENT || errno == ENOTDIR)
            return doc;
        if (unreadable)
            *unreadable = errno;
        return std::nullopt;
    }
    struct stat info{};
    // Checked on the open descriptor rather than the path, so it is the opened file itself that is
    // judged. A folder also opens for reading and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        note("the settings file " + path + " is not a regular file; it is read as absent and cannot be written");
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The error is stored before close, which may change errno.
            if (unreadable)
                *unreadable = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A byte-order mark left by an editor is no part of the first line.
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A final '\n' yields no extra empty line: "a\nb\n" gives two lines, and save writes the same
    // text again. A last line without '\n' is still taken.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        doc.lines.push_back(classify(content.substr(start, end - start)));
        start = end + 1;
    }
    return doc;
}

// Calls visit(index) for every entry line of the named section, in file order. Sections that appear
// more than once are taken together.
template <class Visit>
void forEachEntry(const Document& doc, const std::string& section, Visit visit)
{
    // Entries above the first header belong to no section and are never visited. The visitor may
    // change the text or value of a line but must not add or remove lines, as the loop is walking
    // over them.
    bool inSection = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        if (line.kind == LineKind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == LineKind::Entry)
            visit(i);
    }
}

// The first match in file order wins when a key is repeated. The pointer leads into doc and is
// good only while its lines stay unchanged.
const Line* findEntry(const Document& doc, const std::string& section, const std::string& key)
{
    const Line* found = nullptr;
    forEachEntry(doc, section, [&](std::size_t i) {
        if (!found && sameName(doc.lines[i].name, key))
            found = &doc.lines[i];
    });
    return found;
}

// Writes the document in place of the file, atomically (see AtomicFile.h).
bool save(const std::string& path, const Document& doc)
{
    std::string content;
    // Each line ends in '\n', the last one included; classify has already taken off a trailing
    // '\r'.
    for (const Line& line : doc.lines) {
        content += line.text;
        content += '\n';
    }
    return writeFileAtomically(path, content);
}

std::string entryText(const std::string& key, const std::string& value)
{
    return std::string(trim(key)) + "=" + quoteForWriting(value);
}

bool hasSection(const Document& doc, const std::string& section)
{
    return std::any_of(doc.lines.begin(), doc.lines.end(), [&](const Line& line) {
        return line.kind == LineKind::Section && sameName(line.name, section);
    });
}

// The stored value of a key; none when the file cannot be read or the key is not there.
std::optional<std::string> storedValue(const std::optional<Document>& doc, const std::string& section,
                                       const std::string& key)
{
    if (!doc)
        return std::nullopt;
    const Line* entry = findEntry(*doc, section, key);
    if (!entry)
        return std::nullopt;
    return entry->value;
}

} // namespace

IniFile::IniFile(std::string path, LogSink log) : path_(std::move(path)), log_(std::move(log))
{
    // Calling an empty std::function throws, so a sink is put in place for callers that gave none.
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

// The returned function holds this, so it must not outlive the object. The flag is mutable because
// const readers report through it too.
std::function<void(const std::string&)> IniFile::noteOnce() const
{
    return [this](const std::string& line) {
        if (!noted_)
            log_(line);
        noted_ = true;
    };
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const
{
    return storedValue(load(path_, noteOnce()), section, key).value_or(def);
}

std::int64_t IniFile::readInteger(const std::string& section, const std::string& key, std::int64_t def) const
{
    // An absent key, an unreadable file and text that is no integer all end in def.
    const auto value = storedValue(load(path_, noteOnce()), section, key);
    return value ? parseInteger(*value).value_or(def) : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const
{
    // The default travels as 1 or 0, so it comes back unchanged when nothing usable is stored; a
    // stored 2 reads as true.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::readFloat(const std::string& section, const std::string& key, double def) const
{
    const auto value = storedValue(load(path_, noteOnce()), section, key);
    return value ? parseDecimal(*value).value_or(def) : def;
}

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    // Checked before the file is touched. A line break in the value would make its remainder a
    // line of its own.
    if (!validSectionName(section) || !validKeyName(key) || hasLineBreak(value))
        return false;
    auto doc = load(path_, noteOnce());
    if (!doc)
        return false;

    // An existing key is rewritten in place, keeping its spelling.
    bool replaced = false;
    // Only the first match is rewritten, the same one findEntry returns, so a later read sees the
    // new value even if the key is repeated.
    forEachEntry(*doc, section, [&](std::size_t i) {
        Line& line = doc->lines[i];
        if (!replaced && sameName(line.name, key)) {
            line.text = entryText(line.name, value);
            line.value = value;
            replaced = true;
        }
    });

    if (!replaced) {
        // A new key goes after the last entry of the section's first appearance; a new section at the end.
        std::optional<std::size_t> sectionLine;
        for (std::size_t i = 0; i < doc->lines.size(); ++i) {
            if (doc->lines[i].kind == LineKind::Section && sameName(doc->lines[i].name, section)) {
                sectionLine = i;
                break;
            }
        }
        Line entry = classify(entryText(key, value));
        if (sectionLine) {
            // Starts right below the header for a section without entries. With the header at 0,
            // an entry at 1, a blank line at 2 and the next header at 3, the result is 2, so the
            // blank line still separates the sections.
            std::size_t insertAt = *sectionLine + 1;
            for (std::size_t i = *sectionLine + 1; i < doc->lines.size(); ++i) {
                if (doc->lines[i].kind == LineKind::Section)
                    break;
                if (doc->lines[i].kind == LineKind::Entry)
                    insertAt = i + 1;
            }
            doc->lines.insert(doc->lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
        } else {
            // Sets a new section off by one blank line, unless the file is empty or already ends
            // in one.
            if (!doc->lines.empty() && !trim(doc->lines.back().text).empty())
                doc->lines.push_back(classify(""));
            doc->lines.push_back(classify(std::string(1, '[').append(trim(section)).append(1, ']')));
            doc->lines.push_back(std::move(entry));
        }
    }
    return save(path_, *doc);
}

bool IniFile::writeInteger(const std::string& section, const std::string& key, std::int64_t value)
{
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(const std::string& section, const std::string& key, bool value)
{
    return writeString(section, key, value ? "1" : "0");
}

bool IniFile::writeFloat(const std::string& section, const std::string& key, double value)
{
    const std::string text = formatDouble(value);
    // Parsing the text back before writing ensures that readFloat will not meet a number it must
    // replace with its default.
    if (!parseDecimal(text))
        return false; // inf and nan have no profile form that reads back
    return writeString(section, key, text);
}

bool IniFile::deleteKey(const std::string& section, const std::string& key)
{
    auto doc = load(path_, noteOnce());
    if (!doc)
        return false;
    // Every repeat of the key is collected, since removing only the first would let a later one
    // take its place. With no match the call succeeds without writing.
    std::vector<std::size_t> doomed;
    forEachEntry(*doc, section, [&](std::size_t i) {
        if (sameName(doc->lines[i].name, key))
            doomed.push_back(i);
    });
    if (doomed.empty())
        return true;
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        doc->lines.erase(doc->lines.begin() + static_cast<std::ptrdiff_t>(*it));
    return save(path_, *doc);
}

bool IniFile::eraseSection(const std::string& section)
{
    auto doc = load(path_, noteOnce());
    if (!doc)
        return false;
    std::vector<Line> kept;
    bool erasing = false;
    bool changed = false;
    for (Line& line : doc->lines) {
        // The flag changes before the line is sorted, so the section's own header goes too, along
        // with its comments and blank lines up to the next header. Repeated sections of the same
        // name are all removed.
        if (line.kind == LineKind::Section)
            erasing = sameName(line.name, section);
        if (erasing)
            changed = true;
        else
            kept.push_back(std::move(line));
    }
    if (!changed)
        return true;
    doc->lines = std::move(kept);
    return save(path_, *doc);
}

std::optional<IniFile::SectionReading> IniFile::readSectionOnce(const std::string& section,
                                                               const std::vector<std::string>& keys,
                                                               std::string& problem) const
{
    int unreadable = 0;
    // One load serves all the keys, so the values come from a single state of the file. A path
    // that is no regular file leaves unreadable at 0 and falls through to a section that does not
    // exist, with empty values.
    const auto doc = load(path_, noteOnce(), &unreadable);
    if (!doc && unreadable != 0) {
        problem = std::strerror(unreadable);
        return std::nullopt;
    }
    SectionReading reading;
    reading.exists = doc && hasSection(*doc, section);
    // Each key adds exactly one value, so positions match the request; a key stored with an empty
    // value looks the same as a missing one.
    for (const std::string& key : keys)
        reading.values.push_back(storedValue(doc, section, key).value_or(""));
    return reading;
}

bool IniFile::sectionExists(const std::string& section) const
{
    const auto doc = load(path_, noteOnce());
    return doc && hasSection(*doc, section);
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const
{
    const auto doc = load(path_, noteOnce());
    return doc && findEntry(*doc, section, key) != nullptr;
}

std::vector<std::string> IniFile::readSection(const std::string& section) const
{
    std::vector<std::string> names;
    const auto doc = load(path_, noteOnce());
    if (!doc)
        return names;
    forEachEntry(*doc, section, [&](std::size_t i) {
        const std::string& name = doc->lines[i].name;
        // A repeated key is listed once, in the spelling of its first appearance.
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); }))
            names.push_back(name);
    });
    return names;
}

std::vector<std::string> IniFile::readSections() const
{
    std::vector<std::string> names;
    const auto doc = load(path_, noteOnce());
    if (!doc)
        return names;
    // Names come in file order, and a section without entries is listed too.
    for (const Line& line : doc->lines) {
        if (line.kind == LineKind::Section
            && std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, line.name); }))
            names.push_back(line.name);
    }
    return names;
}

} // namespace sorvane::platform
