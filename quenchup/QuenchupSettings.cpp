#include "QuenchupSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenchup {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// One pair of enclosing quotes, double or single, is no part of a value (an operator's editing may
// add them; the recorder's reader drops them too).
std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// An integer as the recorder's reader takes it: an optional sign, then decimal digits or hexadecimal
// ones after "0x", within 64 bits.
bool readInteger(const std::string& text, std::int64_t& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty())
        return false;
    // Unsigned, so that no second sign is taken.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    constexpr auto largest = static_cast<std::uint64_t>(INT64_MAX);
    if (error != std::errc() || end != digits.data() + digits.size() || magnitude > largest + (negative ? 1 : 0))
        return false;
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// The file's text; empty when it is absent, unreadable or not a regular file (a FIFO or a device
// would hold the companion up before it sends anything), with a note for the last two.
std::string settingsText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            std::fprintf(stderr, "Quenchup: cannot read %s; it is taken as absent.\n", path.c_str());
        return {};
    }
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "Quenchup: %s is not a regular file; it is taken as absent.\n", path.c_str());
    } else {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                text.clear();
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

} // namespace

bool readCloseWindows(const std::string& settingsPath) {
    std::string content = settingsText(settingsPath);
    // A byte-order mark left by an editor is no part of the first line.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    std::istringstream file(content);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            inSection =
                close != std::string::npos && sameName(trimmed(text.substr(1, close - 1)), kShutdownModeSection);
            continue;
        }
        const auto equals = text.find('=');
        if (!inSection || equals == std::string::npos || !sameName(trimmed(text.substr(0, equals)), kCloseWindowsKey))
            continue;
        std::int64_t value = 0;
        return readInteger(unquoted(trimmed(text.substr(equals + 1))), value) && value != 0;
    }
    return false;
}

} // namespace quenchup
