#pragma once
#include "streams/UDSFormat.h"
#include "streams/UDSPersistent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane {

class TStream;

// Which fields of a wave format record hold a value. The basic fields are set one by one; the
// derived fields (average bytes, block align, extra size) are set together, by PCM completion or
// when a whole record is loaded.
enum EDSWaveFormatField : std::uint32_t {
    wfTag = 0x01,
    wfChannels = 0x02,
    wfRate = 0x04,
    wfBits = 0x08,
    wfAvgBytes = 0x10,
    wfBlockAlign = 0x20,
    wfExtraSize = 0x40,
};

constexpr std::uint32_t wfBasicFields = wfTag | wfChannels | wfRate | wfBits;
constexpr std::uint32_t wfDerivedFields = wfAvgBytes | wfBlockAlign | wfExtraSize;
constexpr std::uint32_t wfAllFields = wfBasicFields | wfDerivedFields;

// Byte offsets of the fields in the little-endian, packed wave format record.
namespace wave_record {
constexpr int kFormatTag = 0;
constexpr int kChannels = 2;
constexpr int kSamplesPerSec = 4;
constexpr int kAvgBytesPerSec = 8;
constexpr int kBlockAlign = 12;
constexpr int kBitsPerSample = 14;
constexpr int kExtraSize = 16;
constexpr int kHeaderSize = 18;
constexpr std::uint16_t kPcmTag = 1;
} // namespace wave_record

// A wave format record (format tag, channels, rate, average bytes per second, block align, bits,
// extra size, then the codec's extra bytes) in a growable buffer, with flags telling which fields
// hold a value. Queries of a field whose flag is not set raise (empty message). One thread at a
// time; nothing here is locked.
class TDSWaveFormat : public TDSFormat {
public:
    // A buffer of max(size, 18) bytes, zero-filled, no field set.
    explicit TDSWaveFormat(std::int32_t size = wave_record::kHeaderSize);

    std::string ClassName() const override { return "TDSWaveFormat"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override;
    std::unique_ptr<TDSWaveFormat> CloneFormat() const;

    static std::unique_ptr<TDSWaveFormat> CreateEmpty();
    // A buffer large enough for any format the compression layer can produce.
    static std::unique_ptr<TDSWaveFormat> CreateMax();
    static std::unique_ptr<TDSWaveFormat> CreatePCM(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample,
                                                    std::uint16_t channels);
    static std::unique_ptr<TDSWaveFormat> CreatePCM16(std::uint32_t samplesPerSec, std::uint16_t channels);
    // 22050 Hz, 16 bits, mono.
    static std::unique_ptr<TDSWaveFormat> CreateDefault();
    // Reads a record of `size` bytes; nullptr when fewer bytes arrive, when the record's extra size
    // claims more bytes than were read, or when size exceeds the largest possible record.
    static std::unique_ptr<TDSWaveFormat> ReadFrom(TStream& stream, std::int32_t size);
    // Record size of the record at `record`: 18 for PCM, else 18 + its extra size.
    static std::int32_t SizeOfFormat(const std::uint8_t* record);

    // nullptr clears the flags (the buffer stays); a TDSWaveFormat is copied with its flags; any
    // other class assigns itself through its AssignTo or raises the cannot-assign error.
    void Assign(const TDSPersistent* source) override;
    void Assign(const TDSWaveFormat& source) { Assign(static_cast<const TDSPersistent*>(&source)); }

    // Grows the buffer to newSize bytes keeping its contents (new bytes are zero); never shrinks.
    void Reserve(std::int32_t newSize);
    void ReserveMax();

    std::uint16_t FormatTag() const;
    std::uint16_t Channels() const;
    std::uint32_t SamplesPerSec() const;
    std::uint16_t BitsPerSample() const;
    std::uint32_t AvgBytesPerSec();
    std::uint16_t BlockAlign();
    std::uint16_t ExtraSize();

    bool HasFormatTag() const { return (Valid & wfTag) != 0; }
    bool IsSet() const { return Valid != 0; }
    // Completes a PCM format's derived fields when its basic fields are set; true when all seven
    // fields hold a value.
    bool IsComplete();
    void CheckComplete();

    // The record, for the compression layer and the capture devices. Valid until Reserve or
    // Assign replaces the buffer or the format is destroyed.
    std::uint8_t* GetWaveFormatEx();
    // Record size (18 for PCM, 18 + extra size otherwise) of a complete format.
    std::int32_t Size();
    // Byte count of that much audio, computed in 64 bits.
    std::uint64_t BytesForMilliseconds(std::uint32_t milliseconds);
    bool IsEqual(TDSWaveFormat& other);

    TDSWaveFormat& SetFormatTag(std::uint16_t value);
    TDSWaveFormat& SetChannels(std::uint16_t value);
    TDSWaveFormat& SetSamplesPerSec(std::uint32_t value);
    TDSWaveFormat& SetBitsPerSample(std::uint16_t value);
    void ClearDerived() { Valid &= ~wfDerivedFields; }

    // For a buffer filled from outside: all seven fields are taken as they stand (a PCM record's
    // extra size becomes 0). Raises (empty message) when the record's extra size reaches past the
    // buffer; the flags are then left unchanged.
    void MarkLoaded();
    // Writes the record of a complete format; true when the stream took all of it.
    bool WriteTo(TStream& stream);

    std::int32_t BufferSize() const { return static_cast<std::int32_t>(Buffer.size()); }
    const std::uint8_t* Data() const { return Buffer.data(); }

    std::uint32_t Valid = 0;

private:
    void Require(std::uint32_t flag) const;
    std::uint16_t Get16(int offset) const;
    std::uint32_t Get32(int offset) const;
    void Put16(int offset, std::uint16_t value);
    void Put32(int offset, std::uint32_t value);

    std::vector<std::uint8_t> Buffer;
};

// The value of a WAV file's "fact" chunk (the length in samples); 0 means not set.
class TDSWaveFact : public TDSPersistent {
public:
    TDSWaveFact() = default;
    explicit TDSWaveFact(std::uint32_t value) : Value(value) {}

    std::string ClassName() const override { return "TDSWaveFact"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveFact>(); }
    void Assign(const TDSPersistent* source) override;

    bool IsSet() const { return Value != 0; }
    void CheckSet() const;
    // Writes the 4 little-endian bytes of a set value; true when all 4 were written.
    bool WriteTo(TStream& stream) const;

    std::uint32_t Value = 0;
};

// A list that owns copies of formats.
class TDSWaveFormatList {
public:
    // Adds a copy of format; returns its index.
    int AddCopy(const TDSWaveFormat& format);
    // Adds an entry as it is (nullptr allowed); returns its index.
    int Add(std::unique_ptr<TDSWaveFormat> format);
    void Delete(int index);
    TDSWaveFormat* Last() const;
    TDSWaveFormat* Items(int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
    int Count() const { return static_cast<int>(items_.size()); }

private:
    std::vector<std::unique_ptr<TDSWaveFormat>> items_;
};

} // namespace sorvane
