#pragma once
#include <string>

namespace sorvane::platform::testing {

// Switches the C library's locale (LC_ALL) to one whose decimal separator is a comma, generating
// de_DE.UTF-8 with localedef below the build tree when the system has none installed. Returns false
// when no such locale can be had. The previous locale comes back when the guard goes.
class CommaLocaleGuard {
public:
    CommaLocaleGuard();
    ~CommaLocaleGuard();
    CommaLocaleGuard(const CommaLocaleGuard&) = delete;
    CommaLocaleGuard& operator=(const CommaLocaleGuard&) = delete;

    bool active() const { return active_; }
    const std::string& name() const { return name_; }

private:
    std::string previous_;
    std::string name_;
    bool active_ = false;
};

} // namespace sorvane::platform::testing
