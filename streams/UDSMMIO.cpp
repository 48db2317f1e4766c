/*
 * Reads and writes RIFF files, either on a POSIX descriptor or on a TDSStream that is made to look
 * like a file. TDSMMIO works on a TFile: PosixFile makes system calls, while ServedStream turns
 * each read, write and seek into a message that DSMMIOIOProcedure passes to a TDSMMIOIOProc.
 * CreateRiff and CreateChunk write headers with a size of 0, and Ascend later works out the size
 * from the current position and fills it in, so nested chunks must be ascended from the inside
 * out. TDSMMIOStream wraps a TDSMMIO as a stream again.
 */
#include "streams/UDSMMIO.h"

#include "streams/UDSMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane {

namespace {

std::string SystemError(int error)
{
    return std::strerror(error);
}

} // namespace

// The file or served stream below an open TDSMMIO.
class TDSMMIO::TFile {
public:
    virtual ~TFile() = default;
    // Count read or -1 (errno set for files).
    virtual std::int64_t Read(void* buffer, std::uint64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::uint64_t count) = 0;
    // The new position or -1.
    virtual std::int64_t Seek(std::int64_t offset, std::intptr_t origin) = 0;
    // Answers from a position kept in memory, so asking before each write costs no system call.
    virtual std::int64_t Position() const = 0;
    // Makes the bytes written so far durable (the file's data and its length).
    virtual TDSStatus Sync() = 0;
    virtual TDSStatus Close() = 0;
    virtual std::string Describe(const std::string& what) const = 0;

    // TDSMMIO copies this at construction, so it can still name the file after this object is
    // gone.
    std::string name;
};

namespace {

class PosixFile final : public TDSMMIO::TFile {
public:
    PosixFile(int fd, std::string fileName) : fd_(fd) { name = std::move(fileName); }
    // Also covers an open that is refused after the descriptor was obtained, for instance when the
    // lock is held elsewhere.
    ~PosixFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::int64_t Read(void* buffer, std::uint64_t count) override
    {
        auto* at = static_cast<std::uint8_t*>(buffer);
        std::uint64_t done = 0;
        // One system call may return less than was asked, so the loop goes on until count is
        // reached or the file ends. A result between 0 and count therefore means the end of the
        // file, and signals that interrupt the call are not taken for errors.
        while (done < count) {
            const ssize_t n = ::read(fd_, at + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += static_cast<std::uint64_t>(n);
        }
        position_ += static_cast<std::int64_t>(done);
        return static_cast<std::int64_t>(done);
    }

    std::int64_t Write(const void* buffer, std::uint64_t count) override
    {
        const auto* at = static_cast<const std::uint8_t*>(buffer);
        std::uint64_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, at + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that takes nothing sets no error of its own; this one gives the caller's
                // message a reason.
                if (n == 0)
                    errno = ENOSPC;
                if (done == 0)
                    return -1;
                // A short write: the bytes on disk are counted, the next write reports the failure.
                break;
            }
            done += static_cast<std::uint64_t>(n);
        }
        position_ += static_cast<std::int64_t>(done);
        return static_cast<std::int64_t>(done);
    }

    std::int64_t Seek(std::int64_t offset, std::intptr_t origin) override
    {
        // Sequential writes seek to where the file already is: no system call for those.
        if (origin == mmio_messages::kSeekSet && offset == position_)
            return position_;
        if (origin == mmio_messages::kSeekCur && offset == 0)
            return position_;
        // The origins of the message layer are mapped by name, so the code does not depend on the
        // platform giving them the same numbers.
        const int whence = origin == mmio_messages::kSeekSet ? SEEK_SET
                           : origin == mmio_messages::kSeekCur ? SEEK_CUR
                                                                : SEEK_END;
        const off_t moved = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (moved < 0)
            return -1;
        // Updated only after lseek succeeds: a refused seek leaves both the file and this mirror
        // where they were.
        position_ = moved;
        return position_;
    }

    std::int64_t Position() const override { return position_; }

