#pragma once
#include "streams/UDSFormat.h"
#include "streams/UDSMMIO.h"
#include "streams/UDSStream.h"
#include "streams/UDSWaveFormat.h"

#include <memory>
#include <string>

namespace sorvane {

// The format of wave streams: a wave format and an optional fact value (0 = not set).
class TDSWaveStreamFormat : public TDSFormat {
public:
    TDSWaveStreamFormat();

    std::string ClassName() const override { return "TDSWaveStreamFormat"; }
    std::unique_ptr<TDSPersistent> CreateNew() const override { return std::make_unique<TDSWaveStreamFormat>(); }

    // A nullptr format raises (empty message), as does an incomplete one.
    static std::unique_ptr<TDSWaveStreamFormat> CreateFromFormat(const TDSWaveFormat* format);
    static std::unique_ptr<TDSWaveStreamFormat> CreateFromFormatAndFact(const TDSWaveFormat* format,
                                                                        const TDSWaveFact* fact);

    // Copies a complete format (its PCM completion is run on the copy); raises (empty message)
    // for nullptr or an incomplete format, leaving the held format as it was.
    void AssignFormat(const TDSWaveFormat* format);
    void AssignFact(const TDSWaveFact* fact);
    // A TDSWaveStreamFormat is copied as it is; a TDSWaveFormat must be complete and clears the
    // fact; other classes raise the cannot-assign error.
    void Assign(const TDSPersistent* source) override;

    TDSWaveFormat& GetWaveFormat() const { return *Format; }
    TDSWaveFact& GetFact() const { return *Fact; }

protected:
    // A plain TDSWaveFormat destination receives the wave format only.
    void AssignTo(TDSPersistent& dest) const override;

private:
    std::unique_ptr<TDSWaveFormat> Format;
    std::unique_ptr<TDSWaveFact> Fact;
};

// Writes audio into a RIFF/WAVE file: "RIFF" (size), "WAVE", a "fmt " chunk with the 18-byte
// record (plus extra bytes for tags other than PCM), an optional "fact" chunk, then "data". The
// final RIFF and data sizes are written when the writer is finished. While it writes, every
// kHeaderUpdateMs of audio the writer makes the audio durable and only then writes sizes covering
// it (whole blocks), so a file cut off by a crash or a power loss claims no byte that is not on
// disk and misses at most that much audio. Finishing reports a failure to write the sizes or to
// close the file. One thread at a time; the owner finishes it after the writing thread has stopped.
class TDSMMIOWaveStream : public TDSStream {
public:
    static constexpr std::uint32_t kHeaderUpdateMs = 5000;

    TDSMMIOWaveStream(std::unique_ptr<TDSMMIOStream> fileStream, std::unique_ptr<TDSRiffChunk> riffChunk,
                      std::unique_ptr<TDSRiffChunk> dataChunk, const TDSWaveStreamFormat& format);
    ~TDSMMIOWaveStream() override;

    // Creates (or truncates) the file, held exclusively while it is written, and writes the header.
    // nullptr when the file cannot be opened or a header chunk cannot be written; the reason goes to
    // whyNot when given. Raises when the format is incomplete or the RIFF chunk cannot be started.
    static std::unique_ptr<TDSMMIOWaveStream> CreateFile(const std::string& fileName, const TDSWaveStreamFormat& format,
                                                         std::string* whyNot = nullptr);
    // The same over any stream, through the served-stream procedure.
    static std::unique_ptr<TDSMMIOWaveStream> CreateOnStream(TDSStream& stream, const TDSWaveStreamFormat& format,
                                                             std::string* whyNot = nullptr);
    // Writes the header into an open file. On success the writer takes fileStream (it is then
    // empty); on nullptr fileStream stays the caller's, with the RIFF size patched over what was
    // written.
    static std::unique_ptr<TDSMMIOWaveStream> CreateOnMMIO(std::unique_ptr<TDSMMIOStream>& fileStream,
                                                           const TDSWaveStreamFormat& format,
                                                           std::string* whyNot = nullptr);

    std::string ClassName() const override { return "TDSMMIOWaveStream"; }
    // Audio bytes from the start of the data payload.
    std::int64_t GetPosition() override;
    // The owned format, valid while the stream lives.
    TDSFormat* GetFormat() override { return Format.get(); }
    std::int64_t Read(const TDSArea& area) override;
    std::int64_t Write(const TDSArea& area) override;
    bool Seek(const TDSSeekSpec& spec) override;
    // From now on the sizes are written on finishing only: no sync and no size update while the
    // audio is written (for a file that can be made again, such as a copy of a recording).
    void SetSizesOnFinishOnly() { headerUpdateBytes_ = nextHeaderUpdate_ = UINT64_MAX; }

protected:
    // Writes the data and RIFF sizes and closes the file; every step runs even when one fails.
    TDSStatus DoFinish() override;

private:
    // Makes the audio written so far durable, then writes sizes that cover it. A failure is logged
    // once; the audio keeps being written and finishing writes the sizes again.
    void UpdateHeaderSizes();

    std::uint64_t headerUpdateBytes_ = 0; // audio between two updates
    std::uint64_t nextHeaderUpdate_ = 0;  // audio extent at which the next update is due
    std::uint32_t blockAlign_ = 1;
    bool headerUpdateFailed_ = false;
    std::unique_ptr<TDSMMIOStream> FileStream;
    std::unique_ptr<TDSRiffChunk> RiffChunk;
    std::unique_ptr<TDSRiffChunk> DataChunk;
    std::unique_ptr<TDSWaveStreamFormat> Format;
    std::unique_ptr<TDSChildStream> DataStream;
};

} // namespace sorvane
