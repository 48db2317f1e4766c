#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane::testing {

// The message a call raises as std::runtime_error, "(no error)" when it returns normally.
inline std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace sorvane::testing
