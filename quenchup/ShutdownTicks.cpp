#include "ShutdownTicks.h"

#include <QCoreApplication>

#include "CompanionLog.h"
#include "QuenchupChannel.h"
#include "QuenchupSettings.h"

namespace quenchup {

ShutdownTicks::ShutdownTicks(std::string programFolder, bool closeWindows, CompanionLog& log, QObject* parent)
    : QObject(parent), programFolder_(std::move(programFolder)), closeWindows_(closeWindows), log_(log) {
    timer1_.setObjectName("Timer1");
    timer1_.setInterval(3000);
    QObject::connect(&timer1_, &QTimer::timeout, this, [this] { timer1Timer(); });
    timer1_.start();
}

void ShutdownTicks::timer1Timer() {
    if (!ticked_) {
        // The browser is a top-level window only until it is first opened.
        if (postToWindowClass(programFolder_, kBrowserWindowClass, kWmClose, 0).outcome == PostResult::Outcome::Sent)
            log_.note("asked the playback browser to close.");
        ticked_ = true;
        return;
    }
    timer1_.stop();
    const PostResult sent = postToWindowClass(programFolder_, kMainWindowClass, kWmUpsShutdown, closeWindows_ ? 0 : 1);
    switch (sent.outcome) {
    case PostResult::Outcome::Sent:
        log_.note(std::string("UPS shutdown message sent to Sorvane (") +
                  (closeWindows_ ? "Sorvane stops and switches the machine off" : "Sorvane stops and closes") + ").");
        result_ = 0;
        break;
    case PostResult::Outcome::NotRunning:
        log_.note("Sorvane is not running; no shutdown message was sent. (" + sent.why + ")");
        result_ = 1;
        break;
    case PostResult::Outcome::Refused:
        log_.note("Sorvane's channel " + sent.why + "; no shutdown message was sent. To let user " + sent.companion +
                  " stop Sorvane, name a group that both " + sent.owner + " and " + sent.companion +
                  " belong to as \"" + kUpsGroupKey + "\" in section [" + kShutdownModeSection + "] of " +
                  programFolder_ + "/" + kSettingsFileName + " and restart Sorvane.");
        result_ = 2;
        break;
    case PostResult::Outcome::Failed:
        log_.note("Sorvane could not be reached; no shutdown message was sent. (" + sent.why + ")");
        result_ = 1;
        break;
    }
    QCoreApplication::exit(result_);
}

} // namespace quenchup
