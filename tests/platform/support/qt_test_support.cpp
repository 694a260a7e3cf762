/*
 * Event-pumping helpers that let a Qt test wait for a condition or a span of time while the
 * calling thread's queued events and timers keep running.
 */
#include "tests/platform/support/qt_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace qt_testing {

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done is checked once more after the deadline, so a condition met during the last pump
        // still counts as success.
        if (timer.elapsed() > timeout_ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is queued; the 1 ms sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

void pump_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace qt_testing
