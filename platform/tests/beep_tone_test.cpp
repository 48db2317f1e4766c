// ctest-labels: threads
// Tones on the project's ALSA test devices: the null playback device takes them; a missing device
// means no sound, never an error or a hang.
#include <gtest/gtest.h>

#include <thread>

#include "platform/audio/BeepTone.h"
#include "support/TestAudioDevices.h"

namespace sorvane::platform {
namespace {

class BeepToneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(testing::useTestAudioDevices(), ""); }
};

TEST_F(BeepToneTest, PlaysThroughTheNullPlaybackDevice) {
    BeepTone tone(testing::kNullPlaybackDevice);
    tone.playTone(400, 50);
    // The outcome is known once playTone returns, so it can be read without waiting.
    EXPECT_TRUE(tone.lastToneSounded());
}

struct SilentCase {
    const char* name;
    const char* device;
    int frequency;
    int duration;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

// Derives from the fixture above so that the test devices are set up for this suite too.
class BeepToneSilentTest : public BeepToneTest, public ::testing::WithParamInterface<SilentCase> {};

// A tone that cannot sound is no error for the caller: playTone simply returns, and only
// lastToneSounded tells.
TEST_P(BeepToneSilentTest, ReturnsWithoutSound) {
    BeepTone tone(GetParam().device);
    tone.playTone(GetParam().frequency, GetParam().duration);
    EXPECT_FALSE(tone.lastToneSounded());
}

// The last three cases use the null device, which does accept a valid tone, so the silence comes
// from the frequency or the duration alone.
INSTANTIATE_TEST_SUITE_P(Cases, BeepToneSilentTest,
                         ::testing::Values(SilentCase{"MissingDevice", "no such device", 400, 50},
                                           SilentCase{"ZeroFrequency", testing::kNullPlaybackDevice, 0, 50},
                                           SilentCase{"ZeroDuration", testing::kNullPlaybackDevice, 400, 0},
                                           SilentCase{"NegativeDuration", testing::kNullPlaybackDevice, 400, -5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BeepToneTest, TonesFromTwoThreadsAtOnceBothSound) {
    BeepTone first(testing::kNullPlaybackDevice);
    BeepTone second(testing::kNullPlaybackDevice);
    // Each thread has its own BeepTone, but both open the same device name; 200 ms makes the tones
    // likely to overlap. The results are read only after both joins.
    std::thread a([&first] { first.playTone(880, 200); });
    std::thread b([&second] { second.playTone(1000, 200); });
    a.join();
    b.join();
    EXPECT_TRUE(first.lastToneSounded());
    EXPECT_TRUE(second.lastToneSounded());
}

} // namespace
} // namespace sorvane::platform