    TDSStatus Sync() override
    {
        // Devices and pipes have nothing to make durable.
        if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            return TDSStatus::Failed(Describe("making durable") + ": " + SystemError(errno));
        return TDSStatus::Ok();
    }

    TDSStatus Close() override
    {
        const int fd = fd_;
        // Forgotten before the close, so that the destructor does not close the number again, even
        // when this close reports an error. By then the system may have given the same number to
        // another file.
        fd_ = -1;
        if (::close(fd) != 0)
            return TDSStatus::Failed(Describe("closing") + ": " + SystemError(errno));
        return TDSStatus::Ok();
    }

    std::string Describe(const std::string& what) const override { return "TDSMMIO - " + what + " " + name; }

private:
    int fd_;
    // Mirrors the file offset. It may start at 0 because the descriptor is freshly opened and not
    // in append mode; after that, Read, Write and Seek have to keep it in step.
    std::int64_t position_ = 0;
};

class ServedStream final : public TDSMMIO::TFile {
public:
    explicit ServedStream(TDSStream& stream) : proc_(std::make_unique<TDSMMIOIOProc>(stream))
    {
        name = "(stream)";
        // Has to be set before the open message, as DSMMIOIOProcedure answers 0 without calling
        // anything while this word is 0.
        info_.adwInfo[0] = reinterpret_cast<std::uintptr_t>(proc_.get());
        DSMMIOIOProcedure(&info_, mmio_messages::kOpen, 0, 0);
    }
    ~ServedStream() override { CloseProc(); }

    std::int64_t Read(void* buffer, std::uint64_t count) override
    {
        return DSMMIOIOProcedure(&info_, mmio_messages::kRead, reinterpret_cast<std::intptr_t>(buffer),
                                 static_cast<std::intptr_t>(count));
    }
    std::int64_t Write(const void* buffer, std::uint64_t count) override
    {
        return DSMMIOIOProcedure(&info_, mmio_messages::kWrite, reinterpret_cast<std::intptr_t>(buffer),
                                 static_cast<std::intptr_t>(count));
    }
    std::int64_t Seek(std::int64_t offset, std::intptr_t origin) override
    {
        return DSMMIOIOProcedure(&info_, mmio_messages::kSeek, static_cast<std::intptr_t>(offset), origin);
    }
    std::int64_t Position() const override { return info_.lDiskOffset; }
    TDSStatus Sync() override { return TDSStatus::Ok(); }
    TDSStatus Close() override
    {
        CloseProc();
        return TDSStatus::Ok();
    }
    std::string Describe(const std::string& what) const override { return "TDSMMIO - " + what + " the served stream"; }

private:
    // Called by both Close and the destructor; proc_ is empty the second time, so the close
    // message is sent once. The message goes out while the object still exists and clears the
    // first user word, so a later message gets 0 instead of reaching freed memory.
    void CloseProc()
    {
        if (proc_) {
            DSMMIOIOProcedure(&info_, mmio_messages::kClose, 0, 0);
            proc_.reset();
        }
    }

    TDSMMIOInfo info_;
    std::unique_ptr<TDSMMIOIOProc> proc_;
};

} // namespace

// Carries out one message on the stream and keeps info.lDiskOffset in step with it. The stream's
// own failures, -1 or a refused seek, come back as -1 and leave the offset alone. Unknown messages
// and unknown seek origins answer 0.
std::int64_t TDSMMIOIOProc::HandleMessage(TDSMMIOInfo& info, std::uint32_t message, std::intptr_t param1,
                                          std::intptr_t param2)
{
    using namespace mmio_messages;
    switch (message) {
    case kRead:
    case kWrite:
    case kWriteFlush: {
        // The message form has room only for integers, so the buffer address travels in param1 and
        // is turned back into an area here.
        const TDSArea area = MakeArea(static_cast<std::uint64_t>(param1), static_cast<std::uint64_t>(param2));
        const std::int64_t n = message == kRead ? Stream.Read(area) : Stream.Write(area);
        if (n != -1)
            info.lDiskOffset += n;
        return n;
    }
    case kSeek:
        switch (param2) {
        case kSeekSet:
            if (!Stream.Seek(SeekFromBegin(param1)))
                return -1;
            info.lDiskOffset = param1;
            return info.lDiskOffset;
        case kSeekCur:
            if (!Stream.Seek(SeekFromCurrent(param1)))
                return -1;
            info.lDiskOffset += param1;
            return info.lDiskOffset;
        case kSeekEnd:
            if (!Stream.Seek(SeekFromEnd(param1)))
                return -1;
            // The distance to the end is known only to the stream, so the new offset is asked for
            // here, whereas the other two origins can compute it.
            info.lDiskOffset = Stream.GetPosition();
            return info.lDiskOffset;
        default:
            return 0;
        }
    case kOpen:
        info.lDiskOffset = 0;
        return 0;
    case kClose:
        // The owner of the procedure object frees it once the close has been handled.
        info.adwInfo[0] = 0;
        return 0;
    default:
        return 0;
    }
}

