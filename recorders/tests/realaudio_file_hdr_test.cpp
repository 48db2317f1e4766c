/*
 * Exercises the header reader and the stamp functions against small synthetic RealMedia files
 * written into a temporary folder. RawFile with PutProperty sets bytes at exact offsets for the
 * boundary cases, while BuildRealMediaFixture supplies a whole header with chosen properties. The
 * stamp tests follow one order: open exclusively, compute, overwrite the placeholder, let the
 * object go, then check the file by its path. Tampering always starts again from the stamped
 * bytes, so that one change cannot hide another.
 */
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/RmFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane {
namespace {

using testing::BuildRealMediaFixture;
using testing::ReadFileBytes;
using testing::RmFixture;
using testing::StampableFixture;
using testing::TempFolder;
using testing::WriteFileBytes;
using Hdr = TKVRRealAudioFileHdr;

// A blank file of the given size with ".RMF" at 0 and "CONT" at contAt.
std::vector<unsigned char> RawFile(std::size_t size, int contAt)
{
    // The size must be at least 4 and contAt + 4 at most the size, as neither memcpy checks its
    // range. A negative contAt leaves the marker out.
    std::vector<unsigned char> b(size, 0);
    std::memcpy(b.data(), ".RMF", 4);
    if (contAt >= 0)
        std::memcpy(b.data() + contAt, "CONT", 4);
    return b;
}

// Lays a property over bytes that are already there: the name, 4 bytes left untouched, a 2-byte
// length with the high byte first, then the value. For "KVRXY" at 200 the length goes to 209 and
// 210 and the value starts at 211. The vector does not grow, so all of it must fit.
void PutProperty(std::vector<unsigned char>& b, std::size_t at, const std::string& name, const std::string& value)
{
    std::memcpy(b.data() + at, name.data(), name.size());
    std::size_t lenAt = at + name.size() + 4;
    b[lenAt] = static_cast<unsigned char>(value.size() >> 8);
    b[lenAt + 1] = static_cast<unsigned char>(value.size());
    std::memcpy(b.data() + lenAt + 2, value.data(), value.size());
}

// Writes the file the way the recorder stamps a closed recording.
void StampAsRecorder(const std::string& path)
{
    // A failed ASSERT returns from this helper alone; the calling test then goes on with an
    // unstamped file.
    Hdr h(path, Hdr::kOpenReadWriteExclusive);
    ASSERT_TRUE(h.HasStream());
    ASSERT_EQ(h.ReadProperty("KVRFN"), BareFileName(path));
    std::string stamp = ComputeFileStamp(h, BareFileName(path));
    ASSERT_EQ(stamp.size(), 64u);
    ASSERT_TRUE(h.OverwriteProperty("KVRHA", stamp));
}

class FileHdrTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        std::string path = dir.file(name);
        WriteFileBytes(path, bytes);
        return path;
    }
    TempFolder dir;
};

struct HeaderCheckCase {
    const char* label;
    std::vector<unsigned char> bytes;
    // FileSize() follows from this as well: the byte count when true, 0 when false.
    bool hasStream;
};

// Pins both edges of the header check: at least 2048 bytes, ".RMF" in that exact case, and "CONT"
// starting no later than 1998. The lower-case file has its CONT in place and the short fixture is
// one byte under the limit, so each of them fails for a single reason.
TEST_F(FileHdrTest, HeaderCheckAcceptsOnlyWhatTheRulesAllow)
{
    auto lowerCase = RawFile(4096, 100);
    std::memcpy(lowerCase.data(), ".rmf", 4);
    auto shortFixture = RmFixture{};
    shortFixture.totalSize = 2047;
    const HeaderCheckCase cases[] = {
        {"fixture", BuildRealMediaFixture(RmFixture{}), true},
        {"exactly 2048 bytes", RawFile(2048, 100), true},
        {"2047 bytes", BuildRealMediaFixture(shortFixture), false},
        {"empty file", {}, false},
        {".rmf in lower case", lowerCase, false},
        {"CONT right after .RMF", RawFile(4096, 4), true},
        {"CONT at 1998", RawFile(4096, 1998), true},
        {"CONT at 1999", RawFile(4096, 1999), false},
        {"no CONT", RawFile(4096, -1), false},
    };
    for (const auto& c : cases) {
        std::string path = Write("case.rm", c.bytes);
        Hdr h(path, Hdr::kOpenReadShared);
        EXPECT_EQ(h.HasStream(), c.hasStream) << c.label;
        EXPECT_EQ(h.FileSize(), c.hasStream ? static_cast<std::int64_t>(c.bytes.size()) : 0) << c.label;
    }
}

