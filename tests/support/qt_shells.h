#pragma once
// Shells for tests whose main thread is Qt's event loop, as in the program.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <functional>

#include "support/fake_shell.h"

namespace hq::testing {

// Main-thread work is queued on the Qt event loop: the registrar is only touched there.
class QtLoopShell : public FakeShell {
 public:
  void run_on_main(std::function<void()> task) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

// Work another thread waits for runs on Qt's main thread, as the real shell hands it over.
class MainThreadShell : public FakeShell {
 public:
  void run_on_main_and_wait(std::function<void()> task) override {
    if (QThread::currentThread() == qApp->thread())
      task();
    else
      QMetaObject::invokeMethod(qApp, std::move(task), Qt::BlockingQueuedConnection);
  }
};

}  // namespace hq::testing