std::int64_t DSMMIOIOProcedure(TDSMMIOInfo* info, std::uint32_t message, std::intptr_t param1, std::intptr_t param2)
{
    if (info == nullptr || info->adwInfo[0] == 0)
        return 0;
    auto* proc = reinterpret_cast<TDSMMIOIOProc*>(info->adwInfo[0]);
    return proc->HandleMessage(*info, message, param1, param2);
}

// file_ is declared before name_ and so already holds the file when its name is read; the
// parameter itself has been emptied by the move.
TDSMMIO::TDSMMIO(std::unique_ptr<TFile> file) : file_(std::move(file)), name_(file_->name) {}

TDSMMIO::~TDSMMIO()
{
    const TDSStatus status = Close();
    if (!status.ok())
        LogStreamFailure(ClassName(), status.message());
}

const std::string& TDSMMIO::Name() const
{
    return name_;
}

// Read, Write and Seek reach the file through here, so using them after Close raises instead of
// following a null pointer. Sync reports by status and therefore tests file_ itself.
TDSMMIO::TFile& TDSMMIO::File()
{
    if (!file_)
        throw std::runtime_error("TDSMMIO - " + name_ + " is closed");
    return *file_;
}

std::uint32_t TDSMMIO::FourCC(const std::string& text)
{
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = i < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[i]) : ' ';
        // The first character goes into the lowest byte: "RIFF" becomes 0x46464952. Headers are
        // written lowest byte first, which puts the letters into the file in reading order. A
        // shorter text such as "fmt" gets a blank as its fourth character, and characters after
        // the fourth are ignored.
        code |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    return code;
}

std::uint32_t TDSMMIO::OpenFlags(TDSMMIOModes modes)
{
    using namespace mmio_flags;
    // Modes add up. mmRead gives 0x0020, as kRead itself is 0 and sets no bit; mmCreate gives
    // 0x1011 and mmReadWrite 0x0012. Together the last two give 0x1013, with both write bits set.
    std::uint32_t flags = 0;
    if (modes.Has(mmRead))
        flags |= kRead | kDenyWrite;
    if (modes.Has(mmCreate))
        flags |= kCreate | kWrite | kExclusive;
    if (modes.Has(mmReadWrite))
        flags |= kReadWrite | kExclusive;
    return flags;
}

