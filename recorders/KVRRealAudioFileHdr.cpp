#include "recorders/KVRRealAudioFileHdr.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

// Tamper-test values of the stamp: key bytes above the bound are lowered by the step until they
// no longer exceed it.
constexpr unsigned char kKeyBound = 63;
constexpr unsigned char kKeyStep = 37;

constexpr const char* kStampProperty = "KVRHA";
// The whole-file digest reads the file in pieces of this size.
constexpr std::size_t kDigestReadSize = 256 * 1024;

// Repeats a pread or pwrite until count bytes have moved at offset, the file ends or an error
// other than an interruption comes; the number moved, -1 on error.
template <class Byte, class Transfer>
std::int64_t TransferAt(int fd, Byte* bytes, std::size_t count, std::int64_t offset, Transfer transfer)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = transfer(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// Reads up to count bytes at offset; the number read (short only at the end of the file), -1 on error.
std::int64_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset)
{
    return TransferAt(fd, static_cast<unsigned char*>(buffer), count, offset, ::pread);
}

std::int64_t WriteAt(int fd, const void* buffer, std::size_t count, std::int64_t offset)
{
    return TransferAt(fd, static_cast<const unsigned char*>(buffer), count, offset, ::pwrite);
}

} // namespace

struct TKVRRealAudioFileHdr::Hasher {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Hasher() { EVP_MD_CTX_free(ctx); }
};

