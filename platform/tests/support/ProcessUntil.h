#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

namespace sorvane::platform::testing {

// Runs the calling thread's event loop until the condition holds; false after a generous limit
// that only ends a hung test (never a timing check).
template <class Condition>
bool processUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace sorvane::platform::testing
