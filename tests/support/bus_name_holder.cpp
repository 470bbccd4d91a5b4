// hq_bus_name_holder NAME: a program that is not Hushquill owning a well-known name on the session
// bus (and exporting nothing), until standard input closes. Prints "ready" once the name is owned.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: hq_bus_name_holder NAME\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  const auto owned = bus.interface()->registerService(QString::fromLocal8Bit(argv[1]));
  if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
    std::fprintf(stderr, "hq_bus_name_holder: cannot own %s\n", argv[1]);
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [] {
    char byte;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) QCoreApplication::quit();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
