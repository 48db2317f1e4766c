#pragma once
#include <string>

namespace quenchup {

// UPS monitoring software starts the companion without a display (as a daemon, as its own user, with
// no runtime folder), and a Qt GUI application aborts when its platform finds none. So the choice is
// made before any application object exists, by reaching for a display the way Qt's plugins would.
//
// The Qt platform to show the notice on, or empty when no display can be reached and the companion is
// to run without a screen. An X display counts when a connection to it is accepted (authority
// included) within a few seconds, a Wayland display when its socket takes a connection. A platform
// that needs no display ("offscreen", "minimal"), named in QT_QPA_PLATFORM, is kept as it is.
// Otherwise the platform found (or the one QT_QPA_PLATFORM names) is followed by "offscreen", so a
// display that goes away in between leaves an unseen notice rather than an abort.
std::string windowPlatform();

} // namespace quenchup
