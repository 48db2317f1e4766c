// ctest-labels: pulse
// Real-time playback through the PulseAudio test server: the device check on the machine's real
// playback devices, the engine playing to the server's sink in real time, and the levels following
// the signal.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/audio/PortAudioOutputDevices.h"
#include "platform/tests/support/TestAudioDevices.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;
using namespace std::chrono_literals;

namespace {

// Plays one generated clip through the device named "pulse" and judges the run by the clock, the
// sound server's own view of its streams and the messages gathered in the rig's window. The test
// fills in the services and the registry value first, then sets up the engine, opens and starts
// the clip, and pumps events until the stop report arrives.
class PlayerPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string error = platform::testing::useTestAudioDevices();
        ASSERT_EQ(error, "");
        EnsureCoreApplication();
    }
};

TEST_F(PlayerPulse, PlaysInRealTimeThroughTheServerWithLevelsFollowingTheSignal)
{
    PlayerRig rig;
    platform::PortAudioOutputDevices devices;
    ASSERT_TRUE(devices.available());
    TKVRPlayerServices s = MakeServices(rig);
    s.outputDevices = &devices;
    s.output = rma::RMAOutput::Device;
    s.outputDeviceName = "pulse";
    TKVRRealAudioG2Play player(std::move(s));
    player.SetLevelDestHandle(&rig.window);

    rig.registry.writeValue("HKEY_CURRENT_USER", TKVRRealAudioG2Play::kSoundMapperKey, "Playback", "pulse");
    EXPECT_NO_THROW(player.CheckAudioDevice());
    ASSERT_TRUE(player.InitEngine());

    TempFolder files;
    const std::string path = MakeWithFfmpeg(files, "quiet-loud-quiet.wav", "sine=f=440:d=3:r=44100",
                                            "-af volume='if(between(t,1,2),1,0)':eval=frame -ac 2 -c:a pcm_s16le");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(player.OpenFile(path)) << player.ErrorText();
    // 44100 samples x 16 bits x 2 channels = 1411200 bits a second, shown as 1411kb/s.
    EXPECT_EQ(player.AudioFormatText, "PCM 44100Hz Stereo 1411kb/s");

    int stops = 0;
    player.OnStop = [&] {
        ++stops;
        return rma::PNR_OK;
    };
    // A good play reports an empty text, so the start value must differ from it to show that no
    // report came.
    std::string results = "(none)";
    player.OnFileResult = [&](const std::string& text) { results = text; };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.Play());
    bool sawStream = false;
    ASSERT_TRUE(rig.PumpUntil(
        [&] {
            // Asked only in state 4, and no more once a stream was seen, so a yes outlasts the
            // playback.
            if (!sawStream && player.PlayState == 4)
                sawStream = platform::testing::soundServerPlaysAStream();
            return stops > 0;
        },
        20s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(results, "");
    EXPECT_TRUE(sawStream) << "the server had no playback stream";
    EXPECT_GE(took, 2700ms) << "not paced in real time";
    EXPECT_LT(took, 8s);

    const auto messages = rig.window.messages();
    ASSERT_GT(messages.size(), 21u + 20u);
    std::vector<std::intptr_t> left;
    // Leaves out the last 21 messages. Adding to i avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 21 < messages.size(); ++i)
        left.push_back(messages[i].wParam);
    // The tone peaks at 2896 per side once ffmpeg spreads it over two channels.
    auto loud = [](std::intptr_t level) { return level > 1500; };
    const auto first = std::find_if(left.begin(), left.end(), loud) - left.begin();
    // Turns the reverse hit into a forward index: with 30 pairs and the last loud one at 17, 18 -
    // 1 = 17. With no loud pair, first is the size and the bounds below fail.
    const auto last = left.rend() - std::find_if(left.rbegin(), left.rend(), loud) - 1;
    EXPECT_GE(first, 5);
    EXPECT_LE(first, 11);
    EXPECT_GE(last - first + 1, 9);
    EXPECT_LE(last - first + 1, 11);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(left.size()); ++i)
        if (i < first - 1 || i > last + 1) {
            // The pair on either side of the loud run is not judged, since it can cover both tone
            // and silence.
            EXPECT_LT(left[static_cast<std::size_t>(i)], 200) << i;
        }
}

} // namespace