TKVRRealAudioFileHdr::TKVRRealAudioFileHdr(const std::string& fileName, std::uint16_t mode)
    : hasher_(std::make_unique<Hasher>())
{
    int flags = O_CLOEXEC;
    switch (mode & 0x3) {
    case 0: flags |= O_RDONLY; break;
    case 1: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
    }
    int fd = ::open(fileName.c_str(), flags);
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    // Linux lets anyone open a file; the sharing part of the mode is kept with flock so a file that
    // is still being written (held LOCK_EX by its writer) is refused to an exclusive opener.
    int lockOp = 0;
    switch (mode & 0x70) {
    case 0x10: lockOp = LOCK_EX; break; // no other opener
    case 0x20: lockOp = LOCK_SH; break; // no other writer
    case 0x30: lockOp = LOCK_EX; break; // no other reader
    default: break;                     // 0x00 / 0x40: everyone may open
    }
    if (lockOp != 0 && ::flock(fd, lockOp | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    if (!ReadHeader())
        CloseStream();
}

TKVRRealAudioFileHdr::~TKVRRealAudioFileHdr()
{
    CloseStream();
}

void TKVRRealAudioFileHdr::CloseStream()
{
    if (fd_ >= 0) {
        ::close(fd_); // also releases the flock
        fd_ = -1;
    }
}

std::int64_t TKVRRealAudioFileHdr::KeyBlockPosition(std::int64_t fileSize)
{
    // Three fifths into the file: inside the audio of any real recording, and with at least
    // 256 bytes after it for any file that holds a whole header.
    if (fileSize <= 0)
        return 0;
    return (fileSize / 5) * 3;
}

bool TKVRRealAudioFileHdr::ReadHeader()
{
    title_.clear();
    author_.clear();
    copyright_.clear();
    comment_.clear();

    if (ReadAt(fd_, header_, kHeaderSize, 0) != static_cast<std::int64_t>(kHeaderSize))
        return false;
    if (std::memcmp(header_, ".RMF", 4) != 0)
        return false;

    int cont = -1;
    for (int i = 3; i <= kLastContOffset; ++i) {
        if (std::memcmp(header_ + i, "CONT", 4) == 0) {
            cont = i;
            break;
        }
    }
    if (cont < 0)
        return false;

    // Four counted strings from CONT + 10 on, each a 16-bit big-endian length and its bytes. Only
    // the header's bytes are used: a string running past it is cut, strings after it are ''.
    std::string* const strings[] = {&title_, &author_, &copyright_, &comment_};
    std::size_t at = static_cast<std::size_t>(cont) + 10;
    for (std::string* s : strings) {
        if (at + 2 > kHeaderSize)
            break;
        std::size_t len = (std::size_t(header_[at]) << 8) | header_[at + 1];
        at += 2;
        std::size_t avail = std::min(len, kHeaderSize - at);
        s->assign(reinterpret_cast<const char*>(header_ + at), avail);
        at += len;
    }

    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return false;
    fileSize_ = st.st_size;
    std::int64_t keyPos = KeyBlockPosition(fileSize_);
    if (ReadAt(fd_, key_, kKeyBlockSize, keyPos) != static_cast<std::int64_t>(kKeyBlockSize))
        return false;
    keyReduced_ = false;
    return true;
}

std::int64_t TKVRRealAudioFileHdr::FileSize() const
{
    if (fd_ < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return 0;
    return st.st_size;
}

void TKVRRealAudioFileHdr::FindProperty(const std::string& name, std::string& value, std::uint32_t& len,
                                        std::int64_t& pos) const
{
    value.clear();
    len = 0;
    pos = 0;
    if (name.empty() || fd_ < 0)
        return;
    try {
        // One read of everything the search can look at instead of one read per start offset.
        const std::size_t n = name.size();
        std::vector<unsigned char> area(static_cast<std::size_t>(kLastPropertyOffset) + n);
        std::int64_t got = ReadAt(fd_, area.data(), area.size(), 0);
        if (got < 0)
            return;
        for (std::size_t i = 5; i <= static_cast<std::size_t>(kLastPropertyOffset); ++i) {
            if (i + n > static_cast<std::size_t>(got))
                return; // fewer bytes than the name: not found
            if (std::memcmp(area.data() + i, name.data(), n) != 0)
                continue;
            // Name, a 4-byte type (skipped), a 16-bit big-endian value length, the value bytes.
            const std::int64_t lenAt = static_cast<std::int64_t>(i + n + 4);
            unsigned char lenBytes[2];
            if (ReadAt(fd_, lenBytes, 2, lenAt) != 2)
                return;
            const std::uint32_t storedLen = (std::uint32_t(lenBytes[0]) << 8) | lenBytes[1];
            const std::int64_t valueAt = lenAt + 2;
            std::string bytes(storedLen, '\0');
            if (ReadAt(fd_, bytes.data(), storedLen, valueAt) != static_cast<std::int64_t>(storedLen))
                return;
            pos = valueAt;
            len = storedLen;
            value = bytes.substr(0, bytes.find('\0'));
            return;
        }
    } catch (...) {
        value.clear();
        len = 0;
        pos = 0;
    }
}

std::string TKVRRealAudioFileHdr::ReadProperty(const std::string& name) const
{
    std::string value;
    std::uint32_t len = 0;
    std::int64_t pos = 0;
    FindProperty(name, value, len, pos);
    return value;
}

bool TKVRRealAudioFileHdr::OverwriteProperty(const std::string& name, const std::string& value)
{
    if (fd_ < 0 || (name.empty() && value.empty()))
        return false;
    std::string stored;
    std::uint32_t len = 0;
    std::int64_t pos = 0;
    FindProperty(name, stored, len, pos);
    if (stored.empty() || len == 0 || value.size() > len - 1)
        return false;
    return WriteAt(fd_, value.data(), value.size(), pos) == static_cast<std::int64_t>(value.size());
}

std::string TKVRRealAudioFileHdr::MashText(const std::string& subject, int factor)
{
    if (fd_ < 0)
        return {};
    if (subject.size() >= 256)
        throw std::runtime_error("KVRRAG2Play - MashText\rSubject must be < 255 chars length!");
    if (subject.empty())
        throw std::runtime_error("KVRRAG2Play - MashText\rSubject must not be blank!");
    if (factor != 1 && factor != -1)
        throw std::runtime_error("KVRRAG2Play - MashText\rFactor must be +/- 1 !");

    if (!keyReduced_) {
        for (unsigned char& b : key_)
            while (b > kKeyBound)
                b = static_cast<unsigned char>(b - kKeyStep);
        keyReduced_ = true;
    }

    std::string result = subject;
    for (std::size_t j = 0; j < subject.size(); ++j) {
        int v = static_cast<unsigned char>(subject[j]) + factor * static_cast<int>(key_[j]);
        if (v < 0)
            return {};
        result[j] = static_cast<char>(v & 0xFF);
    }
    return result;
}

std::string TKVRRealAudioFileHdr::HashHex(const std::string& text)
{
    if (!hasher_->ctx || EVP_DigestInit_ex(hasher_->ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(hasher_->ctx, text.data(), text.size()) != 1)
        throw std::runtime_error("KVRRealAudioFileHdr - SHA-256 failed");
    return FinishHex();
}

std::string TKVRRealAudioFileHdr::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_DigestFinal_ex(hasher_->ctx, digest, &digestLen) != 1)
        throw std::runtime_error("KVRRealAudioFileHdr - SHA-256 failed");
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(digestLen * 2);
    for (unsigned int i = 0; i < digestLen; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::string TKVRRealAudioFileHdr::FileDigestHex()
{
    if (fd_ < 0 || !hasher_->ctx)
        return {};
    // The stored values of the two digests, left out of the hash, in file order.
    struct Range {
        std::int64_t from, to;
    };
    std::vector<Range> skipped;
    for (const char* name : {kStampProperty, kFileDigestProperty}) {
        std::string value;
        std::uint32_t len = 0;
        std::int64_t pos = 0;
        FindProperty(name, value, len, pos);
        if (pos > 0 && len > 0)
            skipped.push_back({pos, pos + len});
    }
    std::sort(skipped.begin(), skipped.end(), [](const Range& a, const Range& b) { return a.from < b.from; });

    if (EVP_DigestInit_ex(hasher_->ctx, EVP_sha256(), nullptr) != 1)
        return {};
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buffer(kDigestReadSize);
    std::int64_t at = 0;
    for (;;) {
        const std::int64_t n = ReadAt(fd_, buffer.data(), buffer.size(), at);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        const std::int64_t end = at + n;
        std::int64_t from = at; // the first byte of this piece not yet hashed or skipped
        for (const Range& r : skipped) {
            if (r.to <= from || r.from >= end)
                continue;
            if (r.from > from && EVP_DigestUpdate(hasher_->ctx, buffer.data() + (from - at),
                                                  static_cast<std::size_t>(r.from - from)) != 1)
                return {};
            from = std::max(from, std::min(r.to, end));
        }
        if (from < end &&
            EVP_DigestUpdate(hasher_->ctx, buffer.data() + (from - at), static_cast<std::size_t>(end - from)) != 1)
            return {};
        at = end;
    }
    try {
        return FinishHex();
    } catch (const std::runtime_error&) {
        return {};
    }
}

std::string ComputeFileStamp(TKVRRealAudioFileHdr& header, const std::string& bareName)
{
    if (!header.HasStream())
        return {};
    std::string mashed = header.MashText(bareName, +1);
    if (mashed.empty())
        return {};
    return header.HashHex(mashed + header.Title() + header.Author() + header.Copyright() + header.Comment());
}

bool WriteFileStamp(TKVRRealAudioFileHdr& header, const std::string& bareName)
{
    const std::string stamp = ComputeFileStamp(header, bareName);
    if (stamp.empty() || !header.OverwriteProperty(kStampProperty, stamp))
        return false;
    std::string placeholder;
    std::uint32_t len = 0;
    std::int64_t pos = 0;
    header.FindProperty(kFileDigestProperty, placeholder, len, pos);
    if (pos == 0)
        return true; // a recording made without the whole-file digest
    const std::string digest = header.FileDigestHex();
    return !digest.empty() && header.OverwriteProperty(kFileDigestProperty, digest);
}

namespace {

// Whether the whole-file digest agrees. A file that carries "KVRHB" must match it (a placeholder or
// an emptied value never does); a file stamped before the digest existed has none and is judged on
// "KVRHA" alone.
bool FileDigestVerifies(TKVRRealAudioFileHdr& header)
{
    std::string stored;
    std::uint32_t len = 0;
    std::int64_t pos = 0;
    header.FindProperty(kFileDigestProperty, stored, len, pos);
    if (pos == 0)
        return true;
    if (stored.empty())
        return false;
    return header.FileDigestHex() == stored;
}

} // namespace

std::string BareFileName(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TStampCheckResult CheckFileStamp(const std::string& path)
{
    TStampCheckResult r;
    try {
        TKVRRealAudioFileHdr header(path, TKVRRealAudioFileHdr::kOpenReadShared);
        r.opened = header.HasStream();
        r.title = header.Title();
        r.author = header.Author();
        r.copyright = header.Copyright();
        r.comment = header.Comment();
        r.fileSize = header.FileSize();
        r.storedFileName = header.ReadProperty("KVRFN");
        if (r.storedFileName.empty())
            return r; // NotPresent
        r.verdict = TStampVerdict::HashMismatch;
        std::string stamp;
        try {
            stamp = ComputeFileStamp(header, r.storedFileName);
        } catch (const std::exception&) {
            // A stored name the scramble refuses (256 bytes or more) cannot verify.
            return r;
        }
        if (!stamp.empty() && stamp == header.ReadProperty(kStampProperty) && FileDigestVerifies(header)) {
            r.verdict = r.storedFileName == BareFileName(path) ? TStampVerdict::Verified
                                                               : TStampVerdict::NameMismatch;
        }
    } catch (...) {
        // Out of memory or a hash failure: the check did not verify.
        if (!r.storedFileName.empty())
            r.verdict = TStampVerdict::HashMismatch;
    }
    return r;
}

} // namespace sorvane
