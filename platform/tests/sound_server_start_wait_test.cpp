// The start-up wait for a sound server that is not up yet, with fake hooks: how often the PCM is
// tried, how long is waited between the tries, and what the log says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/SoundServerStartWait.h"

namespace sorvane::platform {
namespace {

TEST(SoundServerStartWait, WaitsForAServerDeviceThatDoesNotOpenYetAndForNoOther) {
    constexpr int kNever = 1000;
    struct Case {
        const char* label;
        std::string pcm;
        bool leads;      // the PCM leads to the sound server
        int opensAt;     // the attempt at which it opens
        bool result;
        int sleeps;      // waits of kInterval
        std::vector<std::string> logged;
        int endAskedAt = kNever; // the sleep after which Sorvane is asked to end (a signal, the companion)
    } const cases[] = {
        {"a device of ALSA's own", "hw:1,0", false, kNever, true, 0, {}},
        {"no device named", "", true, kNever, true, 0, {}},
        {"the server is up", "default", true, 1, true, 0, {}},
        {"the server comes up", "default", true, 4, true, 3,
         {"the recording device \"default\" leads to the sound server, which does not answer yet; the recording "
          "devices are listed once it does, or after 30 s",
          "the sound server answers; the recording devices are listed"}},
        {"the server never comes", "pulse", true, kNever, false, SoundServerStartWait::kAttempts - 1,
         {"the recording device \"pulse\" leads to the sound server, which does not answer yet; the recording "
          "devices are listed once it does, or after 30 s",
          "the sound server did not answer; the recording devices are listed without its devices"}},
        {"asked to end while waiting", "default", true, kNever, false, 2,
         {"the recording device \"default\" leads to the sound server, which does not answer yet; the recording "
          "devices are listed once it does, or after 30 s",
          "Sorvane is to end: the start-up waits no longer for the sound server"},
         2},
        {"asked to end, the server up", "default", true, 1, true, 0, {}, 1},
    };
    for (const Case& c : cases) {
        int attempts = 0;
        int sleeps = 0;
        std::vector<std::string> lines;
        SoundServerStartWait::Hooks hooks;
        hooks.leadsToServer = [&](const std::string& pcm) {
            EXPECT_EQ(pcm, c.pcm);
            return c.leads;
        };
        hooks.opens = [&](const std::string& pcm) {
            EXPECT_EQ(pcm, c.pcm);
            return ++attempts >= c.opensAt;
        };
        hooks.sleep = [&](std::chrono::milliseconds wait) {
            EXPECT_EQ(wait, SoundServerStartWait::kInterval);
            ++sleeps;
        };
        hooks.log = [&](const std::string& line) { lines.push_back(line); };
        hooks.endAsked = [&] { return sleeps >= c.endAskedAt; };
        EXPECT_EQ(SoundServerStartWait(hooks).waitFor(c.pcm), c.result) << c.label;
        EXPECT_EQ(sleeps, c.sleeps) << c.label;
        EXPECT_LE(attempts, SoundServerStartWait::kAttempts) << c.label;
        EXPECT_EQ(lines, c.logged) << c.label;
    }
}

} // namespace
} // namespace sorvane::platform
