#include "platform/linux/dbus_remote_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

namespace hq {
namespace {

// The exported object: its public slots are the bus methods, and nothing else is exported.
class RemoteObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.hushquill.Hushquill")

 public:
  explicit RemoteObject(RemoteChannel::Handler handler) : handler_(std::move(handler)) {}

 public Q_SLOTS:
  void Toggle() { run(RemoteVerb::Toggle); }
  void Start() { run(RemoteVerb::Start); }
  void Stop() { run(RemoteVerb::Stop); }
  void Cancel() { run(RemoteVerb::Cancel); }
  void Show() { run(RemoteVerb::Show); }
  void Quit() { run(RemoteVerb::Quit); }

 private:
  // The answer may come after this slot has returned (a start waits for the microphone).
  void run(RemoteVerb verb) {
    setDelayedReply(true);
    handler_(verb, [call = message(), bus = connection()](const Status& result) mutable {
      bus.send(result ? call.createReply()
                      : call.createErrorReply(QString::fromLatin1(kRemoteFailedError),
                                              QString::fromStdString(result.error())));
    });
  }

  RemoteChannel::Handler handler_;
};

QString method_name(RemoteVerb verb) {
  QString name = QString::fromUtf8(remote_verb_name(verb).data(),
                                   static_cast<qsizetype>(remote_verb_name(verb).size()));
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

class DBusRemoteChannel : public RemoteChannel {
 public:
  Outcome send(RemoteVerb verb) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
      return {Outcome::Kind::NotRunning,
              std::string(kNotRunningMessage) +
                  " (no D-Bus session bus: " + bus.lastError().message().toStdString() + ")"};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kRemoteBusName), QString::fromLatin1(kRemoteObjectPath),
        QString::fromLatin1(kRemoteInterface), method_name(verb));
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block);
    if (reply.type() == QDBusMessage::ReplyMessage) return {Outcome::Kind::Done, {}};
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
      return {Outcome::Kind::NotRunning, std::string(kNotRunningMessage)};
    if (error == QLatin1String(kRemoteFailedError))
      return {Outcome::Kind::Failed, reply.errorMessage().toStdString()};
    return {Outcome::Kind::Failed,
            "Hushquill did not answer: " + reply.errorMessage().toStdString()};
  }

  Claim claim(Handler handler, std::string& reason) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      reason = "no D-Bus session bus: " + bus.lastError().message().toStdString();
      return Claim::Unavailable;
    }
    // The object first, so that a call arriving right after the name is taken finds it.
    object_ = std::make_unique<RemoteObject>(std::move(handler));
    if (!bus.registerObject(QString::fromLatin1(kRemoteObjectPath), object_.get(),
                            QDBusConnection::ExportAllSlots)) {
      reason = "cannot export the remote-control object";
      object_.reset();
      return Claim::Unavailable;
    }
    const auto registered = bus.interface()->registerService(
        QString::fromLatin1(kRemoteBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (registered.isValid() && registered.value() == QDBusConnectionInterface::ServiceRegistered)
      return Claim::Claimed;
    bus.unregisterObject(QString::fromLatin1(kRemoteObjectPath));
    object_.reset();
    if (registered.isValid() &&
        registered.value() == QDBusConnectionInterface::ServiceNotRegistered)
      return Claim::AlreadyRunning;
    reason = "cannot own the bus name " + std::string(kRemoteBusName) + ": " +
             registered.error().message().toStdString();
    return Claim::Unavailable;
  }

 private:
  std::unique_ptr<RemoteObject> object_;
};

}  // namespace

std::unique_ptr<RemoteChannel> make_dbus_remote_channel() {
  return std::make_unique<DBusRemoteChannel>();
}

}  // namespace hq

#include "dbus_remote_control.moc"
