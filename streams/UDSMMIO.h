#pragma once
#include "streams/UDSArea.h"
#include "streams/UDSObject.h"
#include "streams/UDSStatus.h"
#include "streams/UDSStream.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace sorvane {

// Open modes of RIFF files; several may be combined.
enum TDSMMIOMode : std::uint8_t {
    mmRead = 0,      // read only; others may read but not write
    mmCreate = 1,    // create a new file (an existing one is refused untouched), write only, no sharing
    mmReadWrite = 2, // read and write an existing file, no sharing
};

class TDSMMIOModes {
public:
    constexpr TDSMMIOModes(std::initializer_list<TDSMMIOMode> modes)
    {
        for (TDSMMIOMode mode : modes)
            bits_ = static_cast<std::uint8_t>(bits_ | (1u << mode));
    }
    constexpr bool Has(TDSMMIOMode mode) const { return (bits_ & (1u << mode)) != 0; }

private:
    std::uint8_t bits_ = 0;
};

// The open flags the modes stand for (the numbers of the multimedia file layer).
namespace mmio_flags {
constexpr std::uint32_t kRead = 0x0000;
constexpr std::uint32_t kWrite = 0x0001;
constexpr std::uint32_t kReadWrite = 0x0002;
constexpr std::uint32_t kExclusive = 0x0010;
constexpr std::uint32_t kDenyWrite = 0x0020;
constexpr std::uint32_t kCreate = 0x1000;
constexpr std::uint32_t kChunkDirty = 0x10000000; // a started chunk whose size is still to be written
} // namespace mmio_flags

// I/O messages and seek origins of the served-stream procedure.
namespace mmio_messages {
constexpr std::uint32_t kRead = 0;
constexpr std::uint32_t kWrite = 1;
constexpr std::uint32_t kSeek = 2;
constexpr std::uint32_t kOpen = 3;
constexpr std::uint32_t kClose = 4;
constexpr std::uint32_t kWriteFlush = 5;
constexpr std::intptr_t kSeekSet = 0;
constexpr std::intptr_t kSeekCur = 1;
constexpr std::intptr_t kSeekEnd = 2;
} // namespace mmio_messages

// A RIFF file may not grow past this size: its 32-bit size fields (file length minus 8, with a pad
// byte after an odd chunk) must hold the real sizes.
constexpr std::uint64_t kRiffMaxFileSize = 0xFFFFFFFFull;

// One chunk record: identifier, size, form type (RIFF and LIST chunks), the file position of the
// first payload byte and flags.
class TDSRiffChunk {
public:
    struct TInfo {
        std::uint32_t ckid = 0;
        std::uint32_t cksize = 0;
        std::uint32_t fccType = 0;
        std::uint64_t dwDataOffset = 0;
        std::uint32_t dwFlags = 0;
    };

    TDSRiffChunk(std::uint32_t chunkId, std::uint32_t formType) { Info.ckid = chunkId; Info.fccType = formType; }

    // The payload as file positions.
    TDSArea DataArea() const { return MakeArea(Info.dwDataOffset, Info.cksize); }

    TInfo Info;
};

// The open-file record the served-stream procedure sees: the mirrored position of the served
// stream and the user words (the first one holds the procedure object).
struct TDSMMIOInfo {
    std::int64_t lDiskOffset = 0;
    std::uintptr_t adwInfo[3] = {0, 0, 0};
};

// Serves a TDSStream (not owned) to the RIFF layer as if it were a file.
class TDSMMIOIOProc {
public:
    explicit TDSMMIOIOProc(TDSStream& stream) : Stream(stream) {}

    // One I/O message; read and write pass the address in param1 and the count in param2, seek
    // the offset in param1 and the origin in param2. Failures of the stream come back as -1.
    std::int64_t HandleMessage(TDSMMIOInfo& info, std::uint32_t message, std::intptr_t param1, std::intptr_t param2);

private:
    TDSStream& Stream;
};

// The procedure handed to the RIFF layer for a served stream: the first user word's procedure
// object handles the message; without one the answer is 0.
std::int64_t DSMMIOIOProcedure(TDSMMIOInfo* info, std::uint32_t message, std::intptr_t param1, std::intptr_t param2);

