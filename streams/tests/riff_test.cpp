/*
 * Checks how TDSMMIO lays RIFF chunks into a file or a served stream, and how it shares files and
 * reports failures. The tests open a file in a fresh folder, start chunks with CreateRiff and
 * CreateChunk, write, hand the chunks back to Ascend innermost first, and then examine the raw
 * bytes through FileBytes and Le32. A refused open gives null, while failed reads and writes
 * raise. TDSMMIOStream puts the same object behind the stream interface, either owning or
 * borrowing it. The last two tests swap the disk for a TMemoryDSStream whose switches make calls
 * fail on demand.
 */
#include "streams/UDSMMIO.h"
#include "streams/UDSMemory.h"
#include "support/MemoryDSStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::TMemoryDSStream;
namespace fs = std::filesystem;

namespace {

// Opens the path separately from any TDSMMIO, so it sees only what has reached the file by then. A
// file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Puts four bytes together lowest first: 1E 00 00 00 gives 30. The index isn't checked, so at + 3
// must lie inside the vector.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Bytes are promoted to int before shifting; without the cast, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class RiffTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/sorvane-riff-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string File(const char* name) const { return (dir / name).string(); }

    // Holds a file open with a lock, as another program writing or reading it would.
    struct Holder {
        int fd;
        Holder(const std::string& path, int lock)
        {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            // flock locks belong to the open file description, so this one conflicts with a second
            // open of the same path even within this process. LOCK_NB makes a clash fail at once
            // instead of hanging the test.
            EXPECT_EQ(::flock(fd, lock | LOCK_NB), 0);
        }
        // Closing the only descriptor also releases the lock, so the lock lasts exactly as long as
        // the Holder.
        ~Holder() { ::close(fd); }
    };
};

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t value)
{
    return std::vector<std::uint8_t>(n, value);
}

} // namespace

// The first character lands in the lowest byte, so a code stored little-endian reads in order in
// the file: 'd' is 0x64, the last byte of 0x61746164. Case and the trailing space of "fmt " count.
TEST(Riff, FourCCKeepsCase)
{
    EXPECT_EQ(TDSMMIO::FourCC("data"), 0x61746164u);
    EXPECT_EQ(TDSMMIO::FourCC("fmt "), 0x20746D66u);
    EXPECT_EQ(TDSMMIO::FourCC("RIFF"), 0x46464952u);
}

TEST(Riff, OpenFlagsOfTheModes)
{
    EXPECT_EQ(TDSMMIO::OpenFlags({mmCreate}), 0x1011u);
    EXPECT_EQ(TDSMMIO::OpenFlags({mmRead}), 0x20u);
    EXPECT_EQ(TDSMMIO::OpenFlags({mmReadWrite}), 0x12u);
    // Modes combine by OR: 0x20 | 0x12 is 0x32.
    EXPECT_EQ(TDSMMIO::OpenFlags({mmRead, mmReadWrite}), 0x32u);
}

TEST_F(RiffTest, ChunksGetTheirSizesAndPadBytesOnAscent)
{
    struct Case {
        std::size_t payload;
        std::uint32_t riffSize;
        std::size_t fileLength;
    };
    // The RIFF size counts the form type (4), the chunk header (8) and the padded payload. For 21
    // bytes that is 4 + 8 + 22 = 34, and with the 8 bytes of the RIFF header itself the file is 42
    // long.
    for (const Case c : {Case{18, 4 + 8 + 18, 38}, Case{21, 4 + 8 + 22, 42}}) {
        const std::string path = File(("chunks" + std::to_string(c.payload) + ".wav").c_str());
        auto mmio = TDSMMIO::Open(path, {mmCreate});
        ASSERT_NE(mmio, nullptr);
        auto riff = mmio->CreateRiff(TDSMMIO::FourCC("WAVE"));
        // The data offset lies right after the id and size fields, before the form type, while the
        // file position is already past the form type at 12.
        EXPECT_EQ(riff->Info.dwDataOffset, 8u);
        EXPECT_EQ(mmio->Seek(SeekFromCurrent(0)), 12);
        auto fmt = mmio->CreateChunk(*riff, TDSMMIO::FourCC("fmt "));
        ASSERT_NE(fmt, nullptr);
        // 12 bytes of RIFF header and form type plus the 8 of this chunk's header.
        EXPECT_EQ(fmt->Info.dwDataOffset, 20u);
        EXPECT_EQ(mmio->Seek(SeekFromCurrent(0)), 20);
        std::vector<std::uint8_t> payload = Bytes(c.payload, 0xAB);
        EXPECT_EQ(mmio->Write(MemoryArea(payload.data(), payload.size())), static_cast<std::int64_t>(c.payload));
        // The inner chunk goes first: its pad byte has to be in the file before the RIFF size is
        // settled, or the outer size would miss it.
        EXPECT_TRUE(mmio->Ascend(std::move(fmt)).ok());
        EXPECT_TRUE(mmio->Ascend(std::move(riff)).ok());
        EXPECT_TRUE(mmio->Close().ok());

        const std::vector<std::uint8_t> bytes = FileBytes(path);
        ASSERT_EQ(bytes.size(), c.fileLength) << c.payload;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(Le32(bytes, 4), c.riffSize);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        // The chunk's own size field leaves the pad byte out, so it holds 21 where the RIFF size
        // counted 22.
        EXPECT_EQ(Le32(bytes, 16), c.payload);
        if (c.payload % 2) {
            EXPECT_EQ(bytes.back(), 0);
        }
    }
}

