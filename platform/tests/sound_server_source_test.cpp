// Which sound-server source an ALSA PCM leads to, read from an ALSA configuration of the test's own
// (the machine's own definitions kept): PulseAudio's and PipeWire's ALSA plugins, the way their
// packages define them, and what a user's configuration puts in front of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/audio/SoundServerCapture.h"
#include "support/TempDir.h"

namespace sorvane::platform {
namespace {

// PipeWire's own definitions are written as its ALSA package writes them: arguments whose defaults
// refer to "defaults.pipewire", and a "default" without a node name of its own.
constexpr const char* kConfiguration = R"(</usr/share/alsa/alsa.conf>
defaults.pipewire.node "-1"
pcm.pipewire {
	@args [ NODE ]
	@args.NODE { type string default { @func refer name defaults.pipewire.node } }
	type pipewire
	playback_node $NODE
	capture_node $NODE
}
pcm.pw_default { type pipewire playback_node "-1" capture_node "-1" }
pcm.pw_bare { type pipewire }
pcm.pw_named { type pipewire capture_node "alsa_input.usb-mic" }
pcm.pw_numbered { type pipewire capture_node 42 }
pcm.server_default { type pulse }
pcm.server_monitor { type pulse device "sorvane_null.monitor" }
pcm.server_chosen {
	@args [ DEVICE ]
	@args.DEVICE { type string default "" }
	type pulse
	device $DEVICE
}
pcm.alias_of_monitor "server_monitor"
pcm.plugged { type plug slave.pcm "pw_default" }
pcm.plugged_inline { type plug slave { pcm { type pulse device "inline_source" } } }
pcm.split { type asym playback.pcm "card" capture.pcm "server_monitor" }
pcm.split_other_way { type asym playback.pcm "server_default" capture.pcm "card" }
pcm.plugged_card { type plug slave.pcm "card" }
pcm.card { type hw card 0 }
pcm.file_in { type file slave.pcm "server_default" file "/dev/null" }
pcm.loop_a { type plug slave.pcm "loop_b" }
pcm.loop_b { type plug slave.pcm "loop_a" }
)";

TEST(SoundServerSource, NamesTheSourceOfEveryPcmThatLeadsToTheSoundServer) {
    testing::TempDir dir;
    const std::string config = dir.file("asound.conf");
    testing::writeWholeFile(config, kConfiguration);
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    const struct {
        const char* pcm;
        std::optional<std::string> source;
    } cases[] = {
        {"pipewire", std::string()},               // PipeWire's own device: the default source
        {"pipewire:alsa_input.usb-mic", std::string("alsa_input.usb-mic")},
        {"pw_default", std::string()},             // PipeWire's "default"
        {"pw_bare", std::string()},
        {"pw_named", std::string("alsa_input.usb-mic")},
        {"pw_numbered", std::string("42")},        // a node number, as the server numbers its sources
        {"server_default", std::string()},
        {"server_monitor", std::string("sorvane_null.monitor")},
        {"server_chosen", std::string()},
        {"server_chosen:sorvane_null.monitor", std::string("sorvane_null.monitor")},
        {"pulse", std::string()},                  // libasound2-plugins' own device
        {"alias_of_monitor", std::string("sorvane_null.monitor")},
        {"plugged", std::string()},
        {"plugged_inline", std::string("inline_source")},
        {"split", std::string("sorvane_null.monitor")},
        {"split_other_way", std::nullopt},         // only its playback side goes to the server
        {"plugged_card", std::nullopt},
        {"card", std::nullopt},
        {"file_in", std::nullopt},                 // the file plugin does more than pass the audio on
        {"loop_a", std::nullopt},
        {"no_such_pcm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(soundServerSourceOfAlsaPcm(c.pcm), c.source) << c.pcm;
    }
    ::unsetenv("ALSA_CONFIG_PATH");
}

} // namespace
} // namespace sorvane::platform
