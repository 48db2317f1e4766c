#include "platform/messages/MainThreadDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <mutex>

namespace sorvane::platform {

namespace {

QEvent::Type callEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// One posted call. Deleting it without having run it (Qt deletes the events still queued for a
// receiver that is destroyed) runs its discard step.
class CallEvent final : public QEvent {
public:
    CallEvent(std::function<void()> call, std::function<void()> discard)
        : QEvent(callEventType()), call_(std::move(call)), discard_(std::move(discard))
    {
    }
    ~CallEvent() override
    {
        if (!ran_ && discard_)
            discard_();
    }
    void run()
    {
        ran_ = true;
        if (call_)
            call_();
    }

private:
    std::function<void()> call_;
    std::function<void()> discard_;
    bool ran_ = false;
};

class CallReceiver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == callEventType()) {
            static_cast<CallEvent*>(e)->run();
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

struct QtMainThreadLoop::Guard {
    std::mutex mutex;
    CallReceiver* receiver = nullptr;  // guarded by mutex; nulled by the destructor before it is deleted
};

QtMainThreadLoop::QtMainThreadLoop() : guard_(std::make_shared<Guard>())
{
    guard_->receiver = new CallReceiver;
}

QtMainThreadLoop::~QtMainThreadLoop()
{
    CallReceiver* receiver = nullptr;
    {
        std::lock_guard lock(guard_->mutex);
        receiver = guard_->receiver;
        guard_->receiver = nullptr;
    }
    // Deleting the receiver deletes its queued events, which discard their calls.
    delete receiver;
}

void QtMainThreadLoop::post(std::function<void()> call, std::function<void()> discard)
{
    auto* event = new CallEvent(std::move(call), std::move(discard));
    {
        std::lock_guard lock(guard_->mutex);
        if (guard_->receiver) {
            QCoreApplication::postEvent(guard_->receiver, event);
            return;
        }
    }
    delete event;  // no loop any more: discarded
}

void QtMainThreadLoop::postDelayed(std::chrono::milliseconds delay, std::function<void()> call)
{
    CallReceiver* receiver = nullptr;
    {
        std::lock_guard lock(guard_->mutex);
        receiver = guard_->receiver;
    }
    if (receiver)
        QTimer::singleShot(delay, receiver, std::move(call));
}

void QtMainThreadLoop::processMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace sorvane::platform
