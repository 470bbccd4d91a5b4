#include "platform/linux/dbus_remote_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <fstream>

#include "base/utf8.h"

namespace hq {
namespace {

// How long a sender waits. The bus answers a ping to the name in the owner's D-Bus thread, so
// only a stopped or hung owner misses it; the verb itself then has longer, for a main thread that
// is busy (loading a large model at start).
constexpr int kPingLimitMs = 2000;
constexpr int kVerbLimitMs = 10000;

bool is_error(const QDBusMessage& reply, const char* name) {
  return reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String(name);
}

bool no_owner(const QDBusMessage& reply) {
  return is_error(reply, "org.freedesktop.DBus.Error.ServiceUnknown") ||
         is_error(reply, "org.freedesktop.DBus.Error.NameHasNoOwner");
}

bool timed_out(const QDBusMessage& reply) {
  return is_error(reply, "org.freedesktop.DBus.Error.NoReply") ||
         is_error(reply, "org.freedesktop.DBus.Error.Timeout");
}

// A program the bus name leads to does not offer our object.
bool not_ours(const QDBusMessage& reply) {
  return is_error(reply, "org.freedesktop.DBus.Error.UnknownObject") ||
         is_error(reply, "org.freedesktop.DBus.Error.UnknownMethod") ||
         is_error(reply, "org.freedesktop.DBus.Error.UnknownInterface");
}

// The command line of a process, as /proc shows it to us (nothing when it does not).
std::string command_of(uint pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  for (char& c : text)
    if (c == '\0') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  constexpr std::size_t kShown = 120;
  if (text.size() > kShown) {
    std::size_t cut = kShown;
    while (cut > 0 && is_utf8_continuation_byte(text[cut])) --cut;
    text = text.substr(0, cut) + "…";
  }
  return utf8_lossy(text);
}

// "PID 1234 (/usr/bin/hushquill)": the process that owns `name`, as far as the bus tells.
std::string holder_of(const QDBusConnection& bus, const QString& name) {
  const QDBusReply<uint> pid = bus.interface()->servicePid(name);
  if (!pid.isValid()) return "a process the bus does not name";
  std::string text = "PID " + std::to_string(pid.value());
  if (const std::string command = command_of(pid.value()); !command.empty())
    text += " (" + command + ")";
  return text;
}

// Whether the sender of a call still waits for its answer. One that asked for none (dbus-send
// without --print-reply) is not waiting but still wants the verb run; one that has left the bus
// gave up on it (and told its caller it failed). If the bus cannot say, the verb runs.
bool sender_still_waits(const QDBusConnection& bus, const QDBusMessage& call) {
  if (!call.isReplyRequired() || call.service().isEmpty()) return true;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  ask << call.service();
  const QDBusReply<bool> present = bus.call(ask, QDBus::Block, kPingLimitMs);
  return !present.isValid() || present.value();
}

// The exported object: its public slots are the bus methods, and nothing else is exported.
class RemoteObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.hushquill.Hushquill")

 public:
  RemoteObject(RemoteChannel::Handler handler, RemoteChannel::Dropped dropped)
      : handler_(std::move(handler)), dropped_(std::move(dropped)) {}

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
    // Queued while this program was stopped or busy, and given up on meanwhile: the sender
    // reported a failure, so running it now would surprise whoever sent it. Nobody reads an answer.
    if (!sender_still_waits(connection(), message())) {
      if (dropped_) dropped_(verb);
      return;
    }
    handler_(verb, [call = message(), bus = connection()](const Status& result) mutable {
      bus.send(result ? call.createReply()
                      : call.createErrorReply(QString::fromLatin1(kRemoteFailedError),
                                              QString::fromStdString(result.error())));
    });
  }

  RemoteChannel::Handler handler_;
  RemoteChannel::Dropped dropped_;
};

QString method_name(RemoteVerb verb) {
  QString name = QString::fromUtf8(remote_verb_name(verb).data(),
                                   static_cast<qsizetype>(remote_verb_name(verb).size()));
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

// A connection of its own for each verb sent, closed before the outcome is reported: the running
// program sees the sender gone and drops a verb that reaches it after the sender gave up.
class SenderConnection {
 public:
  SenderConnection()
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                           QString::fromLatin1(kName))) {}
  ~SenderConnection() {
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kName));
  }
  QDBusConnection& bus() { return bus_; }

 private:
  static constexpr const char* kName = "hushquill-remote-sender";
  QDBusConnection bus_;
};

class DBusRemoteChannel : public RemoteChannel {
 public:
  Outcome send(RemoteVerb verb) override {
    SenderConnection connection;
    QDBusConnection& bus = connection.bus();
    if (!bus.isConnected())
      return {Outcome::Kind::NotRunning,
              "no D-Bus session bus: " + bus.lastError().message().toStdString()};
    const QString name = QString::fromLatin1(kRemoteBusName);
    const QString verb_name = method_name(verb);

    QDBusMessage ping = QDBusMessage::createMethodCall(name, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    ping.setAutoStartService(false);
    const QDBusMessage pong = bus.call(ping, QDBus::Block, kPingLimitMs);
    if (no_owner(pong)) return {Outcome::Kind::NotRunning, {}};
    if (timed_out(pong))
      return {Outcome::Kind::NotAnswering,
              "Hushquill does not answer: " + holder_of(bus, name) + " holds " + kRemoteBusName +
                  " but gave no reply within 2 s (stopped or hung), so " +
                  verb_name.toLower().toStdString() + " was not sent."};

    QDBusMessage call =
        QDBusMessage::createMethodCall(name, QString::fromLatin1(kRemoteObjectPath),
                                       QString::fromLatin1(kRemoteInterface), verb_name);
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kVerbLimitMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {Outcome::Kind::Done, {}};
    if (no_owner(reply)) return {Outcome::Kind::NotRunning, {}};
    if (is_error(reply, kRemoteFailedError))
      return {Outcome::Kind::Failed, reply.errorMessage().toStdString()};
    if (timed_out(reply))
      return {Outcome::Kind::NotAnswering,
              "Hushquill (" + holder_of(bus, name) + ") did not take " +
                  verb_name.toLower().toStdString() +
                  " within 10 s (it is busy or stopped), so it will not run it."};
    if (not_ours(reply))
      return {Outcome::Kind::NotHushquill, "the bus name " + std::string(kRemoteBusName) +
                                               " is held by another program, " +
                                               holder_of(bus, name)};
    return {Outcome::Kind::Failed,
            "Hushquill did not answer: " + reply.errorMessage().toStdString()};
  }

  Claim claim(Handler handler, Dropped dropped, std::string& reason) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      reason = "no D-Bus session bus: " + bus.lastError().message().toStdString();
      return Claim::Unavailable;
    }
    // The object first, so that a call arriving right after the name is taken finds it.
    object_ = std::make_unique<RemoteObject>(std::move(handler), std::move(dropped));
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