std::unique_ptr<TDSMMIO> TDSMMIO::Open(const std::string& fileName, TDSMMIOModes modes, std::string* whyNot)
{
    using namespace mmio_flags;
    const std::uint32_t flags = OpenFlags(modes);
    auto refuse = [&](const std::string& why) -> std::unique_ptr<TDSMMIO> {
        if (whyNot != nullptr)
            *whyNot = why;
        return nullptr;
    };

    // kReadWrite is tested first because combined modes can carry kWrite as well, and write-only
    // access would then be too little. kRead cannot be tested, being 0, so reading is what
    // remains.
    int access = (flags & kReadWrite) ? O_RDWR : (flags & kWrite) ? O_WRONLY : O_RDONLY;
    // A created file is always a new one: an existing file (a finished recording whose name came
    // round again after the clock was set back) is never opened for writing.
    if (flags & kCreate)
        access |= O_CREAT | O_EXCL;
    // O_CLOEXEC keeps the descriptor, and the lock tied to it, from passing to a program this
    // process starts. The 0666 matters only when a file is created and is reduced by the process's
    // umask.
    const int fd = ::open(fileName.c_str(), access | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && (flags & kCreate))
        return refuse("cannot create " + fileName + ": a file of that name exists already");
    if (fd < 0)
        return refuse("cannot open " + fileName + ": " + SystemError(errno));
    // From here the object owns the descriptor, so the refusals below close it simply by
    // returning.
    auto file = std::make_unique<PosixFile>(fd, fileName);

    // When modes are combined, the exclusive lock wins over the shared one. flock is advisory: it
    // holds off other opens that also ask for a lock, not programs that never do.
    int lock = 0;
    if (flags & kExclusive)
        lock = LOCK_EX;
    else if (flags & kDenyWrite)
        lock = LOCK_SH;
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        // Kept at once, since building the message may change errno.
        const int error = errno;
        return refuse(error == EWOULDBLOCK ? fileName + " is in use by another writer or reader"
                                           : "cannot lock " + fileName + ": " + SystemError(error));
    }
    return std::make_unique<TDSMMIO>(std::move(file));
}

// The modes have no effect on a served stream, and no lock is taken. The stream is only referred
// to, so it must outlive the returned object.
std::unique_ptr<TDSMMIO> TDSMMIO::OpenStream(TDSStream& stream, TDSMMIOModes)
{
    return std::make_unique<TDSMMIO>(std::make_unique<ServedStream>(stream));
}

std::int64_t TDSMMIO::Read(const TDSArea& area)
{
    TFile& file = File();
    // A served stream may fail without setting errno. Clearing it first keeps an old error out of
    // the message, and the text about the stream is used instead.
    errno = 0;
    const std::int64_t n = file.Read(MemoryAreaStart(area), area.Size);
    if (n < 0)
        throw std::runtime_error(file.Describe("reading") + ": " +
                                 (errno != 0 ? SystemError(errno) : std::string("the stream gave no bytes")));
    return n;
}

std::int64_t TDSMMIO::Write(const TDSArea& area)
{
    TFile& file = File();
    const std::uint64_t position = static_cast<std::uint64_t>(file.Position());
    // Compares with the room left instead of adding, so a huge area.Size cannot wrap round. At
    // position 0xFFFFFFF0 there is room for 15 bytes: an area of 15 passes and one of 16 raises
    // before anything is written. The position is tested first so that the subtraction cannot wrap
    // either.
    if (position > kRiffMaxFileSize || area.Size > kRiffMaxFileSize - position)
        throw std::runtime_error(file.Describe("writing") +
                                 ": the file would grow past 4 GiB, more than a RIFF file's sizes can hold");
    errno = 0;
    const std::int64_t n = file.Write(MemoryAreaStart(area), area.Size);
    if (n < 0)
        throw std::runtime_error(file.Describe("writing") + ": " +
                                 (errno != 0 ? SystemError(errno) : std::string("the stream refused the bytes")));
    return n;
}

// Translates the origin for the file below and turns a negative result into an exception. Callers
// here rely on that when they cast the position to an unsigned type.
std::int64_t TDSMMIO::Seek(const TDSSeekSpec& spec)
{
    TFile& file = File();
    std::intptr_t origin = 0;
    switch (spec.Origin) {
    case dsBegin: origin = mmio_messages::kSeekSet; break;
    case dsEnd: origin = mmio_messages::kSeekEnd; break;
    case dsCurrent: origin = mmio_messages::kSeekCur; break;
    default: throw std::runtime_error("");
    }
    errno = 0;
    const std::int64_t position = file.Seek(spec.Offset, origin);
    if (position < 0)
        throw std::runtime_error(file.Describe("seeking in") + ": " +
                                 (errno != 0 ? SystemError(errno) : std::string("the stream refused the seek")));
    return position;
}

