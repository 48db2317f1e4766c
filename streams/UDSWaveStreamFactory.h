#pragma once
#include "platform/acm/CodecRegistry.h"
#include "streams/UDSObject.h"
#include "streams/UDSStream.h"
#include "streams/UDSThreadStream.h"
#include "streams/UDSWaveFormat.h"
#include "streams/UDSWaveStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

// Collects the layers of one chain, bottom first, and hands them over as one stream. It owns the
// layers until Result gives them away (a builder freed before that frees them, top first).
class TDSStreamFactory : public TDSObject {
public:
    ~TDSStreamFactory() override;

    std::string ClassName() const override { return "TDSStreamFactory"; }

    // The new top; its format (a wave stream format) becomes TopFormat.
    void Push(std::unique_ptr<TDSStream> stream);
    // Frees every layer, top first; failures are logged.
    void FreeAll();
    // A thread buffer of that much audio of the top format on top, when there is a layer.
    void AddBuffer(std::uint32_t milliseconds);
    // The file writer (or, over a base stream, a writer on it or a proxy of a stream that has a
    // format); nullptr when the file cannot be made (the reason in whyNot).
    std::unique_ptr<TDSStream> CreateBottom(const TDSWaveStreamFormat& format, std::string* whyNot);
    // nullptr with no layer, the only layer with one, else a combined stream of them all.
    std::unique_ptr<TDSStream> Result();

    TDSStream* Top() const { return Layers.empty() ? nullptr : Layers.back().get(); }
    TDSWaveFormat* TopFormat() const { return TopFormat_.get(); }
    std::size_t LayerCount() const { return Layers.size(); }
    const std::string& FileName() const { return FileName_; }

protected:
    TDSStreamFactory(std::string fileName, TDSStream* baseStream);
    virtual std::unique_ptr<TDSStream> CreateBufferStream(TDSStream& inner, std::uint64_t bytes) = 0;

private:
    std::vector<std::unique_ptr<TDSStream>> Layers; // bottom first
    std::unique_ptr<TDSWaveFormat> TopFormat_;
    std::string FileName_;
    TDSStream* BaseStream = nullptr; // not owned
};

// Puts a writer-mode thread stream on top of a chain.
class TDSWriteStreamFactory : public TDSStreamFactory {
public:
    static std::unique_ptr<TDSWriteStreamFactory> CreateForFile(const std::string& fileName);
    static std::unique_ptr<TDSWriteStreamFactory> CreateForStream(TDSStream& stream);

    std::string ClassName() const override { return "TDSWriteStreamFactory"; }
    // Handed to every thread stream made: called on its drain thread when the chain below fails.
    TDSThreadStream::TFailureHandler OnFailure;

protected:
    using TDSStreamFactory::TDSStreamFactory;
    std::unique_ptr<TDSStream> CreateBufferStream(TDSStream& inner, std::uint64_t bytes) override;
};

// Builds the chain through which audio is recorded into a WAV file: the file writer, one
// conversion stream per planned step on top of it, and optionally a thread buffer on top of
// everything, returned as one stream that its owner writes and frees (or finishes) to finish the
// file. A file in a compressed format gets a "fact" chunk that holds 0 while it is written and the
// number of samples once the chain is finished: those the codec was given or, for compressed audio
// written as it is, those its whole blocks hold. Every conversion is opened before the file
// is created, so a format the compression layer cannot write leaves no file behind.
class TDSWaveStreamFactory : public TDSObject {
public:
    explicit TDSWaveStreamFactory(const acm::CodecRegistry& registry = acm::SystemCodecRegistry());

    std::string ClassName() const override { return "TDSWaveStreamFactory"; }

    // Format with no valid field, RealTime false, Buffered false, BufferTime 3000, DurableSizes true.
    void Reset();
    // The chain for writing audio of the input format (complete, else raises) into the file, or
    // nullptr when no conversion path exists or the file or a conversion cannot be made (the
    // reason in whyNot). The factory keeps nothing of the chain.
    std::unique_ptr<TDSStream> CreateWriteStream(const std::string& fileName, const TDSWaveStreamFormat& input,
                                                 std::string* whyNot = nullptr);
    // The same over a stream instead of a file (no "fact" count is written then).
    std::unique_ptr<TDSStream> CreateWriteStreamOn(TDSStream& stream, const TDSWaveStreamFormat& input,
                                                   std::string* whyNot = nullptr);

    // The wanted file format: fields left unset are the planner's choice; with no field set the
    // file keeps the input format.
    std::unique_ptr<TDSWaveFormat> Format;
    // False opens the conversions in non-real-time mode.
    bool RealTime = false;
    // A thread buffer of BufferTime milliseconds of the input format on top of the chain.
    bool Buffered = false;
    std::uint32_t BufferTime = 3000;
    // True: every few seconds of audio the file writer makes the audio durable and writes sizes
    // that cover it (recordings, which a power cut must not leave without them). False: the sizes
    // are written on finishing only, with no sync while writing (copies, which can be made again).
    bool DurableSizes = true;
    // Given to the thread buffer: called on its drain thread when the chain below it fails.
    TDSThreadStream::TFailureHandler OnWriteFailure;

private:
    std::unique_ptr<TDSStream> Build(TDSWriteStreamFactory& builder, const TDSWaveStreamFormat& input,
                                     std::string* whyNot);

    const acm::CodecRegistry& Registry;
};

} // namespace sorvane
