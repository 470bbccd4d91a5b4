#pragma once
// Waiting in tests whose objects live on Qt's event loop (D-Bus replies, X11 key events).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace hq {

// Serves Qt's event loop until `done` holds or `ms` pass; returns whether it held.
inline bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace hq
