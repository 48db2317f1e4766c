// ctest-labels: threads
// The engine library as the player uses it, loaded with dlopen and driven from a fake host whose
// posted-call queue the test pumps: report order, the main thread, pause, seek, stop, generations,
// stream header values and malformed files. Audio goes to the wall-clocked null output.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/EngineTestHost.h"

using namespace rma;
using namespace enginetest;
using namespace std::chrono_literals;

namespace {

std::vector<Report::Kind> Kinds(const std::vector<Report>& reports, std::initializer_list<Report::Kind> keep) {
  std::vector<Report::Kind> out;
  for (auto& r : reports)
    if (std::find(keep.begin(), keep.end(), r.kind) != keep.end()) out.push_back(r.kind);
  return out;
}

std::string Describe(const std::vector<Report>& reports) {
  std::string s;
  for (auto& r : reports) {
    if (r.kind == Report::HookBuffer) continue;
    s += KindName(r.kind);
    s += "(" + std::to_string(r.a) + "," + std::to_string(r.b) + ") ";
  }
  return s;
}

// Index of the first report of kind at or after from; -1 when none.
int IndexOf(const std::vector<Report>& reports, Report::Kind kind, std::size_t from = 0) {
  for (std::size_t i = from; i < reports.size(); ++i)
    if (reports[i].kind == kind) return static_cast<int>(i);
  return -1;
}

// Waits, without running the queue, until the engine has handed the host a call: its reports are
// then queued behind it. False after the limit.
bool WaitUntilQueued(const PostQueue& queue, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (queue.Queued() == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Waits until the engine's log holds a line containing text. False after the limit.
bool WaitForLogLine(const EngineLogLines& log, const std::string& text, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (auto& [level, line] : log.Lines())
      if (line.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok()) << fx.setupError;
    wav2s = files.Make("tone.wav", "sine=f=440:d=2:r=8000", "-ac 1 -c:a pcm_s16le");
    ASSERT_FALSE(wav2s.empty());
  }

  // Plays to the end, pumping; true when the stop report came.
  bool PlayToEnd(std::chrono::milliseconds limit = 10s) {
    if (PN_FAILED(fx.Call([&] { return fx.player->Begin(); }))) return false;
    return fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, limit);
  }

  std::uint32_t LastPosition() {
    auto p = fx.recorder->reportsOf(Report::PosLength);
    return p.empty() ? 0 : p.back().a;
  }

  TestFiles files;
  EngineFixture fx;
  std::string wav2s;
};

}  // namespace

TEST_F(PlayerTest, OpenReportsStreamThenHookFormatThenThePositionWithTheDuration) {
  ASSERT_TRUE(fx.Open(wav2s));
  fx.queue.PumpFor(50ms);
  const auto reports = fx.recorder->reports();
  EXPECT_EQ(Kinds(reports, {Report::Opened, Report::StreamInfo, Report::HookInit, Report::PosLength, Report::Stop,
                            Report::Buffering, Report::HookBuffer}),
            (std::vector<Report::Kind>{Report::Opened, Report::StreamInfo, Report::HookInit, Report::PosLength}))
      << Describe(reports);
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].a, 0u);
  EXPECT_NEAR(pos[0].b, 2000.0, 20.0);
  const RMAAudioFormat format = fx.recorder->lastFormat();
  EXPECT_EQ(format.uChannels, 1);
  EXPECT_EQ(format.uBitsPerSample, 16);
  EXPECT_EQ(format.ulSamplesPerSec, 8000u);
  for (auto& r : reports) EXPECT_TRUE(r.onMainThread) << KindName(r.kind);
  EXPECT_EQ(fx.queue.ranInsideCall.load(), 0);
}