void TDSMMIO::WriteAt(std::uint64_t offset, const TDSArea& area)
{
    // Moving 0 bytes from the current position is how the position is read here. It is restored
    // only after a complete write; if a step raises, the position stays where that step left it,
    // so a caller that goes on must seek first.
    const std::int64_t here = Seek(SeekFromCurrent(0));
    Seek(SeekFromBegin(static_cast<std::int64_t>(offset)));
    if (Write(area) != static_cast<std::int64_t>(area.Size))
        throw std::runtime_error(File().Describe("writing over bytes of"));
    Seek(SeekFromBegin(here));
}

TDSStatus TDSMMIO::Sync()
{
    if (!file_)
        return TDSStatus::Failed("TDSMMIO - " + name_ + " is closed");
    return file_->Sync();
}

std::unique_ptr<TDSRiffChunk> TDSMMIO::CreateRiff(std::uint32_t formType)
{
    auto chunk = std::make_unique<TDSRiffChunk>(FourCC("RIFF"), formType);
    const std::uint64_t start = static_cast<std::uint64_t>(Seek(SeekFromCurrent(0)));
    std::uint8_t header[12] = {};
    // The identifier, a size of 0 that Ascend fills in, and the form type, 12 bytes in all.
    const std::uint32_t words[3] = {chunk->Info.ckid, 0, formType};
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i)
            header[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    if (Write(MemoryArea(header, sizeof header)) != static_cast<std::int64_t>(sizeof header))
        throw std::runtime_error(File().Describe("writing the RIFF header of"));
    // The payload starts after the identifier and the size, so the form type counts as its first 4
    // bytes. For a RIFF header at position 0 the data offset is 8, and a file of 1000 bytes gets
    // the size 992.
    chunk->Info.dwDataOffset = start + 8;
    // Tells Ascend that the size in the file is still to be written.
    chunk->Info.dwFlags = mmio_flags::kChunkDirty;
    return chunk;
}

// Unlike CreateRiff, this turns exceptions into nullptr, so callers must test the result. The new
// record takes over the parent's form type, and the parent itself is not changed.
std::unique_ptr<TDSRiffChunk> TDSMMIO::CreateChunk(const TDSRiffChunk& parent, std::uint32_t chunkId)
{
    auto chunk = std::make_unique<TDSRiffChunk>(chunkId, parent.Info.fccType);
    try {
        const std::uint64_t start = static_cast<std::uint64_t>(Seek(SeekFromCurrent(0)));
        std::uint8_t header[8] = {};
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<std::uint8_t>(chunkId >> (8 * i));
        if (Write(MemoryArea(header, sizeof header)) != static_cast<std::int64_t>(sizeof header))
            return nullptr;
        chunk->Info.dwDataOffset = start + 8;
        chunk->Info.dwFlags = mmio_flags::kChunkDirty;
    } catch (const std::exception&) {
        return nullptr;
    }
    return chunk;
}