TEST_F(RiffTest, AStartedChunkHoldsSizeZeroUntilAscended)
{
    const std::string path = File("open.wav");
    auto mmio = TDSMMIO::Open(path, {mmCreate});
    auto riff = mmio->CreateRiff(TDSMMIO::FourCC("WAVE"));
    // Read while mmio is still open: the header must reach the file as soon as the chunk is
    // started, not at close.
    const std::vector<std::uint8_t> header = FileBytes(path);
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(Le32(header, 4), 0u);
    EXPECT_EQ(std::string(header.begin() + 8, header.end()), "WAVE");
    auto data = mmio->CreateChunk(*riff, TDSMMIO::FourCC("data"));
    EXPECT_EQ(FileBytes(path).size(), 20u);
    // Offset 16 is the chunk's size field: 12 bytes of RIFF header and form type, then the 4-byte
    // id.
    EXPECT_EQ(Le32(FileBytes(path), 16), 0u);
    EXPECT_TRUE(mmio->Ascend(std::move(data)).ok());
    EXPECT_TRUE(mmio->Ascend(std::move(riff)).ok());
}

TEST_F(RiffTest, ChunkStreamWritesThroughAGrowingWindow)
{
    auto file = TDSMMIOStream::CreateForFile(File("window.wav"), {mmCreate});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetPosition(), -1);
    EXPECT_EQ(file->GetFormat(), nullptr);
    TDSMMIO& mmio = file->GetMMIO();
    auto riff = mmio.CreateRiff(TDSMMIO::FourCC("WAVE"));
    auto data = mmio.CreateChunk(*riff, TDSMMIO::FourCC("data"));
    {
        // The window works on both file and data, so it gets its own scope and is gone before data
        // is moved into Ascend.
        auto window = ChunkStream(*file, *data);
        EXPECT_EQ(window->GetPosition(), 0);
        std::vector<std::uint8_t> audio = Bytes(1000, 7);
        EXPECT_EQ(window->Write(MemoryArea(audio.data(), audio.size())), 1000);
        EXPECT_EQ(window->GetPosition(), 1000);
        // Window positions count from the chunk's data start, file positions from the start of the
        // file: window position 1000 is file position 1020.
        EXPECT_EQ(mmio.Seek(SeekFromCurrent(0)), 20 + 1000);
    }
    EXPECT_TRUE(mmio.Ascend(std::move(data)).ok());
    EXPECT_TRUE(mmio.Ascend(std::move(riff)).ok());
    EXPECT_TRUE(file->Finish().ok());
    // 4 for the form type, 8 for the chunk header and 1000 of audio; an even payload needs no pad
    // byte.
    EXPECT_EQ(Le32(FileBytes(File("window.wav")), 4), 1012u);
}