TEST_F(PlayerTest, PlayingToTheEndGivesBufferingPositionsHookBuffersAndOneStop) {
  ASSERT_TRUE(fx.Open(wav2s));
  fx.recorder->clear();
  ASSERT_TRUE(PlayToEnd());
  fx.queue.PumpFor(300ms);  // nothing may follow the stop
  const auto reports = fx.recorder->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().kind, Report::Stop) << Describe(reports);
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);

  // Buffering up to 100 percent comes before the first position report.
  const int full = [&] {
    for (std::size_t i = 0; i < reports.size(); ++i)
      if (reports[i].kind == Report::Buffering && reports[i].b == 100) return static_cast<int>(i);
    return -1;
  }();
  ASSERT_GE(full, 0) << Describe(reports);
  ASSERT_GE(IndexOf(reports, Report::PosLength), full);

  // Positions about every 100 ms, never backwards, up to the end.
  const auto pos = fx.recorder->reportsOf(Report::PosLength);
  ASSERT_GE(pos.size(), 12u) << Describe(reports);
  for (std::size_t i = 1; i < pos.size(); ++i) {
    EXPECT_GE(pos[i].a, pos[i - 1].a);
    EXPECT_LE(pos[i].a - pos[i - 1].a, 250u) << "gap before report " << i;
  }
  EXPECT_NEAR(pos.back().a, 2000.0, 60.0);

  // 100 ms hook buffers holding the whole clip once.
  const auto hooks = fx.recorder->reportsOf(Report::HookBuffer);
  ASSERT_EQ(hooks.size(), 20u);
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    EXPECT_EQ(hooks[i].a, 1600u) << "bytes of buffer " << i;
    EXPECT_EQ(hooks[i].b, 100u * i) << "time of buffer " << i;
  }
  EXPECT_EQ(fx.recorder->hookSamples().size(), 16000u);
  for (auto& r : reports) EXPECT_TRUE(r.onMainThread);
  EXPECT_EQ(fx.queue.ranInsideCall.load(), 0);
}

TEST_F(PlayerTest, HookBuffersRunAboutThePushdownAheadOfTheAudiblePosition) {
  const std::string longer = files.Make("long.wav", "sine=f=440:d=5:r=8000", "-ac 1 -c:a pcm_s16le");
  ASSERT_TRUE(fx.Open(longer));
  fx.recorder->clear();
  // Each position report notes how far the hook buffers delivered so far reach.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lead;
  fx.recorder->onPosition = [&](ULONG32 pos, ULONG32) {
    auto hooks = fx.recorder->reportsOf(Report::HookBuffer);
    if (!hooks.empty()) lead.emplace_back(pos, hooks.back().b + 100);
  };
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  fx.queue.PumpUntil([&] { return LastPosition() >= 1500; }, 10s);
  ASSERT_FALSE(lead.empty());
  const auto [pos, reach] = lead.back();
  EXPECT_GE(reach, pos + 1500) << "audible " << pos << " ms, hooked up to " << reach << " ms";
  EXPECT_LE(reach, pos + 2600) << "audible " << pos << " ms, hooked up to " << reach << " ms";
}

TEST_F(PlayerTest, StopGivesExactlyOneStopReportAndNothingAfterIt) {
  ASSERT_TRUE(fx.Open(wav2s));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return LastPosition() >= 300; }, 10s));
  ASSERT_EQ(fx.Call([&] { return fx.player->Stop(); }), PNR_OK);
  ASSERT_EQ(fx.Call([&] { return fx.player->Stop(); }), PNR_OK);
  fx.queue.PumpFor(2500ms);  // past where the clip would have ended
  const auto reports = fx.recorder->reports();
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1) << Describe(reports);
  const int stop = IndexOf(reports, Report::Stop);
  ASSERT_GE(stop, 0);
  EXPECT_EQ(stop, static_cast<int>(reports.size()) - 1) << Describe(reports);
  // After a stop the clip plays again from the start, with its own single stop report.
  fx.recorder->clear();
  ASSERT_TRUE(PlayToEnd());
  fx.queue.PumpFor(200ms);
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);
  EXPECT_EQ(fx.recorder->reportsOf(Report::HookBuffer).front().b, 0u);
}

TEST_F(PlayerTest, NoPositionReportsWhilePaused) {
  ASSERT_TRUE(fx.Open(wav2s));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return LastPosition() >= 400; }, 10s));
  // Leave reports queued, then pause: those queued before the pause must not arrive after it.
  ASSERT_TRUE(WaitUntilQueued(fx.queue));
  ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
  const std::size_t before = fx.recorder->reports().size();
  fx.queue.PumpFor(600ms);
  const auto reports = fx.recorder->reports();
  std::vector<Report> after(reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end());
  EXPECT_EQ(IndexOf(after, Report::PosLength), -1) << Describe(after);
  const int pauseAt = IndexOf(after, Report::Pause);
  ASSERT_NE(pauseAt, -1) << Describe(after);
  const std::uint32_t paused = after[pauseAt].a;  // where it was when the pause took effect
  EXPECT_GE(paused, LastPosition());

  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return LastPosition() > paused; }, 5s));
  EXPECT_LE(LastPosition(), paused + 300);  // it goes on from where it paused
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 10s));
  EXPECT_EQ(fx.recorder->count(Report::Stop), 1);
}

