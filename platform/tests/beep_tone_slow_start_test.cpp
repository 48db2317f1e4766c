// ctest-labels: threads
// Tones on a device that takes longer than a second to start, as the sound server's device does on
// a loaded machine: every tone still sounds, and every device a tone opens is closed again. (Through
// a PortAudio callback stream the start gave up after a second, and the stream could then not be
// closed: each such beep left a device, a sound server connection and a thread open for good.)
// This program stands in for ALSA's snd_pcm_open, snd_pcm_close and snd_pcm_start, which PortAudio
// calls: it counts the devices open and makes each start take 1.5 s.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/BeepTone.h"
#include "support/TestAudioDevices.h"

namespace {

std::atomic<int> gOpenPcms{0};
std::atomic<int> gSlowStarts{0};

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
    static const auto real = next<int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open");
    const int result = real(pcm, name, stream, mode);
    if (result == 0)
        ++gOpenPcms;
    return result;
}

extern "C" int snd_pcm_close(snd_pcm_t* pcm) {
    static const auto real = next<int (*)(snd_pcm_t*)>("snd_pcm_close");
    --gOpenPcms;
    return real(pcm);
}

extern "C" int snd_pcm_start(snd_pcm_t* pcm) {
    static const auto real = next<int (*)(snd_pcm_t*)>("snd_pcm_start");
    ++gSlowStarts;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return real(pcm);
}

namespace sorvane::platform {
namespace {

class BeepToneSlowStartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(testing::useTestAudioDevices(), ""); }
};

TEST_F(BeepToneSlowStartTest, EveryToneSoundsAndClosesItsDevice) {
    BeepTone first(testing::kNullPlaybackDevice);
    BeepTone second(testing::kNullPlaybackDevice);
    const int openBefore = gOpenPcms.load();
    const int startsBefore = gSlowStarts.load();
    // Two at once, as the two tasks beep at every file change.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::thread a([&first] { first.playTone(880, 50); });
        std::thread b([&second] { second.playTone(1000, 50); });
        a.join();
        b.join();
        EXPECT_TRUE(first.lastToneSounded());
        EXPECT_TRUE(second.lastToneSounded());
        EXPECT_EQ(gOpenPcms.load(), openBefore) << "a tone left its device open";
    }
    EXPECT_GE(gSlowStarts.load() - startsBefore, 4) << "the devices were started through snd_pcm_start";
}

} // namespace
} // namespace sorvane::platform
