/*
 * Carries out the shutdown in two steps driven by one repeating timer: the first timeout calls
 * askBrowserToClose, the second postShutdownMessage, whose outcome sets the exit code. The flags
 * ticked_ and posted_ record which steps have begun, so finishWithoutEventLoop can take over
 * midway without repeating one.
 */
#include "ShutdownTicks.h"

#include <QCoreApplication>

#include <thread>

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
    // A steady clock keeps the deadlines right when the system time is changed.
    started_ = std::chrono::steady_clock::now();
}

void ShutdownTicks::timer1Timer() {
    if (!ticked_) {
        askBrowserToClose();
        return;
    }
    // The timer repeats, so it is stopped before posting; a third timeout would post the message
    // again.
    timer1_.stop();
    postShutdownMessage();
    QCoreApplication::exit(result_);
}

// Deadlines are absolute, counted from started_: entered at 4 s, after the first tick, it sleeps 2
// s and posts at 6 s. A deadline already past causes no wait, and once posted_ is set only the
// result is returned.
int ShutdownTicks::finishWithoutEventLoop() {
    const auto tick = std::chrono::milliseconds(timer1_.interval());
    if (!ticked_) {
        std::this_thread::sleep_until(started_ + tick);
        askBrowserToClose();
    }
    if (!posted_) {
        std::this_thread::sleep_until(started_ + 2 * tick);
        postShutdownMessage();
    }
    return result_;
}

// Any outcome but Sent is passed over without a note and leaves result_ alone, since the second
// step runs regardless.
void ShutdownTicks::askBrowserToClose() {
    ticked_ = true;
    // The browser is a top-level window only until it is first opened.
    if (postToWindowClass(programFolder_, kBrowserWindowClass, kWmClose, 0).outcome == PostResult::Outcome::Sent)
        log_.note("asked the playback browser to close.");
}

void ShutdownTicks::postShutdownMessage() {
    posted_ = true;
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
}

} // namespace quenchup