TEST_F(PlayerTest, SeekSettlesWithPreSeekPostSeekAndFullBuffering) {
  const std::string longer = files.Make("long.wav", "sine=f=440:d=6:r=8000", "-ac 1 -c:a pcm_s16le");
  ASSERT_TRUE(fx.Open(longer));
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
    ASSERT_TRUE(fx.queue.PumpUntil([&] { return LastPosition() >= 300; }, 10s));
    if (paused) {
      ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
    }
    std::this_thread::sleep_for(200ms);  // reports of the old position wait in the queue
    fx.recorder->clear();
    const std::uint32_t target = paused ? 1000 : 4000;
    ASSERT_EQ(fx.Call([&] { return fx.player->Seek(target); }), PNR_OK);
    EXPECT_TRUE(fx.recorder->reports().empty()) << "delivered inside Seek";
    ASSERT_TRUE(fx.queue.PumpUntil(
        [&] {
          for (auto& r : fx.recorder->reportsOf(Report::Buffering))
            if (r.b > 95) return true;
          return false;
        },
        5s));
    fx.queue.PumpFor(paused ? 400ms : 500ms);
    const auto reports = fx.recorder->reports();
    const int pre = IndexOf(reports, Report::PreSeek);
    const int post = IndexOf(reports, Report::PostSeek);
    ASSERT_EQ(pre, 0) << Describe(reports);
    ASSERT_GT(post, pre);
    EXPECT_EQ(reports[post].b, target);
    int full = -1;
    for (std::size_t i = post; i < reports.size(); ++i)
      if (reports[i].kind == Report::Buffering && reports[i].b > 95) full = static_cast<int>(i);
    EXPECT_GT(full, post);
    // Nothing of the old position arrives after the seek.
    for (auto& p : fx.recorder->reportsOf(Report::PosLength)) EXPECT_GE(p.a, target);
    for (auto& h : fx.recorder->reportsOf(Report::HookBuffer)) EXPECT_GE(h.b, target);
    if (paused) {
      EXPECT_EQ(fx.recorder->count(Report::PosLength), 0) << Describe(reports);
    } else {
      EXPECT_GT(fx.recorder->count(Report::PosLength), 0) << Describe(reports);
      ASSERT_EQ(fx.Call([&] { return fx.player->Pause(); }), PNR_OK);
    }
  }
}

TEST_F(PlayerTest, QueuedReportsOfAnOldPresentationAreDropped) {
  const std::string other = files.Make("other.wav", "sine=f=880:d=1:r=16000", "-ac 2 -c:a pcm_s16le");
  ASSERT_TRUE(fx.Open(wav2s));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  // Play without running the queue: positions and hook buffers pile up behind the host's call.
  ASSERT_TRUE(WaitUntilQueued(fx.queue));
  fx.recorder->clear();
  const std::string url = "file:" + other;
  ASSERT_EQ(fx.Call([&] { return fx.player->OpenURL(url.c_str()); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::PosLength) > 0; }, 5s));
  fx.queue.PumpFor(100ms);
  const auto reports = fx.recorder->reports();
  // Only the new file's open sequence: no stale position, buffer or stop of the first file.
  EXPECT_EQ(Kinds(reports, {Report::Opened, Report::StreamInfo, Report::HookInit, Report::PosLength, Report::Stop,
                            Report::HookBuffer, Report::Buffering}),
            (std::vector<Report::Kind>{Report::Opened, Report::StreamInfo, Report::HookInit, Report::PosLength}))
      << Describe(reports);
  EXPECT_EQ(fx.recorder->reportsOf(Report::PosLength)[0].a, 0u);
  // The hook that was already added gets the new file's format.
  EXPECT_EQ(fx.recorder->lastFormat().uChannels, 2);
  EXPECT_EQ(fx.recorder->lastFormat().ulSamplesPerSec, 16000u);
}

