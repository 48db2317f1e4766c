#pragma once
#include <string>

namespace quenchup {

// Where the companion says what it does: the notice on standard output, notes on standard error with
// the program's name. Without a screen (started by a UPS daemon, whose output often goes nowhere)
// both also go to the system log.
class CompanionLog {
public:
    explicit CompanionLog(bool toSystemLog);
    ~CompanionLog();
    CompanionLog(const CompanionLog&) = delete;
    CompanionLog& operator=(const CompanionLog&) = delete;

    void notice(const std::string& text);
    void note(const std::string& text);

private:
    bool toSystemLog_;
};

} // namespace quenchup
