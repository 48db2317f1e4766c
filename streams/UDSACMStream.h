#pragma once
#include "platform/acm/CodecRegistry.h"
#include "streams/UDSMemory.h"
#include "streams/UDSStream.h"
#include "streams/UDSWaveFormat.h"
#include "streams/UDSWaveStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorvane {

// The conversion header of one compression stream: the source and destination areas and what a
// conversion used of them. Prepared for the whole life of its conversion stream; destroying a
// prepared header raises (empty message).
class TDSACMStreamHeader {
public:
    TDSACMStreamHeader() = default;
    TDSACMStreamHeader(const TDSACMStreamHeader&) = delete;
    TDSACMStreamHeader& operator=(const TDSACMStreamHeader&) = delete;

    // A non-empty area, and only while the header is not prepared (else raises).
    void SetSource(const TDSArea& area);
    void SetDestination(const TDSArea& area);
    // While prepared, no more than the prepared source length (else raises).
    void SetSourceLength(std::uint32_t length);
    std::uint32_t SourceLength() const { return Record.sourceLength; }
    // The header must be prepared (else raises).
    std::uint32_t SourceLengthUsed() const;
    std::uint32_t DestinationLengthUsed() const;
    bool IsPrepared() const { return Record.prepared; }

    acm::StreamHeader Record;
    std::uint32_t PreparedSourceLength = 0;
    std::uint32_t PreparedDestinationLength = 0;
};

// One conversion buffer: a fixed block of memory and the area of it that holds bytes.
class TDSACMStreamBuffer {
public:
    explicit TDSACMStreamBuffer(std::uint64_t size);
    virtual ~TDSACMStreamBuffer() = default;

    const TDSArea& Data() const { return Data_; }
    TDSArea Capacity() const { return Memory->Memory; }
    // The area after the held bytes (the whole memory when nothing is held).
    TDSArea FreeSpace() const;
    // A non-empty area must lie inside the memory (else raises).
    void SetData(const TDSArea& area);
    virtual void Produced(std::int64_t count) = 0;
    virtual void Consumed(std::int64_t count) = 0;

protected:
    std::unique_ptr<TDSMemChunk> Memory;
    TDSArea Data_;
};

// Keeps its bytes at the front of the memory; a consumed front moves the rest forward.
class TDSACMStreamSourceBuffer : public TDSACMStreamBuffer {
public:
    using TDSACMStreamBuffer::TDSACMStreamBuffer;
    void Produced(std::int64_t count) override;
    void Consumed(std::int64_t count) override;
};

// A window of the memory that moves forward as bytes are taken.
class TDSACMStreamDestinationBuffer : public TDSACMStreamBuffer {
public:
    using TDSACMStreamBuffer::TDSACMStreamBuffer;
    void Produced(std::int64_t count) override;
    void Consumed(std::int64_t count) override;
};

// One open stream of the compression layer.
class TDSACMStream {
public:
    explicit TDSACMStream(std::unique_ptr<acm::CodecStream> handle) : Handle(std::move(handle)) {}

    // Both formats complete; nullptr (the reason in whyNot) when the layer refuses.
    static std::unique_ptr<TDSACMStream> Open(TDSWaveFormat& source, TDSWaveFormat& destination, bool nonRealTime,
                                              const acm::CodecRegistry& registry = acm::SystemCodecRegistry(),
                                              std::string* whyNot = nullptr);

    bool Prepare(TDSACMStreamHeader& header);
    bool Unprepare(TDSACMStreamHeader& header);
    // One block-aligned conversion (prepared header, source length non-zero, else raises); when it
    // takes nothing and produces nothing, once more without block alignment. False on a codec
    // error; raises when output came without any input taken.
    bool Convert(TDSACMStreamHeader& header);
    // The end of the audio: takes all of the source (a partial block padded where the codec needs
    // whole blocks) and flushes what the codec held back; called again (source length 0) until it
    // produces nothing. False on a codec error.
    bool ConvertEnd(TDSACMStreamHeader& header);
    // The layer's size answers; a failure raises (empty message).
    std::uint32_t SourceSizeFor(std::uint32_t destinationBytes);
    std::uint32_t DestinationSizeFor(std::uint32_t sourceBytes);
    struct TSizes {
        std::uint32_t Source = 0;
        std::uint32_t Destination = 0;
    };
    // The buffer sizes of a conversion stream between the two formats: about 8192 bytes on the
    // side that would grow larger, at least 2048 bytes and two blocks on each side.
    TSizes BufferSizes(TDSWaveFormat& source, TDSWaveFormat& destination);

