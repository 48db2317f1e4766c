#include "platform/messages/WindowMessages.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <condition_variable>

namespace sorvane::platform {

namespace {

Q_LOGGING_CATEGORY(lcMessages, "sorvane.messages")

// The rendezvous of one blocking send between the sender and the receiver's thread.
struct SendState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;          // guarded by mutex
    std::intptr_t result = 0;   // guarded by mutex

    void finish(std::intptr_t value, bool delivered)
    {
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            if (delivered)
                result = value;
            done = true;
        }
        finished.notify_all();
    }
    std::intptr_t wait()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done; });
        return result;
    }
};

// Releases the sender when the queued call is destroyed without having run (its receiver was
// destroyed first), so the sender never waits for a call that cannot come.
struct SendCompletion {
    explicit SendCompletion(std::shared_ptr<SendState> s) : state(std::move(s)) {}
    SendCompletion(const SendCompletion&) = delete;
    SendCompletion& operator=(const SendCompletion&) = delete;
    ~SendCompletion() { state->finish(0, false); }
    const std::shared_ptr<SendState> state;
};

std::intptr_t deliverNow(QObject* receiver, std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam)
{
    WindowMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.result();
}

// Queues the message to the receiver's thread without waiting; the receiver must be alive now.
std::shared_ptr<SendState> queueSend(QObject* receiver, std::uint32_t message, std::intptr_t wParam,
                                     std::intptr_t lParam)
{
    auto state = std::make_shared<SendState>();
    auto completion = std::make_shared<SendCompletion>(state);
    QMetaObject::invokeMethod(
        receiver,
        [receiver, completion, message, wParam, lParam] {
            completion->state->finish(deliverNow(receiver, message, wParam, lParam), true);
        },
        Qt::QueuedConnection);
    return state;
}

} // namespace

QEvent::Type WindowMessageEvent::eventTypeFor(std::uint32_t message)
{
    static const auto lowMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());
    return message >= kFirstMessage && message <= kLastMessage ? static_cast<QEvent::Type>(message) : lowMessageType;
}

std::intptr_t sendMessageBlocking(QObject* receiver, std::uint32_t message, std::intptr_t wParam,
                                  std::intptr_t lParam)
{
    if (!receiver)
        return 0;
    if (!WindowMessageEvent::isMessageNumber(message)) {
        qCWarning(lcMessages) << "message number out of range, not sent:" << message;
        return 0;
    }
    if (receiver->thread() == QThread::currentThread())
        return deliverNow(receiver, message, wParam, lParam);
    return queueSend(receiver, message, wParam, lParam)->wait();
}

QtMessageTarget::QtMessageTarget(QObject* receiver) : guard_(std::make_shared<Guard>())
{
    if (!receiver)
        return;
    guard_->receiver = receiver;
    std::shared_ptr<Guard> guard = guard_;
    // Runs on the receiver's thread inside its destructor, before its posted events are discarded:
    // a post either lands before this (and is discarded with the rest) or sees the null receiver.
    destroyedConnection_ = QObject::connect(
        receiver, &QObject::destroyed, receiver,
        [guard] {
            std::lock_guard lock(guard->mutex);
            guard->receiver = nullptr;
        },
        Qt::DirectConnection);
}

QtMessageTarget::~QtMessageTarget()
{
    QObject::disconnect(destroyedConnection_);
}

void QtMessageTarget::postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam)
{
    if (!WindowMessageEvent::isMessageNumber(message)) {
        qCWarning(lcMessages) << "message number out of range, not posted:" << message;
        return;
    }
    std::lock_guard lock(guard_->mutex);
    if (guard_->receiver)
        QCoreApplication::postEvent(guard_->receiver, new WindowMessageEvent(message, wParam, lParam));
}

std::intptr_t QtMessageTarget::sendMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam)
{
    if (!WindowMessageEvent::isMessageNumber(message)) {
        qCWarning(lcMessages) << "message number out of range, not sent:" << message;
        return 0;
    }
    std::shared_ptr<SendState> pending;
    QObject* sameThreadReceiver = nullptr;
    {
        // Only the queuing happens under the lock; the wait does not, since the receiver's thread
        // takes the lock when the receiver is destroyed.
        std::lock_guard lock(guard_->mutex);
        if (!guard_->receiver)
            return 0;
        if (guard_->receiver->thread() == QThread::currentThread())
            sameThreadReceiver = guard_->receiver; // cannot be destroyed by another thread meanwhile
        else
            pending = queueSend(guard_->receiver, message, wParam, lParam);
    }
    if (sameThreadReceiver)
        return deliverNow(sameThreadReceiver, message, wParam, lParam);
    return pending->wait();
}

bool QtMessageTarget::hasReceiver() const
{
    std::lock_guard lock(guard_->mutex);
    return guard_->receiver != nullptr;
}

} // namespace sorvane::platform