TEST_F(RiffTest, OnlyTheOwningStreamClosesTheFile)
{
    auto mmio = TDSMMIO::Open(File("own.wav"), {mmCreate});
    {
        TDSMMIOStream borrowed(*mmio);
        EXPECT_FALSE(borrowed.OwnsMMIO());
    }
    EXPECT_TRUE(mmio->IsOpen());
    // Taken before the move so the object can still be examined. Finish closes the file but keeps
    // the TDSMMIO alive until the owning stream is destroyed, which the IsOpen call after it
    // relies on.
    TDSMMIO* raw = mmio.get();
    {
        TDSMMIOStream owning(std::move(mmio));
        EXPECT_TRUE(owning.OwnsMMIO());
        EXPECT_TRUE(raw->IsOpen());
        EXPECT_TRUE(owning.Finish().ok());
        EXPECT_FALSE(raw->IsOpen());
        std::uint8_t byte = 0;
        EXPECT_THROW(owning.Write(MemoryArea(&byte, 1)), std::runtime_error);
    }
    // The lock went with the close: the file can be opened exclusively again.
    EXPECT_NE(TDSMMIO::Open(File("own.wav"), {mmReadWrite}), nullptr);
}

TEST_F(RiffTest, SharingFollowsTheOpenModes)
{
    const std::string path = File("shared.wav");
    {
        // These 21 bytes are what the size checks below count; any other length would mean that an
        // open had truncated or rewritten the file.
        std::ofstream(path) << "recording in progress";
    }
    struct Case {
        const char* what;
        int heldLock; // 0: nobody holds the file
        TDSMMIOModes modes;
        bool opens;
    };
    // An exclusive holder shuts out each of the three modes, while a shared one still lets another
    // reader in.
    const Case cases[] = {
        {"create while another writer holds it", LOCK_EX, {mmCreate}, false},
        {"read while another writer holds it", LOCK_EX, {mmRead}, false},
        {"read-write while another writer holds it", LOCK_EX, {mmReadWrite}, false},
        {"create while a reader holds it", LOCK_SH, {mmCreate}, false},
        {"read while another reader holds it", LOCK_SH, {mmRead}, true},
        {"read of a free file", 0, {mmRead}, true},
        {"read-write of a free file", 0, {mmReadWrite}, true},
    };
    for (const Case& c : cases) {
        // Lives for one turn of the loop, so its lock is gone before the next case. It stays null
        // for the free-file cases.
        std::unique_ptr<Holder> holder;
        if (c.heldLock != 0)
            holder = std::make_unique<Holder>(path, c.heldLock);
        std::string why;
        auto mmio = TDSMMIO::Open(path, c.modes, &why);
        EXPECT_EQ(mmio != nullptr, c.opens) << c.what << ": " << why;
        if (!c.opens) {
            // A create meets the existing file before any lock.
            const char* expected = c.modes.Has(mmCreate) ? "exists already" : "in use";
            EXPECT_NE(why.find(expected), std::string::npos) << c.what << ": " << why;
        }
        // A refused create never wipes the file the other program holds.
        EXPECT_EQ(FileBytes(path).size(), 21u) << c.what;
    }
    // Nobody holds it, and still an existing file is never written over: created files are new ones.
    std::string why;
    EXPECT_EQ(TDSMMIO::Open(path, {mmCreate}, &why), nullptr);
    EXPECT_NE(why.find("exists already"), std::string::npos) << why;
    EXPECT_EQ(FileBytes(path).size(), 21u);
}

// A failed open gives null and fills in the reason if a string was passed; it doesn't raise.
TEST_F(RiffTest, MissingFilesAndFoldersGiveNil)
{
    std::string why;
    EXPECT_EQ(TDSMMIO::Open(File("missing.wav"), {mmRead}, &why), nullptr);
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_EQ(TDSMMIOStream::CreateForFile(File("no/such/folder.wav"), {mmCreate}), nullptr);
    // mmReadWrite doesn't bring a missing file into being, unlike mmCreate.
    EXPECT_EQ(TDSMMIO::Open(File("missing.wav"), {mmReadWrite}), nullptr);
}

