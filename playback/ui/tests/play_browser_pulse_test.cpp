// ctest-labels: pulse
// The browser plays a Log recording through the PulseAudio test server's sink: the play panel's
// device check on the machine's real playback devices, the server receiving a playback stream, and
// the playback levels reaching the main window while it plays, after a seek that lands where asked.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/audio/PortAudioOutputDevices.h"
#include "platform/tests/support/TestAudioDevices.h"
#include "support/BrowserRig.h"

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
} // namespace

TEST(PlayBrowserPulse, PlaysALogRecordingThroughTheServerWithLevelsFlowing)
{
    ASSERT_EQ(platform::testing::useTestAudioDevices(), "");
    EnsureApplication();
    BrowserRig rig(rma::RMAOutput::Device, "pulse");
    rig.registry.writeValue("HKEY_CURRENT_USER", TKVRRealAudioG2Play::kSoundMapperKey, "Playback", "pulse");
    ASSERT_TRUE(rig.browser->InitPlayerEngine());
    // The device check on the real devices; the rig's fake list is replaced for it.
    platform::PortAudioOutputDevices devices;
    ASSERT_TRUE(devices.available());
    rig.devices.devices.clear();
    for (int d = 0; d < devices.count(); ++d)
        rig.devices.devices.push_back({devices.productName(d), devices.canPlayCdFormat(d)});

    const std::string path = rig.logDir('D') + RecordingName(38000.5 + 0.00004, ".rm");
    ASSERT_EQ(MakeLogRecording(path, 6.0), "");
    rig.playPanel->btPlayLog->click();
    ASSERT_EQ(rig.notices.count(), 0u) << rig.notices.last().text;
    TSelectDaysForm& browser = *rig.browser;
    ASSERT_EQ(browser.RaPlayer().CurrentFile, path);
    EXPECT_EQ(browser.TrackBarMse1->maximum(), 60);

    // Seek to 1 s with the bar and play from there (a clip shorter than 4 s would start at 0).
    emit browser.TrackBarMse1->mouseDown();
    browser.TrackBarMse1->setValue(10);
    emit browser.TrackBarMse1->mouseUp();
    int lowest = 1000;
    QObject::connect(browser.TrackBarMse1, &QSlider::valueChanged, &rig.mainWindow, [&](int value) {
        if (value > 0 && !browser.LastClipEnded)
            lowest = std::min(lowest, value);
    });
    bool sawStream = false;
    ASSERT_TRUE(rig.PumpUntil(
        [&] {
            if (!sawStream && browser.RaPlayer().PlayState == 4)
                sawStream = platform::testing::soundServerPlaysAStream();
            return browser.LastClipEnded;
        },
        20s));
    EXPECT_TRUE(sawStream) << "the server had no playback stream";
    EXPECT_GE(lowest, 10) << "the seek did not land at 1 s";
    EXPECT_LE(lowest, 14);
    EXPECT_EQ(rig.notices.count(), 0u);

    // Levels of the tone arrived at the main window, then fell to zero.
    const auto levels = rig.Levels();
    ASSERT_GT(levels.size(), 21u + 10u);
    int loud = 0;
    for (std::size_t i = 0; i + 21 < levels.size(); ++i) {
        EXPECT_EQ(levels[i].message, WM_PLAY_LEVELS);
        EXPECT_TRUE(levels[i].onMainThread);
        loud += levels[i].wParam > 1000 ? 1 : 0;
    }
    EXPECT_GE(loud, 10);
    EXPECT_EQ(levels.back().wParam, 0);
    // The last row's end: reloaded at its start.
    EXPECT_EQ(browser.RaPlayer().PlayState, 1);
}
