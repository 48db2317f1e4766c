// The stamp of finished Log recordings, made by the Log recorder with the real encoder library: any
// byte of the file changed, added or removed fails the check, a rename is told apart, and a file
// stamped before the whole-file digest existed is still checked as it always was.
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/EncoderLogRecording.h"
#include "recorders/tests/support/RmFixture.h"
#include "streams/tests/support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace sorvane {

// gtest finds this through the namespace of the enum, so it must stay in sorvane itself and
// outside the unnamed namespace. The names are picked by numeric value: their order must follow
// the enum, and a verdict above 3 would read past the array.
void PrintTo(TStampVerdict verdict, std::ostream* os)
{
    const char* const names[] = {"NotPresent", "Verified", "NameMismatch", "HashMismatch"};
    *os << names[static_cast<int>(verdict)];
}

namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;
using Bytes = std::vector<unsigned char>;

// Both names have the same form and the recording is always made under kName, so a copy saved as
// kRenamed differs from an intact one in its file name alone.
const char* const kName = "46386.363835 studio-pc Wed 30 Dec 2026  08_43:55.rm";
const char* const kRenamed = "46386.405502 studio-pc Wed 30 Dec 2026  09_43:55.rm";
const char* const kTitle = "Log 08:43";

// Reads four bytes, highest first: 00 00 01 2C gives 300. The casts come before the shifts because
// a byte of 0x80 or more, promoted to int, does not fit when shifted by 24. at + 3 must lie inside
// the vector.
std::uint32_t Be32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Where the top-level RealMedia chunks start (the first of each kind).
std::map<std::string, std::size_t> Chunks(const Bytes& b)
{
    std::map<std::string, std::size_t> at;
    // Eight bytes are needed for an id and a size, so a shorter rest ends the walk.
    for (std::size_t pos = 0; pos + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos) + 4);
        // emplace leaves an existing entry alone, which keeps the first chunk of each kind.
        at.emplace(id, pos);
        const std::uint32_t size = Be32(b, pos + 4);
        // Nothing behind DATA is visited, so INDX is found only when it comes before it. A size
        // below 8 cannot even cover the chunk's own id and size, and 0 would keep the loop in
        // place forever.
        if (id == "DATA" || size < 8)
            break;
        pos += size;
    }
    return at;
}

std::size_t Find(const Bytes& b, const std::string& text)
{
    const auto it = std::search(b.begin(), b.end(), text.begin(), text.end());
    return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

// A finished recording of about 20 s, its bytes, and the places a change is made at.
struct Recording {
    std::string path;
    Bytes bytes;
    std::size_t indexEntry = 0; // low byte of the first index entry's packet offset
    std::size_t streamName = 0; // the audio stream's name in its header
    std::size_t title = 0;
    std::size_t audio = 0;      // a payload byte of the last tenth, far from the key block
    // First byte behind the key block, where the zeroed 30,000 bytes begin.
    std::size_t audioStretch = 0;
};

class RecordingStamp : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running.
    void SetUp() override
    {
        if (!testing::EncoderLibraryBuilt())
            GTEST_SKIP() << "the encoder library is not built";
    }

    // Makes a recording and works out the offsets the changes use. It returns a value, so the
    // ASSERT macros cannot be used here; failures are only recorded, and each caller must test
    // HasFailure() before it relies on offsets that may still be 0.
    Recording Record(const std::string& folder, bool fileDigest)
    {
        fs::create_directories(dir.file(folder));
        Recording r;
        r.path = dir.file(folder + "/" + kName);
        testing::EncoderLogRecording spec;
        spec.title = kTitle;
        spec.author = "studio-pc";
        spec.copyright = "op";
        spec.buffers = 200;
        spec.fileDigest = fileDigest;
        EXPECT_EQ(testing::RecordWithEncoderLibrary(r.path, spec), "");
        r.bytes = ReadFileBytes(r.path);
        const auto chunks = Chunks(r.bytes);
        EXPECT_TRUE(chunks.count("INDX") && chunks.count("DATA")) << "not a RealMedia recording";
        if (!chunks.count("INDX") || !chunks.count("DATA"))
            return r;
        const std::size_t indx = chunks.at("INDX"), data = chunks.at("DATA");
        // The count of entries. With none, the byte chosen next would lie outside the index chunk.
        EXPECT_GT(Be32(r.bytes, indx + 10), 0u) << "the index holds no entry";
        // The entries start 20 bytes into the chunk. In the first one, 2 + 4 bytes come before the
        // 4-byte packet offset, whose last and lowest byte is 3 further on, 29 in all.
        r.indexEntry = indx + 20 + 2 + 4 + 3;
        r.streamName = Find(r.bytes, "Audio Stream") + 2;
        r.title = Find(r.bytes, kTitle) + 4;
        const std::size_t size = r.bytes.size();
        const auto keyAt = static_cast<std::size_t>(TKVRRealAudioFileHdr::KeyBlockPosition(std::int64_t(size)));
        // Nine tenths of the way from DATA to the end: with DATA at 1,000 and a size of 101,000
        // this is 91,000.
        r.audio = data + (size - data) * 9 / 10;
        r.audioStretch = keyAt + TKVRRealAudioFileHdr::kKeyBlockSize;
        // KVRHA depends on the key block, so a byte inside it would fail even the older check,
        // which must let an audio byte pass.
        EXPECT_GT(r.audio, r.audioStretch) << "the audio byte must lie outside the key block";
        EXPECT_GE(size - r.audioStretch, 30000u) << "too little audio after the key block";
        return r;
    }

    TempFolder dir;
};

