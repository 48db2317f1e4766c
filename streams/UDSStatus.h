#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace sorvane {

// Result of the operations that finish something (closing a file, ascending out of a chunk,
// finishing a stream or a chain): success, or a failure with a text for the operator's log.
class TDSStatus {
public:
    static TDSStatus Ok() { return TDSStatus(); }
    static TDSStatus Failed(std::string message) { return TDSStatus(std::move(message)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return message_; }

    // Keeps the first failure: a later failure only counts when this one is a success.
    void Merge(const TDSStatus& other)
    {
        if (ok() && !other.ok())
            *this = other;
    }
    // As Merge, but a later failure that this status cannot keep (it holds an earlier one) is
    // logged under `where` instead of being dropped.
    void MergeOrLog(const TDSStatus& other, std::string_view where);

private:
    TDSStatus() = default;
    explicit TDSStatus(std::string message) : failed_(true), message_(std::move(message)) {}

    bool failed_ = false;
    std::string message_;
};

// Writes a failure that a destructor met (and cannot raise) to the process's error output, one
// line per failure, so that nothing is swallowed silently.
void LogStreamFailure(std::string_view where, std::string_view message);

} // namespace sorvane