TEST_F(RiffTest, ReadsBackWhatWasWritten)
{
    const std::string path = File("read.bin");
    {
        std::ofstream(path) << "0123456789";
    }
    auto mmio = TDSMMIO::Open(path, {mmRead});
    ASSERT_NE(mmio, nullptr);
    char got[8] = {};
    // Four back from the end of ten bytes is position 6. The 8-byte read that follows gets only
    // the remaining four, and at the end of the file a read gives 0, not -1.
    EXPECT_EQ(mmio->Seek(SeekFromEnd(-4)), 6);
    EXPECT_EQ(mmio->Read(MemoryArea(got, 8)), 4);
    EXPECT_EQ(std::string(got, 4), "6789");
    EXPECT_EQ(mmio->Read(MemoryArea(got, 8)), 0);
    EXPECT_THROW(mmio->Write(MemoryArea(got, 1)), std::runtime_error); // opened read only
    // A target before the start of the file raises instead of being clamped to 0.
    EXPECT_THROW(mmio->Seek(SeekFromBegin(-1)), std::runtime_error);
}

// RIFF sizes are 32-bit, so a write that would carry the file past 4 GiB is refused as a whole,
// and the chunk can still be completed afterwards with correct sizes.
TEST_F(RiffTest, AFileThatWouldPass4GiBIsRefusedAndItsSizesStayRight)
{
    const std::string path = File("huge.wav");
    auto mmio = TDSMMIO::Open(path, {mmCreate});
    auto riff = mmio->CreateRiff(TDSMMIO::FourCC("WAVE"));
    auto data = mmio->CreateChunk(*riff, TDSMMIO::FourCC("data"));
    // Jump close to the limit (a sparse file) instead of writing 4 GiB.
    mmio->Seek(SeekFromBegin(0xFFFFFFF0));
    std::vector<std::uint8_t> bytes = Bytes(100, 1);
    try {
        mmio->Write(MemoryArea(bytes.data(), 100));
        FAIL() << "a write past 4 GiB was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
    }
    // The refused write left no partial bytes and didn't move the position, so the 15-byte write
    // starts at the same place. It ends at 0xFFFFFFFF, and the pad byte brings the file to exactly
    // 0x100000000.
    EXPECT_EQ(mmio->Seek(SeekFromCurrent(0)), 0xFFFFFFF0);
    EXPECT_EQ(mmio->Write(MemoryArea(bytes.data(), 15)), 15); // up to the last byte that fits
    ASSERT_TRUE(mmio->Ascend(std::move(data)).ok());           // odd size: the pad byte still fits
    ASSERT_TRUE(mmio->Ascend(std::move(riff)).ok());
    ASSERT_TRUE(mmio->Close().ok());
    EXPECT_EQ(fs::file_size(path), 0x100000000ull);
    std::ifstream in(path, std::ios::binary);
    // Only the first 20 bytes are read, since FileBytes would pull the whole 4 GiB into memory.
    std::vector<std::uint8_t> header(20);
    in.read(reinterpret_cast<char*>(header.data()), 20);
    EXPECT_EQ(Le32(header, 4), 0xFFFFFFF8u);        // file length minus 8
    EXPECT_EQ(Le32(header, 16), 0xFFFFFFFFu - 20u); // payload without the pad byte
}

