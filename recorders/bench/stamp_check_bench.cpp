// The playback stamp check of one hour of a Log recording (60 MB, an hour at 128 kbit/s; the
// check reads the whole file for its digest) against `sha256sum` of the same file, the least any
// whole-file check costs, in one run: the two alternate, at least five rounds; once with the file in
// the page cache (a recording of the last hours usually is), once with its pages dropped before
// every run (read from the disk). The check runs on the main thread when a file is opened, so its
// wall time is a pause of the window.
//   SORVANE_BENCH_MB  size of the file in MB (default 60)
#include "bench/SideBySide.h"
#include "recorders/KVRRealAudioFileHdr.h"
#include "recorders/tests/support/RmFixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace sorvane;

int main()
{
    const char* mbText = std::getenv("SORVANE_BENCH_MB");
    const std::size_t mb = mbText && *mbText ? std::strtoul(mbText, nullptr, 10) : 60;
    testing::TempFolder folder;
    const std::string name = "38000.500000 ABC Mon 1 Jan 2004  12_00 PM.rm";
    const std::string path = folder.file(name);
    testing::RmFixture fixture = testing::StampableFixture(name);
    fixture.properties.emplace_back(kFileDigestProperty, std::string(64, '*') + '\0');
    fixture.totalSize = mb << 20;
    testing::WriteFileBytes(path, testing::BuildRealMediaFixture(fixture));
    {
        TKVRRealAudioFileHdr header(path, TKVRRealAudioFileHdr::kOpenReadWriteExclusive);
        if (!WriteFileStamp(header, name)) {
            std::fprintf(stderr, "the file could not be stamped\n");
            return 1;
        }
    }

    // Drops the file's pages from the page cache (its own pages only), so the next read comes from the disk.
    const auto dropCachedPages = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    };

    int peerStatus = -1;
    sidebyside::Side peer{"sha256sum of the file", nullptr,
                          [&] { peerStatus = std::system(("sha256sum '" + path + "' >/dev/null").c_str()); },
                          [&] { return peerStatus == 0 ? std::string() : std::string("sha256sum failed"); }, nullptr};
    TStampVerdict verdict = TStampVerdict::NotPresent;
    sidebyside::Side ours{"the player's stamp check", nullptr, [&] { verdict = CheckFileStamp(path).verdict; },
                          [&] { return verdict == TStampVerdict::Verified ? std::string() : std::string("not verified"); },
                          nullptr};
    const sidebyside::Result cached = sidebyside::Compare(peer, ours, sidebyside::Rounds());
    const std::string size = std::to_string(mb) + " MB Log recording";
    sidebyside::Print(("Stamp check of a " + size + ", in the page cache").c_str(), peer, ours, cached,
                      "above 1: ours is faster");
    peer.prepare = dropCachedPages;
    ours.prepare = dropCachedPages;
    const sidebyside::Result fromDisk = sidebyside::Compare(peer, ours, sidebyside::Rounds());
    sidebyside::Print(("Stamp check of a " + size + ", read from the disk").c_str(), peer, ours, fromDisk,
                      "above 1: ours is faster");
    return 0;
}