struct Change {
    const char* label;
    std::function<void(const Recording&, Bytes&)> apply;
    TStampVerdict expected;
    // Stays false where a case leaves it out, so only the rename cases set it.
    bool renamed = false;
};

// Each change made to a copy of the recording, under the recorded name unless renamed.
void Verify(const Recording& recording, const std::vector<Change>& changes, const std::string& caseFolder)
{
    fs::create_directories(caseFolder);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        Bytes bytes = recording.bytes;
        change.apply(recording, bytes);
        const std::string path = caseFolder + "/" + (change.renamed ? kRenamed : kName);
        WriteFileBytes(path, bytes);
        const TStampCheckResult r = CheckFileStamp(path);
        EXPECT_EQ(r.verdict, change.expected);
        // None of the changes touches the stored name, so it must be reported whole even when the
        // check fails.
        EXPECT_EQ(r.storedFileName, kName);
        fs::remove(path);
    }
}

// The cast wraps 255 to 0, so the byte changes whatever it held. at() throws for an offset beyond
// the end.
void Increment(Bytes& b, std::size_t at)
{
    b.at(at) = static_cast<unsigned char>(b.at(at) + 1);
}

TEST_F(RecordingStamp, AnyChangeOfAStampedRecordingFailsTheCheck)
{
    const Recording rec = Record("new", true);
    ASSERT_FALSE(HasFailure());
    // The two digit cases add 5 + 4 + 2 = 11 to the place of the property name, which is the first
    // character of its value.
    const std::vector<Change> changes = {
        {"intact", [](const Recording&, Bytes&) {}, TStampVerdict::Verified},
        {"renamed", [](const Recording&, Bytes&) {}, TStampVerdict::NameMismatch, true},
        {"an audio byte", [](const Recording& r, Bytes& b) { Increment(b, r.audio); }, TStampVerdict::HashMismatch},
        {"30,000 bytes of audio zeroed",
         [](const Recording& r, Bytes& b) {
             // This leaves the key block as it was, so it takes the whole-file digest to notice
             // the loss.
             std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(r.audioStretch), 30000, 0);
         },
         TStampVerdict::HashMismatch},
        {"an index byte", [](const Recording& r, Bytes& b) { Increment(b, r.indexEntry); }, TStampVerdict::HashMismatch},
        {"a header byte", [](const Recording& r, Bytes& b) { Increment(b, r.streamName); }, TStampVerdict::HashMismatch},
        {"a title byte", [](const Recording& r, Bytes& b) { Increment(b, r.title); }, TStampVerdict::HashMismatch},
        {"one byte appended", [](const Recording&, Bytes& b) { b.push_back(0); }, TStampVerdict::HashMismatch},
        {"the last byte cut off", [](const Recording&, Bytes& b) { b.pop_back(); }, TStampVerdict::HashMismatch},
        {"a stamp digit changed",
         [](const Recording&, Bytes& b) { Increment(b, Find(b, "KVRHA") + 5 + 4 + 2); }, TStampVerdict::HashMismatch},
        {"a whole-file digest digit changed",
         [](const Recording&, Bytes& b) { Increment(b, Find(b, kFileDigestProperty) + 5 + 4 + 2); },
         TStampVerdict::HashMismatch},
    };
    Verify(rec, changes, dir.file("cases"));
}