TEST_F(PlayerTest, StopDropsReportsStillQueuedAndGivesOnlyTheStop) {
  ASSERT_TRUE(fx.Open(wav2s));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(WaitUntilQueued(fx.queue));  // reports wait in the queue
  fx.recorder->clear();
  ASSERT_EQ(fx.Call([&] { return fx.player->Stop(); }), PNR_OK);
  fx.queue.PumpFor(300ms);
  const auto reports = fx.recorder->reports();
  EXPECT_EQ(Kinds(reports, {Report::PosLength, Report::HookBuffer, Report::Stop, Report::Buffering}),
            (std::vector<Report::Kind>{Report::Stop}))
      << Describe(reports);
}

TEST_F(PlayerTest, RemovedHookGetsNoMoreBuffers) {
  // Longer than the pushdown, so that buffers are still to come when the hook goes.
  const std::string longer = files.Make("long.wav", "sine=f=440:d=5:r=8000", "-ac 1 -c:a pcm_s16le");
  ASSERT_TRUE(fx.Open(longer));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::HookBuffer) >= 3; }, 5s));
  ASSERT_TRUE(WaitUntilQueued(fx.queue));  // more buffers queued
  ASSERT_EQ(fx.audioPlayer->RemovePostMixHook(fx.recorder), PNR_OK);
  const int had = fx.recorder->count(Report::HookBuffer);
  ASSERT_LT(had, 50) << "the whole clip was delivered before the hook was removed";
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 15s));
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), had);
  EXPECT_EQ(fx.audioPlayer->RemovePostMixHook(fx.recorder), PNR_FAIL);
  // Added twice, it is still there once.
  ASSERT_EQ(fx.audioPlayer->AddPostMixHook(fx.recorder, 0, 0), PNR_OK);
  ASSERT_EQ(fx.audioPlayer->AddPostMixHook(fx.recorder, 0, 0), PNR_OK);
  fx.queue.PumpFor(50ms);
  EXPECT_EQ(fx.recorder->count(Report::HookInit), 2);  // one at the open, one for the new add
  fx.recorder->clear();
  ASSERT_TRUE(PlayToEnd(15s));
  fx.queue.PumpFor(100ms);
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 50);  // the whole clip, once
}

TEST_F(PlayerTest, HookAddedDuringPlaybackIsInitialisedBeforeItsFirstBuffer) {
  const std::string longer = files.Make("long.wav", "sine=f=440:d=4:r=8000", "-ac 1 -c:a pcm_s16le");
  ASSERT_TRUE(fx.Open(longer));
  ASSERT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::HookBuffer) >= 3; }, 5s));
  ASSERT_TRUE(WaitUntilQueued(fx.queue));  // buffers for the first hook wait in the queue
  auto* late = new Recorder(fx.queue);
  ASSERT_EQ(fx.audioPlayer->AddPostMixHook(late, 0, 0), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 10s));
  const auto reports = late->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().kind, Report::HookInit) << Describe(reports);
  EXPECT_EQ(late->lastFormat().ulSamplesPerSec, 8000u);
  EXPECT_GT(late->count(Report::HookBuffer), 0);
  EXPECT_EQ(late->count(Report::HookInit), 1);
  ASSERT_EQ(fx.audioPlayer->RemovePostMixHook(late), PNR_OK);
  late->Release();
}

// ---------------------------------------------------------------------------------------------
// Stream header values

struct HeaderCase {
  const char* name;
  const char* input;
  const char* args;
  const char* mime;
  std::uint32_t rate;
  std::uint32_t durationMs;
  bool opaque;
};

