#pragma once
#include <string>
#include <vector>

namespace sorvane::platform {

// Switching the machine off at the end of a UPS shutdown.
class IPowerOff {
public:
    virtual ~IPowerOff() = default;
    // Whether this session may power the machine off without asking anyone (the shutdown privilege).
    virtual bool canPowerOff() = 0;
    // Asks for power-off now; false with `error` set when it was refused or could not be asked for.
    virtual bool powerOff(std::string* error) = 0;
};

// Power-off through systemd-logind on the system bus, asked without interaction (an unattended
// program cannot answer an authentication challenge). When logind cannot be reached or refuses (other
// sessions, an inhibitor, no authorisation), "systemctl poweroff" is run from a fixed location (no
// shell, no PATH search, no terminal, at most a minute). When both fail, the error names both reasons.
class LogindPowerOff final : public IPowerOff {
public:
    // The fallback programs tried in order; the first that exists is run with the single argument
    // "poweroff".
    explicit LogindPowerOff(std::vector<std::string> fallbackPrograms = {"/usr/bin/systemctl", "/bin/systemctl"});

    bool canPowerOff() override;
    bool powerOff(std::string* error) override;

private:
    bool askLogind(std::string* why);
    bool runFallback(std::string* why);
    std::vector<std::string> fallbackPrograms_;
};

} // namespace sorvane::platform