    std::unique_ptr<acm::CodecStream> Handle;
};

// A stream that converts the audio written to it into the format of the stream below (Inner, not
// owned) and writes the result there. Audio collects in the source buffer; each time it is full
// one block-aligned conversion runs and all of its output is written below (a stream below that
// takes less fails the write). Finishing converts what is left (the last partial block padded
// where the codec needs it), flushes the codec's held-back output into Inner, and reports the
// first failure met. A failed conversion fails this and every later write (-1). Write direction
// only. One thread at a time; the owner finishes it after that thread has stopped.
class TDSACMConversionStream : public TDSStream {
public:
    // Called with the number of sample frames handed to the codec (the padding not counted).
    using TFrameCounter = std::function<void(std::uint64_t frames)>;

    // Inner's format must be a TDSWaveStreamFormat (else raises); nullptr when the layer cannot
    // convert or prepare (the reason in whyNot).
    static std::unique_ptr<TDSACMConversionStream> CreateWriter(TDSWaveFormat& source, TDSStream& inner,
                                                                bool nonRealTime,
                                                                const acm::CodecRegistry& registry = acm::SystemCodecRegistry(),
                                                                std::string* whyNot = nullptr);
    // The same on a compression stream already opened from source to Inner's format.
    static std::unique_ptr<TDSACMConversionStream> CreateWriterOn(std::unique_ptr<TDSACMStream> acmStream,
                                                                  TDSWaveFormat& source, TDSStream& inner,
                                                                  std::string* whyNot = nullptr);

    TDSACMConversionStream(TDSWaveFormat& source, TDSStream& inner, std::unique_ptr<TDSACMStream> acmStream,
                           std::unique_ptr<TDSACMStreamSourceBuffer> sourceBuffer,
                           std::unique_ptr<TDSACMStreamDestinationBuffer> destinationBuffer,
                           std::unique_ptr<TDSACMStreamHeader> header);
    ~TDSACMConversionStream() override;

    std::string ClassName() const override { return "TDSACMConversionStream"; }
    TDSFormat* GetFormat() override { return StreamFormat.get(); }
    // Raises (empty message): the stream converts in the write direction only.
    std::int64_t Read(const TDSArea& area) override;
    // All of the area's bytes, or -1 once a conversion or a write below failed. A nil area start
    // raises (empty message).
    std::int64_t Write(const TDSArea& area) override;

    void SetFrameCounter(TFrameCounter counter) { FrameCounter = std::move(counter); }
    const TDSACMStreamSourceBuffer& GetSourceBuffer() const { return *SourceBuffer; }
    const TDSACMStreamDestinationBuffer& GetDestinationBuffer() const { return *DestinationBuffer; }

protected:
    TDSStatus DoFinish() override;

private:
    bool ConvertStep();
    bool WriteDestination();
    bool Flush();
    void Fail(const std::string& why);

    bool Writing = true;
    TDSStream& Inner;
    std::unique_ptr<TDSWaveFormat> SourceFormat;
    std::unique_ptr<TDSACMStream> ACMStream;
    std::unique_ptr<TDSACMStreamSourceBuffer> SourceBuffer;
    std::unique_ptr<TDSACMStreamDestinationBuffer> DestinationBuffer;
    std::unique_ptr<TDSACMStreamHeader> Header;
    std::unique_ptr<TDSWaveStreamFormat> StreamFormat;
    TFrameCounter FrameCounter;
    std::uint32_t FrameBytes = 1;
    std::string failure_;
};

} // namespace sorvane