class HeaderValues : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValues, HeaderCarriesWhatThePlayerReads) {
  const HeaderCase& c = GetParam();
  TestFiles files;
  EngineFixture fx;
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  const std::string path = files.Make(c.name, c.input, c.args);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(fx.Open(path));
  IRMAValues* header = fx.Header();
  ASSERT_NE(header, nullptr);
  IRMABuffer* text = nullptr;
  ASSERT_EQ(header->GetPropertyCString("MimeType", &text), PNR_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->GetBuffer()), c.mime);
  EXPECT_EQ(text->GetSize(), std::strlen(c.mime) + 1);
  text->Release();
  ULONG32 v = 0;
  ASSERT_EQ(header->GetPropertyULONG32("Duration", &v), PNR_OK);
  EXPECT_NEAR(v, c.durationMs, 100.0);
  ASSERT_EQ(header->GetPropertyULONG32("SamplesPerSecond", &v), PNR_OK);
  EXPECT_EQ(v, c.rate);
  ASSERT_EQ(header->GetPropertyULONG32("AvgBitRate", &v), PNR_OK);
  EXPECT_GT(v, 0u);
  EXPECT_EQ(header->GetPropertyULONG32("Preroll", &v), PNR_OK);
  // Names without regard to case; a name of another kind is absent.
  EXPECT_EQ(header->GetPropertyULONG32("samplespersecond", &v), PNR_OK);
  EXPECT_EQ(header->GetPropertyULONG32("MimeType", &v), PNR_PROP_NOT_FOUND);
  IRMABuffer* opaque = nullptr;
  const PN_RESULT r = header->GetPropertyBuffer("OpaqueData", &opaque);
  if (c.opaque) {
    ASSERT_EQ(r, PNR_OK);
    ASSERT_NE(opaque, nullptr);
    ASSERT_GE(opaque->GetSize(), 66u);
    EXPECT_EQ(std::memcmp(opaque->GetBuffer() + 62, "dnet", 4), 0);
    opaque->Release();
  } else {
    EXPECT_EQ(r, PNR_PROP_NOT_FOUND);
  }
  header->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderValues,
    ::testing::Values(
        HeaderCase{"log.rm", "sine=f=440:d=3", "-ac 2 -c:a ac3 -b:a 64k", "audio/x-pn-realaudio", 44100, 3000, true},
        HeaderCase{"pcm.wav", "sine=f=440:d=1:r=22050", "-ac 2 -c:a pcm_s16le", "audio/L16", 22050, 1000, false},
        HeaderCase{"alaw.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a pcm_alaw", "audio/PCMA", 8000, 1000, false},
        HeaderCase{"gsm.wav", "sine=f=440:d=1:r=8000", "-ac 1 -c:a gsm_ms", "audio/x-pn-windows-acm", 8000, 1000, false},
        HeaderCase{"mp3.wav", "sine=f=440:d=1:r=44100", "-c:a libmp3lame -b:a 64k", "audio/MPA", 44100, 1000, false},
        HeaderCase{"clip.mp3", "sine=f=440:d=1:r=44100", "-c:a libmp3lame -b:a 64k", "audio/MPEG-ELEMENTARY", 44100,
                   1000, false}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(PlayerTest, UnplayableFilesGiveAnErrorReportAndNoStream) {
  std::vector<std::uint8_t> noise(20000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const std::string ogg = files.Make("s.ogg", "sine=f=440:d=1", "-c:a flac -f ogg");
  auto rm = TestFiles::Read(files.Make("s.rm", "sine=f=440:d=1", "-ac 2 -c:a ac3 -b:a 64k"));
  ASSERT_FALSE(ogg.empty());
  ASSERT_GT(rm.size(), 300u);
  const std::string cases[] = {files.Write("noise.wav", noise), ogg,
                               files.Write("cut.rm", {rm.begin(), rm.begin() + 150}), files.Write("empty.rm", {})};
  for (const auto& path : cases) {
    fx.recorder->clear();
    EXPECT_FALSE(fx.Open(path)) << path;
    const auto errors = fx.recorder->reportsOf(Report::Error);
    ASSERT_EQ(errors.size(), 1u) << path;
    EXPECT_EQ(static_cast<PN_RESULT>(errors[0].a), PNR_BAD_FORMAT);
    EXPECT_FALSE(errors[0].text.empty());
    EXPECT_EQ(fx.recorder->count(Report::StreamInfo), 0);
    EXPECT_EQ(fx.Call([&] { return fx.player->Begin(); }), PNR_UNEXPECTED);
    EXPECT_EQ(fx.Call([&] { return fx.player->Seek(100); }), PNR_UNEXPECTED);
    IUnknown* source = nullptr;
    EXPECT_EQ(fx.player->GetSource(0, &source), PNR_UNEXPECTED);
  }
  // A good file opens afterwards on the same player.
  fx.recorder->clear();
  EXPECT_TRUE(fx.Open(wav2s)) << Describe(fx.recorder->reports());
}

TEST_F(PlayerTest, OpenRefusesWhatIsNotAFileAtOnce) {
  struct Case {
    std::string url;
    PN_RESULT code;
  };
  const Case cases[] = {
      {"http://example.invalid/a.rm", PNR_INVALID_URL},
      {"file:", PNR_INVALID_URL},
      {"file:" + files.dir() + "/missing.rm", PNR_FILE_NOT_FOUND},
      {"file:" + files.dir(), PNR_FILE_NOT_FOUND},
      {"file:/dev/zero", PNR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.Call([&] { return fx.player->OpenURL(c.url.c_str()); }), c.code) << c.url;
  EXPECT_EQ(fx.player->OpenURL(nullptr), PNR_POINTER);
  fx.queue.PumpFor(100ms);
  EXPECT_TRUE(fx.recorder->reports().empty());
  // Operations with nothing open.
  EXPECT_EQ(fx.player->Begin(), PNR_UNEXPECTED);
  EXPECT_EQ(fx.player->Pause(), PNR_UNEXPECTED);
  EXPECT_EQ(fx.player->Stop(), PNR_OK);
}

TEST(EngineEntryPoints, RefuseAHostDescriptionOfAnotherVersionWithoutPostOrWithHalfALock) {
  EngineLibrary lib;
  ASSERT_TRUE(lib.ok()) << lib.error;
  PostQueue q;
  IRMAClientEngine* engine = nullptr;
  RMAEngineHost host{sizeof(RMAEngineHost), kEngineHostVersion, &q, &PostQueue::PostThunk, RMAOutput::NullClocked, nullptr,
                     nullptr, nullptr, RMALogLevel::Off, nullptr, nullptr, nullptr};
  RMAEngineHost wrongVersion = host;
  wrongVersion.version = 99;
  EXPECT_EQ(lib.create(&engine, &wrongVersion), PNR_VERSION);
  RMAEngineHost wrongSize = host;
  wrongSize.size = 8;
  EXPECT_EQ(lib.create(&engine, &wrongSize), PNR_VERSION);
  RMAEngineHost noPost = host;
  noPost.post = nullptr;
  EXPECT_EQ(lib.create(&engine, &noPost), PNR_INVALID_PARAMETER);
  RMAEngineHost lockOnly = host;
  lockOnly.lockAudioLibrary = [](void*) {};
  EXPECT_EQ(lib.create(&engine, &lockOnly), PNR_INVALID_PARAMETER);
  EXPECT_EQ(lib.create(nullptr, &host), PNR_POINTER);
  EXPECT_EQ(engine, nullptr);
  ASSERT_EQ(lib.create(&engine, &host), PNR_OK);
  // The interfaces the player queries.
  IRmaPlayer* player = nullptr;
  ASSERT_EQ(engine->CreatePlayer(&player), PNR_OK);
  for (const RMAGUID& iid : {IID_IRmaPlayer, IID_IRMAPlayer2, IID_IRMAAudioPushdown, IID_IRMAAudioPlayer}) {
    void* p = nullptr;
    ASSERT_EQ(player->QueryInterface(iid, &p), PNR_OK);
    static_cast<IUnknown*>(p)->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(player->QueryInterface(IID_IRMAValues, &none), PNR_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  void* pd = nullptr;
  ASSERT_EQ(player->QueryInterface(IID_IRMAAudioPushdown, &pd), PNR_OK);
  auto* pushdown = static_cast<IRMAAudioPushdown*>(pd);
  EXPECT_EQ(pushdown->SetAudioPushdown(2000), PNR_OK);
  EXPECT_EQ(pushdown->SetAudioPushdown(0), PNR_INVALID_PARAMETER);
  pushdown->Release();
  EXPECT_EQ(engine->ClosePlayer(player), PNR_OK);
  EXPECT_EQ(engine->ClosePlayer(player), PNR_INVALID_PARAMETER);
  EXPECT_EQ(player->Begin(), PNR_UNEXPECTED);
  player->Release();
  EXPECT_EQ(lib.close(engine), PNR_OK);
}

TEST(EngineShutdown, ClosingWhilePlayingWithReportsQueuedIsSafe) {
  EngineLibrary lib;
  ASSERT_TRUE(lib.ok()) << lib.error;
  TestFiles files;
  const std::string rm = files.Make("s.rm", "sine=f=440:d=4", "-ac 2 -c:a ac3 -b:a 64k");
  auto q = std::make_unique<PostQueue>();
  {
    EngineFixture fx(RMAOutput::NullClocked, q.get());
    ASSERT_TRUE(fx.ok()) << fx.setupError;
    ASSERT_TRUE(fx.Open(rm));
    ASSERT_EQ(fx.player->Begin(), PNR_OK);
    ASSERT_TRUE(WaitUntilQueued(*q));
  }  // engine closed with calls still queued
  EXPECT_GT(q->Queued(), 0u);
  q->PumpOnce();  // they run against a closed player and do nothing
  EXPECT_EQ(q->Queued(), 0u);
}

// Decoding at full speed, the reports reach the host in batches behind one call at a time, not
// one call per report: the host's main thread wakes once per batch.
TEST(EngineReports, FullSpeedDecodeHandsTheHostOneCallPerBatchOfReports) {
  TestFiles files;
  const std::string wav = files.Make("long.wav", "sine=f=440:d=60:r=8000", "-ac 1 -c:a pcm_s16le");
  EngineFixture fx(RMAOutput::NullUnclocked);
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav));
  const int postedBefore = fx.queue.Posted();
  ASSERT_EQ(fx.player->Begin(), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 20s));
  const auto reports = fx.recorder->reports();
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 600) << Describe(reports);
  const int posted = fx.queue.Posted() - postedBefore;
  EXPECT_LE(posted * 8, static_cast<int>(reports.size())) << posted << " calls for " << reports.size() << " reports";
}

// A report whose handler runs the host's queue itself (as a browser that opens the next file does)
// gets the reports that follow it in order, also those already handed over in the same batch.
TEST(EngineReports, AHandlerThatRunsTheQueueKeepsTheReportsInOrder) {
  TestFiles files;
  const std::string wav = files.Make("long.wav", "sine=f=440:d=20:r=8000", "-ac 1 -c:a pcm_s16le");
  EngineFixture fx(RMAOutput::NullUnclocked);
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav));
  fx.recorder->onPosition = [&](ULONG32, ULONG32) { fx.queue.PumpOnce(); };
  fx.recorder->onBuffer = [&](ULONG32) { fx.queue.PumpOnce(); };
  ASSERT_EQ(fx.player->Begin(), PNR_OK);
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 20s));
  fx.recorder->onPosition = nullptr;
  fx.recorder->onBuffer = nullptr;
  const auto reports = fx.recorder->reports();
  ULONG32 lastBufferTime = 0, lastPosition = 0;
  bool firstBuffer = true;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    if (r.kind == Report::HookBuffer) {
      EXPECT_TRUE(firstBuffer || r.b > lastBufferTime) << "buffer at " << r.b << " ms after " << lastBufferTime;
      firstBuffer = false;
      lastBufferTime = r.b;
    } else if (r.kind == Report::PosLength) {
      EXPECT_GE(r.a, lastPosition);
      lastPosition = r.a;
    } else if (r.kind == Report::Stop) {
      EXPECT_EQ(i, reports.size() - 1) << Describe(reports);
    }
  }
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 200);
}

