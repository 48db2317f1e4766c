#pragma once
#include "platform/messages/MessageTarget.h"

#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>

namespace sorvane::platform {

// The system's numbered window messages as Qt events. The program's own numbers (0x61F, 0x7E3,
// 0x2FAD..0x3016) lie in Qt's user range and are the event type themselves, so they never clash with
// Qt's own events. The system message the design uses below that range, the close request
// kWindowMessageClose (16), is Qt's own QEvent::Destroy as a number, so it travels under one event
// type of its own and keeps its number in the event. Other numbers are refused.
class WindowMessageEvent final : public QEvent {
public:
    static constexpr std::uint32_t kFirstMessage = QEvent::User;    // 1000
    static constexpr std::uint32_t kLastMessage = QEvent::MaxUser;  // 65535

    static bool isMessageNumber(std::uint32_t message)
    {
        return (message >= kFirstMessage && message <= kLastMessage) || message == kWindowMessageClose;
    }
    // The event type that carries the message.
    static QEvent::Type eventTypeFor(std::uint32_t message);

    WindowMessageEvent(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam)
        : QEvent(eventTypeFor(message)), message_(message), wParam_(wParam), lParam_(lParam)
    {
    }

    std::uint32_t message() const { return message_; }
    std::intptr_t wParam() const { return wParam_; }
    std::intptr_t lParam() const { return lParam_; }

    // What a synchronous send returns to its sender; the receiver sets it while handling the event.
    std::intptr_t result() const { return result_; }
    void setResult(std::intptr_t result) { result_ = result; }

    // The message in an event a receiver got, or nullptr when it is another kind of event.
    static WindowMessageEvent* from(QEvent* event)
    {
        if (!event || event->type() < QEvent::User || event->type() > QEvent::MaxUser)
            return nullptr;
        return dynamic_cast<WindowMessageEvent*>(event);
    }

private:
    std::uint32_t message_;
    std::intptr_t wParam_;
    std::intptr_t lParam_;
    std::intptr_t result_ = 0;
};

// Handles the message synchronously: on the receiver's own thread it is delivered at once; from
// another thread it is a blocking queued call that returns when the receiver's thread has handled it.
// Returns the result the receiver set (0 when the receiver is null, gone or the number is refused).
// The receiver must be alive when the call starts (QtMessageTarget::sendMessage checks that itself);
// if it is destroyed before its thread runs the call, the sender is released with 0.
std::intptr_t sendMessageBlocking(QObject* receiver, std::uint32_t message, std::intptr_t wParam,
                                  std::intptr_t lParam);

// An IMessageTarget that posts WindowMessageEvents to a QObject (a window) with
// QCoreApplication::postEvent. Post and send may be called from any thread. When the receiver is
// destroyed, later posts and sends are dropped; a post never races with the destruction.
class QtMessageTarget final : public ISyncMessageTarget {
public:
    explicit QtMessageTarget(QObject* receiver);
    ~QtMessageTarget() override;
    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t sendMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;

    // Whether the receiver still exists.
    bool hasReceiver() const;

private:
    // Shared with the receiver's destroyed() handler, which may outlive this object.
    struct Guard {
        std::mutex mutex;
        QObject* receiver = nullptr; // guarded by mutex; nulled on the receiver's thread as it is destroyed
    };
    std::shared_ptr<Guard> guard_;
    QMetaObject::Connection destroyedConnection_;
};

} // namespace sorvane::platform
