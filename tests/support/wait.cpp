/*
 * Pumps the calling thread's events in short rounds until a condition or a time limit is met.
 */
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace velmora::test {

bool run_until(const std::function<bool()>& condition, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // One last check catches a condition that came true just before the limit.
        if (timer.elapsed() >= timeout_ms)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() alone does not carry out deleteLater() requests made at this loop level.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void run_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}
