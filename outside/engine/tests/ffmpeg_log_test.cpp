// ctest-labels: threads
// The engine's log: FFmpeg's own messages about a file reach the host's log function at the level
// the host chose, never the process's error output. Only the loaded library is used here: the
// log callback is process-wide and belongs to one copy of the engine.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/EngineTestHost.h"

using namespace rma;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

// What the process writes to its error output while fn runs.
template <class Fn>
std::string StderrDuring(Fn fn) {
  std::fflush(stderr);
  char name[] = "/tmp/engine-stderr-XXXXXX";
  const int capture = ::mkstemp(name);
  const int saved = ::dup(2);
  ::dup2(capture, 2);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  char buf[512];
  ::lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(capture, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(capture);
  ::unlink(name);
  return out;
}

bool Mentions(const std::vector<std::pair<RMALogLevel, std::string>>& lines, const std::string& what) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.second.find(what) != std::string::npos; });
}

}  // namespace

TEST(EngineLog, FfmpegMessagesGoToTheHostsLogAtItsLevelAndNotToStderr) {
  TestFiles files;
  // A recording cut inside a packet: the demuxer warns of the corrupt packet, the decoder reports
  // the incomplete frame as an error.
  const std::string full = files.Make("full.rm", "sine=f=440:d=2:r=32000", "-ac 1 -c:a ac3 -b:a 32k");
  ASSERT_FALSE(full.empty());
  auto bytes = TestFiles::Read(full);
  bytes.resize(bytes.size() / 2 + 77);
  const std::string cut = files.Write("cut.rm", bytes);
  struct Case {
    RMALogLevel level;
    bool errors, warnings;
  };
  for (const Case c : {Case{RMALogLevel::Off, false, false}, Case{RMALogLevel::Error, true, false},
                       Case{RMALogLevel::Warning, true, true}}) {
    EngineFixture fx(RMAOutput::NullUnclocked, nullptr, nullptr, c.level);
    ASSERT_TRUE(fx.ok()) << fx.setupError;
    const std::string stderrText = StderrDuring([&] {
      ASSERT_TRUE(fx.Open(cut));
      ASSERT_EQ(fx.player->Begin(), PNR_OK);
      ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 10s));
    });
    EXPECT_EQ(stderrText, "") << "level " << int(c.level);
    const auto got = fx.log.Lines();
    EXPECT_EQ(Mentions(got, "incomplete frame"), c.errors) << "level " << int(c.level);
    EXPECT_EQ(Mentions(got, "Packet corrupt"), c.warnings) << "level " << int(c.level);
    for (const auto& [level, line] : got) {
      EXPECT_LE(int(level), int(c.level)) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}
