#pragma once
#include <cstdint>
#include <vector>

namespace sorvane {

// The general byte stream that formats are read from and written to (a memory blob, or any
// TDSStream through its TStreamStream adapter).
class TStream {
public:
    // Seek origins of this stream type (note: not the order of TDSSeekOrigin).
    static constexpr std::uint16_t soFromBeginning = 0;
    static constexpr std::uint16_t soFromCurrent = 1;
    static constexpr std::uint16_t soFromEnd = 2;

    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Byte counts moved (0 at the end), -1 on failure.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // The new position, -1 on failure.
    virtual std::int64_t Seek(std::int64_t offset, std::uint16_t origin) = 0;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::int64_t Position() const { return position_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

} // namespace sorvane
