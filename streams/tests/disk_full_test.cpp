// ctest-labels: threads
#include "streams/UDSMemory.h"
#include "streams/UDSStream.h"
#include "streams/UDSThreadStream.h"
#include "streams/UDSWaveStream.h"
#include "support/MemoryDSStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sorvane;
using sorvane::testing::TMemoryDSStream;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 262,144 bytes hold about 1.5 seconds of 44,100 Hz 16-bit stereo (176,400 bytes a second), so the
// drive fills long before the test runs out of audio.
constexpr std::uint64_t kDiskBytes = 256 * 1024;

// Checks no bounds: at + 4 must not exceed b.size(). The top byte is widened to unsigned first,
// since 0x80 or more shifted by 24 does not fit a signed int. Bytes 00 00 04 00 give 262,144.
std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A recording drive that is full after kDiskBytes: a small tmpfs when the test may mount one (it
// runs as root), else a fake stream below the WAV writer that refuses bytes past that size.
class FullDisk : public ::testing::TestWithParam<bool> {
protected:
    fs::path dir;
    // True only after a successful mount. CreateWriter, Written and TearDown go by this flag, not
    // by GetParam().
    bool mounted = false;
    TMemoryDSStream fakeDisk;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/sorvane-full-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        if (GetParam() && ::geteuid() == 0) {
            const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=0700";
            mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
        fakeDisk.capacity = kDiskBytes;
        // A skip in SetUp leaves out the test body, but TearDown still runs and removes the
        // directory.
        if (GetParam() && !mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here; the fake-stream case covers the full disk";
    }
    void TearDown() override
    {
        // Unmounting comes before remove_all because a directory that is still a mount point
        // cannot be removed. If the plain unmount fails, MNT_DETACH takes the mount out of the
        // tree at once, even while busy.
        if (mounted && ::umount(dir.c_str()) != 0)
            ::umount2(dir.c_str(), MNT_DETACH);
        fs::remove_all(dir);
    }

    std::unique_ptr<TDSMMIOWaveStream> CreateWriter(const TDSWaveStreamFormat& format)
    {
        if (mounted)
            return TDSMMIOWaveStream::CreateFile((dir / "full.wav").string(), format);
        return TDSMMIOWaveStream::CreateOnStream(fakeDisk, format);
    }

    Bytes Written() const
    {
        if (!mounted)
            return fakeDisk.bytes;
        std::ifstream in(dir / "full.wav", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_P(FullDisk, AThreadBufferedWavChainReportsTheFailureWithoutHanging)
{
    RecordProperty("full_disk", mounted ? "tmpfs" : "fake stream");
    auto pcm = TDSWaveFormat::CreatePCM16(44100, 2);
    auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
    auto writer = CreateWriter(*format);
    ASSERT_NE(writer, nullptr);
    TDSMMIOWaveStream* file = writer.get();
    auto buffer = TDSThreadStream::CreateWriter(*file, pcm->BytesForMilliseconds(3000));
    // Stays valid after the moves below: they hand over ownership, while the stream object itself
    // stays where it is.
    TDSThreadStream* threadStream = buffer.get();
    std::vector<std::unique_ptr<TDSStream>> layers;
    layers.push_back(std::move(writer));
    layers.push_back(std::move(buffer));
    TDSCombinedStream chain(std::move(layers));

    // Ten seconds of audio in 100 ms buffers, far more than the drive holds.
    Bytes audio(17640, 0x5A);
    std::uint64_t queued = 0;
    bool cutShort = false;
    std::packaged_task<void()> recording([&] {
        for (int i = 0; i < 100 && !cutShort; ++i) {
            const std::int64_t n = chain.Write(MemoryArea(audio.data(), audio.size()));
            queued += static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
            // A negative, zero or partial result ends the loop. The drive and the three-second
            // buffer (529,200 bytes) hold about 791,000 bytes together, so this happens by about
            // call 45 of 100.
            cutShort = n < static_cast<std::int64_t>(audio.size());
        }
    });
    std::future<void> done = recording.get_future();
    std::thread recorder(std::move(recording));
    if (done.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the writer hung on a full disk";
        // A hung thread cannot be joined, and it still uses the locals of this test, so the
        // program ends here.
        std::abort();
    }
    recorder.join();

    EXPECT_TRUE(cutShort);
    EXPECT_TRUE(threadStream->HasFailed());
    const TDSStatus status = chain.Finish();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("writer thread stopped"), std::string::npos) << status.message();
    if (mounted) {
        EXPECT_NE(status.message().find("No space left on device"), std::string::npos) << status.message();
    }

    // The sizes were still written, over the audio that reached the drive.
    const Bytes bytes = Written();
    // The header takes 46 bytes, with the data size in its last four, at offset 42. The size at
    // offset 4 leaves out the first 8 bytes, hence 38. Odd data gets one pad byte: 1001 bytes of
    // data make a file of 1048 and a size field of 1040.
    ASSERT_GE(bytes.size(), 46u);
    const std::uint32_t dataSize = Le32(bytes, 42);
    EXPECT_GT(dataSize, 0u);
    EXPECT_EQ(46u + dataSize + (dataSize & 1u), bytes.size()); // every byte on the drive is counted
    EXPECT_EQ(Le32(bytes, 4), 38u + dataSize + (dataSize & 1u));
}

INSTANTIATE_TEST_SUITE_P(Drives, FullDisk, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tmpfs" : "FakeStream"; });