TEST_F(FileHdrTest, MissingFileHasNoStreamAndEmptyResults)
{
    Hdr h(dir.file("absent.rm"), Hdr::kOpenReadShared);
    EXPECT_FALSE(h.HasStream());
    EXPECT_EQ(h.ReadProperty("KVRFN"), "");
    EXPECT_FALSE(h.OverwriteProperty("KVRHA", "x"));
    EXPECT_EQ(h.MashText(std::string(300, 'a'), 5), ""); // no stream: no error either
    EXPECT_EQ(h.FileSize(), 0);
    // HashHex needs no open file. The expected text is the well-known SHA-256 of "abc" in upper
    // case, the form the stored digests have too.
    EXPECT_EQ(h.HashHex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST_F(FileHdrTest, ContentStringsAreReadInOrderAndCutAtTheHeaderEnd)
{
    RmFixture f;
    // 0xE9 is a single byte above 127; it must come back as stored, with no conversion to another
    // encoding.
    f.title = "Title \xE9";
    f.author = "Author";
    f.copyright = "Copy";
    f.comment = "Note";
    {
        Hdr h(Write("a.rm", BuildRealMediaFixture(f)), Hdr::kOpenReadShared);
        ASSERT_TRUE(h.HasStream());
        EXPECT_EQ(h.Title(), f.title);
        EXPECT_EQ(h.Author(), "Author");
        EXPECT_EQ(h.Copyright(), "Copy");
        EXPECT_EQ(h.Comment(), "Note");
    }
    // CONT at 1998: the title's length sits at 2008, its text from 2010 runs past 2048 and is cut
    // there; the strings after it would start beyond the header and are ''.
    auto b = RawFile(8192, 1998);
    // With the high byte first, 0x01 0x00 claims offsets 2010 to 2265. Up to the header end that
    // leaves 2048 - 2010 = 38 characters, and the author's length would sit at 2266.
    b[2008] = 0x01;
    b[2009] = 0x00; // 256 bytes
    for (std::size_t i = 2010; i < 2010 + 256; ++i)
        b[i] = 'T';
    Hdr h(Write("cut.rm", b), Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    EXPECT_EQ(h.Title(), std::string(38, 'T'));
    EXPECT_EQ(h.Author(), "");
    EXPECT_EQ(h.Copyright(), "");
    EXPECT_EQ(h.Comment(), "");
}

// The limits apply to the first byte of the name alone: at 4095 the name runs on to 4099 and the
// value is still read, from 4106. Offset 4, straight behind ".RMF", is not searched.
TEST_F(FileHdrTest, PropertySearchCoversOffsetsFiveTo4095)
{
    struct Case {
        std::size_t at;
        bool found;
    } const cases[] = {{4, false}, {5, true}, {4095, true}, {4096, false}};
    for (const auto& c : cases) {
        auto b = RawFile(8192, 200);
        PutProperty(b, c.at, "KVRXY", std::string("hello\0junk", 10));
        Hdr h(Write("p.rm", b), Hdr::kOpenReadShared);
        ASSERT_TRUE(h.HasStream());
        std::string value;
        // No case here gives 99, so a search that finds nothing passes only if it sets both
        // outputs to 0 itself.
        std::uint32_t len = 99;
        std::int64_t pos = 99;
        h.FindProperty("KVRXY", value, len, pos);
        EXPECT_EQ(value, c.found ? "hello" : "") << c.at;
        // The text is cut at its first NUL, while the length stays the stored 10, with the NUL and
        // "junk" included.
        EXPECT_EQ(len, c.found ? 10u : 0u) << c.at;
        // This is the place of the value, not of the name: 5 bytes of name and 6 up to the value,
        // so 16 for a name at 5.
        EXPECT_EQ(pos, c.found ? static_cast<std::int64_t>(c.at + 5 + 6) : 0) << c.at;
        // Case counts in the name.
        EXPECT_EQ(h.ReadProperty("kvrxy"), "") << c.at;
    }
}

TEST_F(FileHdrTest, PropertyWhoseValueRunsPastTheFileEndIsNotGiven)
{
    auto b = RawFile(4200, 200);
    PutProperty(b, 4180, "KVRXY", "abc");
    b[4180 + 5 + 4] = 0x00;
    b[4180 + 5 + 5] = 0x40; // 64 bytes claimed, 11 present
    Hdr h(Write("p.rm", b), Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    EXPECT_EQ(h.ReadProperty("KVRXY"), "");
}

// A write goes through only when the stored value does not read as '' and the new one is shorter
// than the stored length. 64 characters fit into 65 bytes and leave the final NUL alone; 65 would
// cover it. The rest is not padded, so a caller who wants no old tail must write the full text
// length.
TEST_F(FileHdrTest, OverwriteRulesFollowTheStoredValue)
{
    struct Case {
        const char* label;
        // Adding the char '\0' appends one byte; adding the literal "\0" would append nothing, and
        // the 65-byte placeholder would be 64 bytes long.
        std::string stored;
        std::string value;
        bool written;
        std::string readBack;
    } const cases[] = {
        {"empty stored value", std::string(), "x", false, ""},
        {"first byte NUL", std::string("\0abc", 4), "x", false, ""},
        {"64 into 65", std::string(64, '*') + '\0', std::string(64, 'A'), true, std::string(64, 'A')},
        {"65 into 65", std::string(64, '*') + '\0', std::string(65, 'A'), false, std::string(64, '*')},
        {"shorter value keeps the tail", std::string("0123456789") + '\0', "abcd", true, "abcd456789"},
    };
    for (const auto& c : cases) {
        RmFixture f;
        f.properties = {{"KVRHA", c.stored}};
        std::string path = Write("o.rm", BuildRealMediaFixture(f));
        auto before = ReadFileBytes(path);
        {
            Hdr h(path, Hdr::kOpenReadWriteExclusive);
            ASSERT_TRUE(h.HasStream()) << c.label;
            EXPECT_EQ(h.OverwriteProperty("KVRHA", c.value), c.written) << c.label;
        }
        if (!c.written) {
            EXPECT_EQ(ReadFileBytes(path), before) << c.label << ": nothing may be written";
        }
        Hdr h(path, Hdr::kOpenReadShared);
        EXPECT_EQ(h.ReadProperty("KVRHA"), c.readBack) << c.label;
    }
}

// StampAsRecorder writes a value of this same length into such a fixture, so the shared open mode
// alone accounts for the refusal.
TEST_F(FileHdrTest, OverwriteThroughAReadOnlyOpenFails)
{
    std::string path = Write("r.rm", BuildRealMediaFixture(StampableFixture("r.rm")));
    Hdr h(path, Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    EXPECT_FALSE(h.OverwriteProperty("KVRHA", std::string(64, 'A')));
}

// The length check takes 255 characters and turns 256 away, whichever the factor. The messages are
// compared to the byte, the '\r' included, so rewording one breaks this test.
TEST_F(FileHdrTest, MashTextChecksItsArgumentsWithExactTexts)
{
    Hdr h(Write("m.rm", BuildRealMediaFixture(RmFixture{})), Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    struct Case {
        std::string subject;
        int factor;
        const char* error; // nullptr: accepted
    } const cases[] = {
        {std::string(255, 'a'), 1, nullptr},
        {std::string(256, 'a'), 1, "KVRRAG2Play - MashText\rSubject must be < 255 chars length!"},
        {std::string(1000, 'a'), -1, "KVRRAG2Play - MashText\rSubject must be < 255 chars length!"},
        {"", 1, "KVRRAG2Play - MashText\rSubject must not be blank!"},
        {"abc", 0, "KVRRAG2Play - MashText\rFactor must be +/- 1 !"},
        {"abc", 2, "KVRRAG2Play - MashText\rFactor must be +/- 1 !"},
    };
    for (const auto& c : cases) {
        if (!c.error) {
            EXPECT_EQ(h.MashText(c.subject, c.factor).size(), c.subject.size());
            continue;
        }
        try {
            h.MashText(c.subject, c.factor);
            // Reached only when nothing was thrown; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.subject.size() << " chars, factor " << c.factor;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(FileHdrTest, MashTextIsStableAndWrapsAboveByte255)
{
    Hdr h(Write("m.rm", BuildRealMediaFixture(RmFixture{})), Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    // With the highest byte in every place, any key byte but 0 wraps: for 5, 255 + 5 = 260 is kept
    // as 4. 255 is also the longest subject allowed, so as many key bytes as possible take part.
    std::string high(255, '\xFF');
    std::string first = h.MashText(high, +1);
    ASSERT_EQ(first.size(), 255u); // +1 never gives ''
    EXPECT_EQ(h.MashText(high, +1), first);
    // 0xFF + k wraps to k - 1; a key of 0 leaves the byte. The reduced key is small, so wrapped
    // bytes are small too.
    bool sawWrap = false;
    for (char c : first) {
        // Where char is signed, '\xFF' is -1 and the comparisons with 0xFF would fail without this
        // cast.
        unsigned char u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u == 0xFF || u < 64) << int(u);
        sawWrap = sawWrap || u != 0xFF;
    }
    EXPECT_TRUE(sawWrap);
    // Undoing the scramble of a text whose codes are at least the key gives it back.
    std::string plain(200, 'z');
    // 'z' is 122, and the wrapped bytes above put the key at 64 at most. The sums stay at or below
    // 186, so nothing wraps and no code lies below its key byte on the way back.
    EXPECT_EQ(h.MashText(h.MashText(plain, +1), -1), plain);
    // With -1 a code below its key byte makes the whole result ''.
    std::string zeros(255, '\0');
    // If all key bytes were 0, neither direction would change anything and '' would be the wrong
    // expectation.
    if (h.MashText(zeros, +1) != zeros) {
        EXPECT_EQ(h.MashText(zeros, -1), "");
    }
}

// The place of the key block is computed from the file size, so the tampering here replaces bytes
// and never adds or removes one; otherwise the key would be looked for elsewhere. The name has 42
// characters, which puts key byte 40 among those the scramble uses.
TEST_F(FileHdrTest, StampIsReproducibleAndTamperingEachPartFailsTheCheck)
{
    const std::string name = "38000.583373 0001 Sat 12 Jan 2004 14-00.rm";
    RmFixture f = StampableFixture(name);
    f.totalSize = 40000;
    std::string path = Write(name, BuildRealMediaFixture(f));
    StampAsRecorder(path);

    std::string stored;
    {
        Hdr h(path, Hdr::kOpenReadShared);
        stored = h.ReadProperty("KVRHA");
        // Computing the stamp again with the value already in the file gives the same digits, so
        // it does not depend on what KVRHA holds.
        EXPECT_EQ(ComputeFileStamp(h, name), stored);
        for (char c : stored)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << stored;
        // Any change of the name changes the stamp.
        std::string other = name;
        other[3] = '1';
        EXPECT_NE(ComputeFileStamp(h, other), stored);
    }
    EXPECT_EQ(CheckFileStamp(path).verdict, TStampVerdict::Verified);

    const auto good = ReadFileBytes(path);
    // The title's offset depends on the fixture, so it is searched for. The title must occur in
    // the file: npos + 1 would wrap to 0 and hit the first byte.
    const std::size_t titleAt = [&] {
        std::string s(good.begin(), good.end());
        return s.find(f.title);
    }();
    const std::size_t keyAt = static_cast<std::size_t>(Hdr::KeyBlockPosition(static_cast<std::int64_t>(good.size())));
    struct Tamper {
        const char* label;
        std::size_t offset;
        TStampVerdict expected;
    } const tampers[] = {
        {"title byte", titleAt + 1, TStampVerdict::HashMismatch},
        {"first key byte", keyAt, TStampVerdict::HashMismatch},
        {"key byte 40", keyAt + 40, TStampVerdict::HashMismatch},
    };
    for (const auto& t : tampers) {
        auto bytes = good;
        bytes[t.offset] = static_cast<unsigned char>(bytes[t.offset] + 1);
        WriteFileBytes(path, bytes);
        EXPECT_EQ(CheckFileStamp(path).verdict, t.expected) << t.label;
    }
    WriteFileBytes(path, good);
    ASSERT_EQ(CheckFileStamp(path).verdict, TStampVerdict::Verified);

    std::string renamed = dir.file("38000.583373 0001 Sat 12 Jan 2004 15-00.rm");
    // The bytes have just verified, so the new name is the only difference. The content still fits
    // the name it was stamped under, which makes this a NameMismatch and not a HashMismatch.
    std::filesystem::rename(path, renamed);
    auto r = CheckFileStamp(renamed);
    EXPECT_EQ(r.verdict, TStampVerdict::NameMismatch);
    EXPECT_EQ(r.storedFileName, name);
}

TEST_F(FileHdrTest, ChangingAnyKeyByteTheScrambleUsesFailsTheCheck)
{
    // The scramble uses one key byte per character of the name; a change of any of them (even
    // one that lands in the reduced range again) must show.
    const std::string name = "short.rm";
    RmFixture f = StampableFixture(name);
    f.totalSize = 40000;
    std::string path = Write(name, BuildRealMediaFixture(f));
    StampAsRecorder(path);
    auto good = ReadFileBytes(path);
    std::size_t keyAt = static_cast<std::size_t>(Hdr::KeyBlockPosition(static_cast<std::int64_t>(good.size())));
    // The name has 8 characters, so key bytes 0 to 7 are changed, one per copy.
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto bytes = good;
        bytes[keyAt + i] = static_cast<unsigned char>(bytes[keyAt + i] + 1);
        WriteFileBytes(path, bytes);
        EXPECT_EQ(CheckFileStamp(path).verdict, TStampVerdict::HashMismatch) << i;
    }
}

// The whole-file digest reads the file piece by piece: a change anywhere, in the first piece or in
// a later one, changes it; writing the two stored digest values, in either order, does not.
TEST_F(FileHdrTest, WholeFileDigestCoversEveryByteButTheTwoStoredValues)
{
    RmFixture f = StampableFixture("d.rm");
    f.properties.emplace_back(kFileDigestProperty, std::string(64, '*') + '\0');
    f.totalSize = 700000; // more than two pieces of the digest's reads
    const auto good = BuildRealMediaFixture(f);
    const std::string path = Write("d.rm", good);
    std::string digest;
    {
        Hdr h(path, Hdr::kOpenReadWriteExclusive);
        // Taken while both placeholders are still in place. The writes below put the digest in
        // before the stamp, the reverse of the order in StoredWholeFileDigestMustMatch.
        digest = h.FileDigestHex();
        ASSERT_EQ(digest.size(), 64u);
        ASSERT_TRUE(h.OverwriteProperty(kFileDigestProperty, std::string(64, 'B')));
        ASSERT_TRUE(h.OverwriteProperty("KVRHA", std::string(64, 'A')));
        EXPECT_EQ(h.FileDigestHex(), digest);
    }
    for (std::size_t at : {std::size_t(20), std::size_t(3000), std::size_t(300000), good.size() - 1}) {
        auto bytes = ReadFileBytes(path);
        // The bytes read back hold both written values, which do not move the digest, so only the
        // flipped bit can account for a difference.
        bytes[at] = static_cast<unsigned char>(bytes[at] ^ 1);
        Hdr h(Write("changed.rm", bytes), Hdr::kOpenReadShared);
        EXPECT_NE(h.FileDigestHex(), digest) << "byte " << at;
    }
    Hdr none(dir.file("absent.rm"), Hdr::kOpenReadShared);
    EXPECT_EQ(none.FileDigestHex(), "");
}

// A file that carries the whole-file digest verifies only when both digests do; one that never
// got its digest (the placeholder stays) or whose digest was blanked is not taken for an older file.
TEST_F(FileHdrTest, StoredWholeFileDigestMustMatch)
{
    const struct {
        const char* label;
        std::string storedDigest; // written after the stamp; "" keeps the placeholder
        TStampVerdict expected;
    } cases[] = {
        {"stamped", "(computed)", TStampVerdict::Verified},
        {"placeholder kept", "", TStampVerdict::HashMismatch},
        {"value blanked", std::string(1, '\0'), TStampVerdict::HashMismatch},
        {"other digest", std::string(64, '0'), TStampVerdict::HashMismatch},
    };
    for (const auto& c : cases) {
        RmFixture f = StampableFixture("s.rm");
        f.properties.emplace_back(kFileDigestProperty, std::string(64, '*') + '\0');
        f.totalSize = 40000;
        const std::string path = Write("s.rm", BuildRealMediaFixture(f));
        {
            Hdr h(path, Hdr::kOpenReadWriteExclusive);
            ASSERT_TRUE(h.OverwriteProperty("KVRHA", ComputeFileStamp(h, "s.rm")));
            const std::string written = c.storedDigest == "(computed)" ? h.FileDigestHex() : c.storedDigest;
            // The one-NUL string has size 1 and is therefore written. Over the first '*' it makes
            // the property read as '' while its name stays in the file, and that name must be
            // enough to demand a matching digest.
            if (!written.empty()) {
                ASSERT_TRUE(h.OverwriteProperty(kFileDigestProperty, written));
            }
        }
        EXPECT_EQ(CheckFileStamp(path).verdict, c.expected) << c.label;
    }
}

// Writing the stamp: both digests in a file that has room for the whole-file one, "KVRHA" alone in a
// file made before it existed.
TEST_F(FileHdrTest, WriteFileStampFillsEveryPlaceholderTheFileHas)
{
    RmFixture withDigest = StampableFixture("w.rm");
    withDigest.properties.emplace_back(kFileDigestProperty, std::string(64, '*') + '\0');
    for (const RmFixture& f : {withDigest, StampableFixture("w.rm")}) {
        // Relies on StampableFixture having two properties, so that the third is the digest
        // placeholder. One more property in that fixture would turn this flag round for both
        // files.
        const bool hasDigest = f.properties.size() == 3;
        const std::string path = Write("w.rm", BuildRealMediaFixture(f));
        {
            Hdr h(path, Hdr::kOpenReadWriteExclusive);
            EXPECT_TRUE(WriteFileStamp(h, "w.rm"));
        }
        Hdr h(path, Hdr::kOpenReadShared);
        EXPECT_EQ(h.ReadProperty("KVRHA"), ComputeFileStamp(h, "w.rm"));
        EXPECT_EQ(h.ReadProperty(kFileDigestProperty), hasDigest ? h.FileDigestHex() : "");
        EXPECT_EQ(CheckFileStamp(path).verdict, TStampVerdict::Verified) << hasDigest;
    }
}

// Without KVRFN there is no name to check against, so the stamp's 64 digits do not count, yet the
// title is still reported. A file that cannot be opened gets the same verdict; only the opened
// flag tells the two apart.
TEST_F(FileHdrTest, CheckWithoutStoredNameIsNotPresentEvenWithAStamp)
{
    RmFixture f;
    f.properties = {{"KVRHA", std::string(64, 'A') + '\0'}};
    auto r = CheckFileStamp(Write("n.rm", BuildRealMediaFixture(f)));
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.verdict, TStampVerdict::NotPresent);
    EXPECT_EQ(r.title, f.title);

    auto missing = CheckFileStamp(dir.file("none.rm"));
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.verdict, TStampVerdict::NotPresent);
}

// A stored name above the 255 characters MashText takes makes ComputeFileStamp throw.
// CheckFileStamp must turn that into a verdict and release the file on the way out. The result is
// HashMismatch although the file's own name differs too.
TEST_F(FileHdrTest, OverlongStoredNameGivesAClearMismatchAndLeavesNoFileOpen)
{
    RmFixture f;
    f.properties = {{"KVRFN", std::string(300, 'n') + '\0'}, {"KVRHA", std::string(64, '*') + '\0'}};
    std::string path = Write("long.rm", BuildRealMediaFixture(f));
    const int fdsBefore = testing::OpenFdCount();
    TStampCheckResult r;
    EXPECT_NO_THROW(r = CheckFileStamp(path));
    EXPECT_EQ(r.verdict, TStampVerdict::HashMismatch);
    EXPECT_EQ(r.storedFileName.size(), 300u);
    EXPECT_EQ(testing::OpenFdCount(), fdsBefore);
    // The writer's exclusive open succeeds, so no lock was left behind either.
    Hdr h(path, Hdr::kOpenReadWriteExclusive);
    EXPECT_TRUE(h.HasStream());
    EXPECT_THROW(ComputeFileStamp(h, r.storedFileName), std::runtime_error);
}

// A flock lock belongs to the open file description, not to the process, so a second open in this
// process meets it as another program would. It is advisory, and the shared open goes through
// while the writer holds it.
TEST_F(FileHdrTest, ExclusiveOpenIsRefusedWhileTheWriterHoldsTheFile)
{
    std::string path = Write("w.rm", BuildRealMediaFixture(StampableFixture("w.rm")));
    int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    {
        Hdr exclusive(path, Hdr::kOpenReadWriteExclusive);
        EXPECT_FALSE(exclusive.HasStream());
        EXPECT_TRUE(exclusive.WasBusy()); // worth another attempt, unlike a file that is not a recording
        Hdr shared(path, Hdr::kOpenReadShared);
        EXPECT_TRUE(shared.HasStream());
    }
    ::close(writer);
    // Closing the writer's only descriptor released the lock, so the same open now succeeds.
    Hdr exclusive(path, Hdr::kOpenReadWriteExclusive);
    EXPECT_TRUE(exclusive.HasStream());
    EXPECT_FALSE(exclusive.WasBusy());
    Hdr notARecording(Write("short.rm", std::vector<unsigned char>(100, 'x')), Hdr::kOpenReadWriteExclusive);
    EXPECT_FALSE(notARecording.HasStream());
    EXPECT_FALSE(notARecording.WasBusy());
}

// The title and properties lie in the part that survives the cut, so they stay readable.
// FileSize() gives the length on disk, not the 50000 bytes the file was built with.
TEST_F(FileHdrTest, TruncatedRecordingStillOpens)
{
    RmFixture f = StampableFixture("t.rm");
    f.totalSize = 50000;
    auto bytes = BuildRealMediaFixture(f);
    bytes.resize(20011); // cut in the middle of the data
    std::string path = Write("t.rm", bytes);
    Hdr h(path, Hdr::kOpenReadShared);
    ASSERT_TRUE(h.HasStream());
    EXPECT_EQ(h.Title(), f.title);
    EXPECT_EQ(h.ReadProperty("KVRFN"), "t.rm");
    EXPECT_EQ(h.FileSize(), 20011);
}

} // namespace
} // namespace sorvane
