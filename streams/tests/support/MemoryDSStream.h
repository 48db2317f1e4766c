#pragma once
#include "streams/UDSStream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::testing {

// A TDSStream over a growable block of memory for tests, with knobs that make it fail like a full
// disk or a broken device, and a log of the calls it received.
class TMemoryDSStream : public TDSStream {
public:
    std::string ClassName() const override { return "TMemoryDSStream"; }
    std::int64_t GetPosition() override { return failPositions ? -1 : position; }
    TDSFormat* GetFormat() override { return format; }
    std::int64_t Read(const TDSArea& area) override;
    std::int64_t Write(const TDSArea& area) override;
    bool Seek(const TDSSeekSpec& spec) override;

    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> bytes;
    std::int64_t position = 0;
    // Writes stop at this many bytes: a write that reaches it is cut short, the next one gives -1.
    std::optional<std::uint64_t> capacity;
    // Every write takes at most this many bytes.
    std::optional<std::uint64_t> maxWrite;
    bool failSeeks = false;
    bool failReads = false; // reads give -1, like a device error
    bool failPositions = false;
    TDSFormat* format = nullptr;
    std::vector<std::string> calls; // "seek 46", "write 1000", "read 30"
};

// Logs its own destruction into a shared list, to check the order in which a chain frees layers.
class TNamedStream : public TMemoryDSStream {
public:
    TNamedStream(std::string name, std::vector<std::string>& destroyed) : name_(std::move(name)), destroyed_(destroyed) {}
    ~TNamedStream() override { destroyed_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& destroyed_;
};

} // namespace sorvane::testing