TEST(EngineBackpressure, HostThatStopsPumpingHoldsUpDecodingNotMemory) {
  TestFiles files;
  const std::string wav = files.Make("long.wav", "sine=f=440:d=60:r=8000", "-ac 1 -c:a pcm_s16le");
  EngineFixture fx(RMAOutput::NullUnclocked, nullptr, nullptr, RMALogLevel::Debug);
  ASSERT_TRUE(fx.ok()) << fx.setupError;
  ASSERT_TRUE(fx.Open(wav));
  ASSERT_EQ(fx.player->Begin(), PNR_OK);
  // Unclocked, the minute of audio would decode at once; it stops at the limit instead.
  ASSERT_TRUE(WaitForLogLine(fx.log, "decoding waits for the host")) << "decoding never waited for the host";
  std::this_thread::sleep_for(300ms);  // room for an engine that went on to overrun the limit
  // The reports wait behind one call to the host; running it delivers the hook buffers held at
  // the limit, and no more.
  EXPECT_EQ(fx.queue.Queued(), 1u);
  fx.queue.PumpOnce();
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 100);
  // Pumping lets it run to the end.
  ASSERT_TRUE(fx.queue.PumpUntil([&] { return fx.recorder->count(Report::Stop) > 0; }, 20s));
  EXPECT_EQ(fx.recorder->count(Report::HookBuffer), 600);
}