// An open RIFF file (a POSIX file, or a served TDSStream). Writes go straight to the file, with
// 64-bit positions. Read, write and seek failures raise std::runtime_error naming the file and
// the system's reason; closing and ascending out of chunks return a status. Sharing follows the
// open modes through flock: exclusive modes hold LOCK_EX, the read mode LOCK_SH, both refused
// without waiting when another open holds a conflicting lock. One thread at a time.
class TDSMMIO : public TDSObject {
public:
    class TFile; // the file or served stream below

    explicit TDSMMIO(std::unique_ptr<TFile> file);
    ~TDSMMIO() override;

    std::string ClassName() const override { return "TDSMMIO"; }

    // The four-character code of the text as it stands (no case conversion, padded with blanks).
    static std::uint32_t FourCC(const std::string& text);
    static std::uint32_t OpenFlags(TDSMMIOModes modes);
    // nullptr when the file cannot be opened (missing, no right, held by another writer); the
    // reason goes to whyNot when given. A create opens without truncating, takes its lock, and
    // only then truncates, so that a file another writer holds is never wiped.
    static std::unique_ptr<TDSMMIO> Open(const std::string& fileName, TDSMMIOModes modes,
                                         std::string* whyNot = nullptr);
    static std::unique_ptr<TDSMMIO> OpenStream(TDSStream& stream, TDSMMIOModes modes);

    // Count read (0 at the end).
    std::int64_t Read(const TDSArea& area);
    // Count written; a write that would take the file past kRiffMaxFileSize raises.
    std::int64_t Write(const TDSArea& area);
    // The new position.
    std::int64_t Seek(const TDSSeekSpec& spec);
    // Writes the whole area at offset and returns to the position before; raises on failure.
    void WriteAt(std::uint64_t offset, const TDSArea& area);
    // Makes what was written durable (a served stream has nothing to do).
    TDSStatus Sync();

    // Writes "RIFF", a size of 0 and the form type at the current position; raises on failure.
    std::unique_ptr<TDSRiffChunk> CreateRiff(std::uint32_t formType);
    // Writes the identifier and a size of 0; nullptr on failure.
    std::unique_ptr<TDSRiffChunk> CreateChunk(const TDSRiffChunk& parent, std::uint32_t chunkId);
    // Closes a chunk: a started chunk gets its real size (current position minus data offset) and
    // a zero pad byte when that size is odd; the position moves to the chunk's end. Chunks are
    // ascended innermost first.
    TDSStatus Ascend(std::unique_ptr<TDSRiffChunk> chunk);

    // Closes the file once; later calls return success. The destructor closes an open file and logs
    // a failure.
    TDSStatus Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Name() const;

private:
    TFile& File();
    std::unique_ptr<TFile> file_;
    std::string name_;
};

// A TDSStream over an open RIFF file; GetPosition and GetFormat keep the defaults (-1, nullptr).
// Read and write failures raise (the RIFF layer's exceptions).
class TDSMMIOStream : public TDSStream {
public:
    // Does not own mmio.
    explicit TDSMMIOStream(TDSMMIO& mmio) : MMIO(&mmio) {}
    // Owns mmio: finishing the stream closes the file.
    explicit TDSMMIOStream(std::unique_ptr<TDSMMIO> mmio) : MMIO(mmio.get()), OwnedMMIO(std::move(mmio)) {}
    ~TDSMMIOStream() override;

    static std::unique_ptr<TDSMMIOStream> CreateForFile(const std::string& fileName, TDSMMIOModes modes,
                                                        std::string* whyNot = nullptr);
    static std::unique_ptr<TDSMMIOStream> CreateForStream(TDSStream& stream, TDSMMIOModes modes);

    std::string ClassName() const override { return "TDSMMIOStream"; }
    std::int64_t Read(const TDSArea& area) override { return MMIO->Read(area); }
    std::int64_t Write(const TDSArea& area) override { return MMIO->Write(area); }
    bool Seek(const TDSSeekSpec& spec) override;

    TDSMMIO& GetMMIO() { return *MMIO; }
    bool OwnsMMIO() const { return OwnedMMIO != nullptr; }

protected:
    TDSStatus DoFinish() override;

private:
    TDSMMIO* MMIO;
    std::unique_ptr<TDSMMIO> OwnedMMIO;
};

// A window stream over one chunk's payload, at position 0; for a chunk just started it has size 0
// and grows with each write. Free it before ascending out of the chunk.
std::unique_ptr<TDSChildStream> ChunkStream(TDSStream& stream, const TDSRiffChunk& chunk);

} // namespace sorvane