// Uses the same audio byte as the test above, with the opposite verdict: without the digest
// property only the stamp decides, and that covers the name, the texts and the key bytes.
TEST_F(RecordingStamp, RecordingStampedBeforeTheWholeFileDigestIsCheckedOnItsStampAlone)
{
    const Recording rec = Record("old", false);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Find(rec.bytes, kFileDigestProperty), std::string::npos);
    const std::vector<Change> changes = {
        {"intact", [](const Recording&, Bytes&) {}, TStampVerdict::Verified},
        {"renamed", [](const Recording&, Bytes&) {}, TStampVerdict::NameMismatch, true},
        {"a title byte", [](const Recording& r, Bytes& b) { Increment(b, r.title); }, TStampVerdict::HashMismatch},
        // What the name-and-text stamp never covered still passes, as it did before.
        {"an audio byte", [](const Recording& r, Bytes& b) { Increment(b, r.audio); }, TStampVerdict::Verified},
    };
    Verify(rec, changes, dir.file("old-cases"));
}

// The whole-file digest as an independent reader computes it: sha256sum over the file with the
// two stored digest values cut out; ffprobe shows both properties.
TEST_F(RecordingStamp, WholeFileDigestIsTheFilesSha256WithoutTheTwoStoredValues)
{
    if (testing::ToolOutput("command -v ffprobe sha256sum").empty())
        GTEST_SKIP() << "ffprobe or sha256sum missing";
    const Recording rec = Record("probe", true);
    ASSERT_FALSE(HasFailure());

    Bytes cut = rec.bytes;
    std::string stored[2];
    const std::string names[2] = {"KVRHA", kFileDigestProperty};
    // The later value first, so the earlier one's place stays where it was found.
    std::size_t at[2] = {Find(cut, names[0]), Find(cut, names[1])};
    ASSERT_NE(at[0], std::string::npos);
    ASSERT_NE(at[1], std::string::npos);
    for (int i : at[0] > at[1] ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
        const std::size_t lenAt = at[i] + names[i].size() + 4;
        // The length has its high byte first: 00 41 is 65, the 64 digits and the closing NUL.
        const std::size_t len = (std::size_t(cut[lenAt]) << 8) | cut[lenAt + 1];
        ASSERT_EQ(len, 65u) << names[i];
        stored[i].assign(cut.begin() + static_cast<std::ptrdiff_t>(lenAt + 2),
                         cut.begin() + static_cast<std::ptrdiff_t>(lenAt + 2 + 64));
        // All 65 bytes of the value go, the NUL included, while the name and the length field stay
        // and are part of the digest.
        cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(lenAt + 2),
                  cut.begin() + static_cast<std::ptrdiff_t>(lenAt + 2 + len));
    }
    const std::string cutPath = dir.file("cut.bin");
    WriteFileBytes(cutPath, cut);
    // sha256sum prints the digest first and the file name after it, in lower case, hence the cut
    // at 64 and the change to upper case before comparing.
    std::string sum = testing::ToolOutput("sha256sum " + testing::ShellQuoted(cutPath));
    sum = sum.substr(0, 64);
    std::transform(sum.begin(), sum.end(), sum.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    EXPECT_EQ(stored[1], sum);
    // The stamp is not computed again here; this shows that no '*' of the placeholder is left.
    EXPECT_EQ(stored[0].find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored[0];

    // Asks for the names as literals, so the digest property must really be called KVRHB in the
    // file. ffprobe reads the recording itself, not the cut copy.
    const std::string tags = testing::ToolOutput("ffprobe -v error -show_entries format_tags=KVRFN,KVRHA,KVRHB -of "
                                                 "default=noprint_wrappers=1 " + testing::ShellQuoted(rec.path));
    EXPECT_NE(tags.find(std::string("TAG:KVRFN=") + kName), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:KVRHA=" + stored[0]), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:KVRHB=" + stored[1]), std::string::npos) << tags;
}

} // namespace
} // namespace sorvane
