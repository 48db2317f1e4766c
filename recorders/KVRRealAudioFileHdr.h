#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace sorvane {

// Reads the header of a RealMedia recording, finds and overwrites its name/value properties and
// computes the file's security stamp.
//
// The stamp of a Log recording is two properties: "KVRFN", the file's bare name as recorded, and
// "KVRHA", 64 upper-case hex digits of SHA-256 over the name scrambled with bytes taken from the
// file itself (the key block, whose place depends on the file's size) followed by the file's title,
// author, copyright and comment. That stamp covers the name, the texts and a few key bytes only, so
// recordings also carry a third property, "KVRHB": the whole-file digest (FileDigestHex), which any
// changed, added or removed byte breaks. A file stamped before "KVRHB" existed is checked on its
// "KVRHA" alone, as it always was.
//
// One object per use: open, a few reads, at most one overwrite, destroy (which closes the file).
// Never throws from its constructor: a file that cannot be opened or fails the header check leaves
// the object without a stream, and every operation then gives its empty result. Not thread-safe.
class TKVRRealAudioFileHdr {
public:
    // File-open modes as the recorder and the player pass them (low bits access, high bits sharing).
    static constexpr std::uint16_t kOpenReadWriteExclusive = 0x12; // the recorder writing a stamp
    static constexpr std::uint16_t kOpenReadShared = 0x40;          // the player reading

    static constexpr std::size_t kHeaderSize = 2048;
    static constexpr std::size_t kKeyBlockSize = 256;
    static constexpr int kLastContOffset = 1998;      // "CONT" is searched at offsets 3 .. 1998
    static constexpr int kLastPropertyOffset = 4095;  // properties are searched at offsets 5 .. 4095

    TKVRRealAudioFileHdr(const std::string& fileName, std::uint16_t mode);
    ~TKVRRealAudioFileHdr();
    TKVRRealAudioFileHdr(const TKVRRealAudioFileHdr&) = delete;
    TKVRRealAudioFileHdr& operator=(const TKVRRealAudioFileHdr&) = delete;

    // Whether the file is open and passed the header check.
    bool HasStream() const { return fd_ >= 0; }
    // Whether the open was refused only because another opener held the file (its lock could not
    // be taken at once); a later attempt may succeed.
    bool WasBusy() const { return busy_; }
    // The system's error number when the file itself could not be opened in the mode asked for (a
    // read-only file system, no permission); 0 when it opened, even if its lock or header refused it.
    int OpenError() const { return openError_; }

    const std::string& Title() const { return title_; }
    const std::string& Author() const { return author_; }
    const std::string& Copyright() const { return copyright_; }
    const std::string& Comment() const { return comment_; }

    // The value of property Name up to its first NUL; '' when absent or without a stream.
    std::string ReadProperty(const std::string& name) const;

    // Writes Value over the stored value of Name in place (no terminator; the stored length and the
    // bytes after the written ones stay). Only when the stored text is not empty and Value fits in
    // the stored length less its NUL. True when all bytes were written. Never throws.
    bool OverwriteProperty(const std::string& name, const std::string& value);

    // The file-keyed scramble of Subject. Factor is +1 or -1. Gives '' without a stream, or when a
    // character would go below 0. Throws std::runtime_error for a Subject of 256 or more bytes, an
    // empty Subject or a bad Factor (only when there is a stream).
    std::string MashText(const std::string& subject, int factor);

    // SHA-256 of the bytes of Text as 64 upper-case hex digits. Needs no stream.
    std::string HashHex(const std::string& text);

    // The whole-file digest: SHA-256, as 64 upper-case hex digits, of every byte of the file from
    // offset 0 to its end, in order, except the stored value bytes of the two stamp digests: for
    // "KVRHA" and for "KVRHB", where FindProperty locates them, the Len bytes from Pos on (the 64
    // digits and their NUL). Everything else counts, the properties' names and stored lengths
    // among it, so both values can be written in place, in either order, without changing the
    // digest, and any other change of the file changes it. Read in one pass through a fixed
    // buffer (no copy of the file in memory). '' without a stream or when a read fails.
    std::string FileDigestHex();

    // Size of the open file in bytes; 0 without a stream.
    std::int64_t FileSize() const;

    // Locates property Name: Value (up to its first NUL), stored length Len and file position Pos of
    // the first value byte. All three empty/0 when not found. Never throws.
    void FindProperty(const std::string& name, std::string& value, std::uint32_t& len, std::int64_t& pos) const;

    // The key block's position for a file of the given size (the writer and the checker share it).
    static std::int64_t KeyBlockPosition(std::int64_t fileSize);

private:
    bool ReadHeader();
    std::string FinishHex();
    void CloseStream();

    int fd_ = -1;
    bool busy_ = false;
    int openError_ = 0;
    std::int64_t fileSize_ = 0;
    unsigned char header_[kHeaderSize] = {};
    unsigned char key_[kKeyBlockSize] = {};
    bool keyReduced_ = false;
    std::string title_, author_, copyright_, comment_;
    struct Hasher;
    std::unique_ptr<Hasher> hasher_;
};

// The name of the whole-file digest's property ("KVRHB"), written as 64 "*" when the recording
// starts and overwritten with FileDigestHex once the file is closed, right after "KVRHA".
inline constexpr const char* kFileDigestProperty = "KVRHB";

// The stamp of an open file for the given bare file name: HashHex(MashText(name, +1) + Title +
// Author + Copyright + Comment). '' when the file has no stream. Throws MashText's errors (a name of
// 256 or more bytes, an empty name); the reader stays intact and is closed by its owner as usual.
std::string ComputeFileStamp(TKVRRealAudioFileHdr& header, const std::string& bareName);

// Writes the stamp of a closed recording opened for writing: "KVRHA" over its placeholder, then, in
// a file that carries the "KVRHB" placeholder, the whole-file digest over it. A file without "KVRHB"
// (made before it existed) gets "KVRHA" only. True when every stamp the file has room for was
// written. Throws ComputeFileStamp's errors.
bool WriteFileStamp(TKVRRealAudioFileHdr& header, const std::string& bareName);

// The bare name of a path: what follows the last '/'.
std::string BareFileName(const std::string& path);

// The outcome of checking a recording's stamp, for playback.
enum class TStampVerdict {
    NotPresent,    // the file carries no stored name (or could not be read)
    Verified,      // stored name and stamp both verify
    NameMismatch,  // the stamp verifies but the file now bears another name
    HashMismatch,  // a stored name exists but the stamp does not verify (also a name that cannot be scrambled)
};

struct TStampCheckResult {
    TStampVerdict verdict = TStampVerdict::NotPresent;
    bool opened = false;                 // the header reader had a stream
    std::string storedFileName;          // "KVRFN"
    std::string title, author, copyright, comment;
    std::int64_t fileSize = 0;
};

// Opens Path for reading (shared), reads its content strings and checks its stamp against the bare
// name of Path: "KVRHA" always and, in a file that carries "KVRHB", the whole-file digest too (read
// through the whole file: some 50 ms for a 60 MB hour in the page cache, plus the disk's read time
// when it is not; recorders/bench/stamp_check_bench measures it). Never
// throws; the file is closed before it returns, on every path.
TStampCheckResult CheckFileStamp(const std::string& path);

} // namespace sorvane
