#include "QuenchupSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>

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

bool readInteger(const std::string& text, std::int64_t& value) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty())
        return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return error == std::errc() && end == digits.data() + digits.size();
}

} // namespace

bool readCloseWindows(const std::string& settingsPath) {
    std::ifstream file(settingsPath);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            inSection = close != std::string::npos && sameName(text.substr(1, close - 1), kShutdownModeSection);
            continue;
        }
        const auto equals = text.find('=');
        if (!inSection || equals == std::string::npos || !sameName(trimmed(text.substr(0, equals)), kCloseWindowsKey))
            continue;
        std::int64_t value = 0;
        return readInteger(trimmed(text.substr(equals + 1)), value) && value != 0;
    }
    return false;
}

} // namespace quenchup
