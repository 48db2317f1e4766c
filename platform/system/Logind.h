#pragma once

namespace sorvane::platform::logind {

// systemd-logind's manager on the system bus.
inline constexpr const char* kService = "org.freedesktop.login1";
inline constexpr const char* kPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";

} // namespace sorvane::platform::logind