TEST(RiffIOProc, MirrorsTheServedStreamPosition)
{
    using namespace mmio_messages;
    TMemoryDSStream stream;
    TDSMMIOIOProc proc(stream);
    TDSMMIOInfo info;
    // The procedure has no object parameter: it finds its TDSMMIOIOProc through the address in
    // this slot, so proc and stream must outlive the messages sent with info.
    info.adwInfo[0] = reinterpret_cast<std::uintptr_t>(&proc);
    // A stale value, to show that open sets the offset anew.
    info.lDiskOffset = 99;
    EXPECT_EQ(DSMMIOIOProcedure(&info, kOpen, 0, 0), 0);
    EXPECT_EQ(info.lDiskOffset, 0);

    char text[] = "abcdefghij";
    EXPECT_EQ(DSMMIOIOProcedure(&info, kWrite, reinterpret_cast<std::intptr_t>(text), 10), 10);
    EXPECT_EQ(DSMMIOIOProcedure(&info, kWriteFlush, reinterpret_cast<std::intptr_t>(text), 2), 2);
    EXPECT_EQ(info.lDiskOffset, 12);
    EXPECT_EQ(DSMMIOIOProcedure(&info, kSeek, 3, kSeekSet), 3);
    // Relative to the 3 just reached, giving 5; the read of four bytes from there starts at 'f'
    // and leaves the offset at 9.
    EXPECT_EQ(DSMMIOIOProcedure(&info, kSeek, 2, kSeekCur), 5);
    char got[4] = {};
    EXPECT_EQ(DSMMIOIOProcedure(&info, kRead, reinterpret_cast<std::intptr_t>(got), 4), 4);
    EXPECT_EQ(std::string(got, 4), "fghi");
    EXPECT_EQ(info.lDiskOffset, 9);
    EXPECT_EQ(DSMMIOIOProcedure(&info, kSeek, 0, kSeekEnd), 12);
    // An unknown seek origin and an unknown message both answer 0 rather than raising, and the
    // offset is still 12 when it is checked below.
    EXPECT_EQ(DSMMIOIOProcedure(&info, kSeek, 0, 7), 0);
    EXPECT_EQ(DSMMIOIOProcedure(&info, 77, 0, 0), 0);

    stream.failSeeks = true;
    EXPECT_EQ(DSMMIOIOProcedure(&info, kSeek, 0, kSeekSet), -1);
    EXPECT_EQ(info.lDiskOffset, 12);
    stream.failSeeks = false;
    // The stream holds 12 bytes and stands at 12, so with this capacity even a single byte is
    // refused with -1.
    stream.capacity = 12;
    EXPECT_EQ(DSMMIOIOProcedure(&info, kWrite, reinterpret_cast<std::intptr_t>(text), 1), -1);
    EXPECT_EQ(info.lDiskOffset, 12);

    EXPECT_EQ(DSMMIOIOProcedure(&info, kClose, 0, 0), 0);
    // Close clears the slot, so a later message finds no proc and answers 0.
    EXPECT_EQ(info.adwInfo[0], 0u);
    EXPECT_EQ(DSMMIOIOProcedure(&info, kRead, reinterpret_cast<std::intptr_t>(got), 4), 0);
}

TEST(RiffOverStream, WritesChunksIntoTheServedStreamAndReportsItsFailures)
{
    TMemoryDSStream served;
    auto file = TDSMMIOStream::CreateForStream(served, {mmCreate});
    ASSERT_NE(file, nullptr);
    TDSMMIO& mmio = file->GetMMIO();
    auto riff = mmio.CreateRiff(TDSMMIO::FourCC("WAVE"));
    auto chunk = mmio.CreateChunk(*riff, TDSMMIO::FourCC("abcd"));
    std::vector<std::uint8_t> payload = Bytes(5, 9);
    EXPECT_EQ(file->Write(MemoryArea(payload.data(), 5)), 5);
    // 12 bytes of RIFF header and form type, 8 of chunk header and 5 of payload. Ascend then adds
    // a pad byte, making 26.
    EXPECT_EQ(mmio.Seek(SeekFromEnd(0)), 25); // the served stream's own position
    EXPECT_TRUE(mmio.Ascend(std::move(chunk)).ok());
    EXPECT_EQ(served.bytes.size(), 26u);
    EXPECT_EQ(Le32(served.bytes, 16), 5u);

    // A failed read of the served stream raises, saying so rather than quoting an unrelated errno.
    served.failReads = true;
    std::uint8_t back[4];
    // Planted so that a message built from errno would read "No such file" and fail the exact
    // comparison below.
    errno = ENOENT;
    try {
        mmio.Read(MemoryArea(back, 4));
        ADD_FAILURE() << "a failed read was not raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "TDSMMIO - reading the served stream: the stream gave no bytes");
    }
    served.failReads = false;

    served.capacity = 26; // the served stream is full
    // A chunk header that can't be written gives null, while the plain write after it raises.
    EXPECT_EQ(mmio.CreateChunk(*riff, TDSMMIO::FourCC("next")), nullptr);
    EXPECT_THROW(file->Write(MemoryArea(payload.data(), 5)), std::runtime_error);
    served.failSeeks = true;
    // Ascend reports the failure through its status, so the caller has to check it. The unfinished
    // chunk doesn't keep Finish from succeeding.
    const TDSStatus status = mmio.Ascend(std::move(riff));
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find("served stream"), std::string::npos) << status.message();
    EXPECT_TRUE(file->Finish().ok());
}
