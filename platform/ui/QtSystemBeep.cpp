#include "platform/ui/QtSystemBeep.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace sorvane::platform {

QtSystemBeep::QtSystemBeep(std::function<void()> sound) : sound_(std::move(sound)) {
    if (!sound_) {
        sound_ = [] { QApplication::beep(); };
    }
}

void QtSystemBeep::beep() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        sound_();
        return;
    }
    // The functor is copied, so the call stays valid even if this object is gone when it runs.
    QMetaObject::invokeMethod(app, [sound = sound_] { sound(); }, Qt::QueuedConnection);
}

} // namespace sorvane::platform