// Takes the chunk over and frees it on every path, so a failed call cannot be repeated with the
// same record. For a started chunk the position must stand at the end of the payload, because that
// is what the size is computed from.
TDSStatus TDSMMIO::Ascend(std::unique_ptr<TDSRiffChunk> chunk)
{
    if (!chunk)
        return TDSStatus::Failed("TDSMMIO - no chunk to ascend from");
    try {
        TDSRiffChunk::TInfo& info = chunk->Info;
        if (!(info.dwFlags & mmio_flags::kChunkDirty)) {
            // This chunk's size is already known, so nothing is written, only skipped. Chunks
            // begin at even distances, hence the extra byte after an odd size: with data at 20 and
            // a size of 5, the next chunk starts at 26.
            const std::uint64_t end = info.dwDataOffset + info.cksize + (info.cksize & 1u);
            Seek(SeekFromBegin(static_cast<std::int64_t>(end)));
            return TDSStatus::Ok();
        }
        const std::uint64_t position = static_cast<std::uint64_t>(Seek(SeekFromCurrent(0)));
        if (position < info.dwDataOffset)
            return TDSStatus::Failed(File().Describe("ascending in") + ": the position lies before the chunk");
        const std::uint64_t size = position - info.dwDataOffset;
        if (size > 0xFFFFFFFFull)
            return TDSStatus::Failed(File().Describe("ascending in") + ": the chunk is larger than 4 GiB");
        // The pad byte may be the file's byte number 2^32: the sizes still fit in 32 bits. When it
        // cannot be written (a full disk), the size is written all the same, over bytes that exist,
        // and the failure is reported.
        TDSStatus padding = TDSStatus::Ok();
        std::uint64_t padBytes = 0;
        if (size & 1u) {
            const std::uint8_t pad = 0;
            errno = 0;
            // Goes to the file directly because TDSMMIO::Write would refuse this byte when the
            // position is already 0xFFFFFFFF.
            if (File().Write(&pad, 1) == 1)
                padBytes = 1;
            else
                padding = TDSStatus::Failed(File().Describe("padding a chunk of") + ": " +
                                            (errno != 0 ? SystemError(errno) : std::string("the stream refused the byte")));
        }
        std::uint8_t sizeBytes[4];
        for (int i = 0; i < 4; ++i)
            sizeBytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
        // The size field is the 4 bytes just before the payload. With data at 20 and 5 bytes
        // written, the pad goes to 25 and the size 5 to bytes 16 to 19.
        Seek(SeekFromBegin(static_cast<std::int64_t>(info.dwDataOffset - 4)));
        if (Write(MemoryArea(sizeBytes, 4)) != 4)
            return TDSStatus::Failed(File().Describe("writing a chunk size of"));
        // Returns behind the pad so that the enclosing chunk counts it. In the same example the
        // position becomes 26, and a RIFF chunk with data at 8 then gets the size 18.
        Seek(SeekFromBegin(static_cast<std::int64_t>(info.dwDataOffset + size + padBytes)));
        info.cksize = static_cast<std::uint32_t>(size);
        info.dwFlags &= ~mmio_flags::kChunkDirty;
        return padding;
    } catch (const std::exception& e) {
        return TDSStatus::Failed(e.what());
    }
}

TDSStatus TDSMMIO::Close()
{
    if (!file_)
        return TDSStatus::Ok();
    // Moved out before closing, so the object counts as closed even if the close fails; the error
    // is returned once and the destructor does not meet it again.
    std::unique_ptr<TFile> file = std::move(file_);
    return file->Close();
}

TDSMMIOStream::~TDSMMIOStream()
{
    // Has to happen in this class: once this destructor is done, OwnedMMIO is gone and a virtual
    // call no longer reaches this DoFinish.
    FinishInDestructor();
}

std::unique_ptr<TDSMMIOStream> TDSMMIOStream::CreateForFile(const std::string& fileName, TDSMMIOModes modes,
                                                            std::string* whyNot)
{
    std::unique_ptr<TDSMMIO> mmio = TDSMMIO::Open(fileName, modes, whyNot);
    if (!mmio)
        return nullptr;
    return std::make_unique<TDSMMIOStream>(std::move(mmio));
}

// The stream is not owned by the result and has to stay alive until the result is finished.
std::unique_ptr<TDSMMIOStream> TDSMMIOStream::CreateForStream(TDSStream& stream, TDSMMIOModes modes)
{
    std::unique_ptr<TDSMMIO> mmio = TDSMMIO::OpenStream(stream, modes);
    if (!mmio)
        return nullptr;
    return std::make_unique<TDSMMIOStream>(std::move(mmio));
}

bool TDSMMIOStream::Seek(const TDSSeekSpec& spec)
{
    MMIO->Seek(spec);
    // There is no false result, because a refused seek raises in TDSMMIO::Seek.
    return true;
}

TDSStatus TDSMMIOStream::DoFinish()
{
    // A borrowed TDSMMIO is left open for its owner to close.
    if (!OwnedMMIO)
        return TDSStatus::Ok();
    return OwnedMMIO->Close();
}

std::unique_ptr<TDSChildStream> ChunkStream(TDSStream& stream, const TDSRiffChunk& chunk)
{
    // The area is computed at this moment, so a size that Ascend fills in later does not change
    // the window already handed over.
    return std::make_unique<TDSChildStream>(stream, chunk.DataArea());
}

} // namespace sorvane
