// hq_portal_standin: the desktop portal's GlobalShortcuts interface on the session bus, as its
// published interface description has it, for tests on a private dbus-daemon:
// org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with CreateSession,
// BindShortcuts and ListShortcuts, each answered by a Response signal on a Request object whose
// path is built from the caller's unique name and its handle_token; sessions with Close;
// Activated and Deactivated sent to the session's owner.
//
// Lines on standard input steer it (each is acknowledged with "ok <line>" on standard output):
//   answer accept|cancel|fail|none   how the next BindShortcuts ends (none: bound nothing)
//   bind-as TEXT                     the trigger_description reported for bound shortcuts
//   binds-at create                  bind the shortcuts given in CreateSession's options and
//                                    ignore BindShortcuts' (Plasma 5.27 and 6.0)
//   handles legacy                   request handles of its own choosing (portals before 0.9),
//                                    the Response sent a little after the method's reply
//   activate ID | deactivate ID      the signal for shortcut ID of the newest session
//   activate-session PATH ID         Activated for another session path (not the caller's)
// What the callers ask for is printed as lines ("create <session> <id> <preferred_trigger>",
// "bind <session> <id> <preferred_trigger>", "closed <session>", ...), and "ready" once the name
// is owned.

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

struct Shortcut {
  QString id;
  QVariantMap options;
};
QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& shortcut) {
  out.beginStructure();
  out << shortcut.id << shortcut.options;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& shortcut) {
  in.beginStructure();
  in >> shortcut.id >> shortcut.options;
  in.endStructure();
  return in;
}
Q_DECLARE_METATYPE(Shortcut)

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// The documented rule: the unique name without its ':' and with every '.' as '_'.
QString sender_element(const QString& unique_name) {
  QString element = unique_name.mid(1);
  element.replace(QLatin1Char('.'), QLatin1Char('_'));
  return element;
}

struct Session {
  QString owner;
  bool bound_once = false;
  QList<Shortcut> shortcuts;
};

class SessionObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

 public:
  explicit SessionObject(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

 public Q_SLOTS:
  void Close() { on_close_(); }

 private:
  std::function<void()> on_close_;
};

class Portal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
  Q_PROPERTY(uint version READ version)

 public:
  explicit Portal(QDBusConnection bus) : bus_(std::move(bus)) {}
  uint version() const { return 1; }

  void command(const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("answer")) answer_ = rest;
    if (verb == QLatin1String("bind-as")) bind_as_ = rest;
    if (verb == QLatin1String("handles")) legacy_handles_ = rest == QLatin1String("legacy");
    if (verb == QLatin1String("binds-at")) binds_at_create_ = rest == QLatin1String("create");
    if (verb == QLatin1String("activate")) emit_key(QStringLiteral("Activated"), newest_, rest);
    if (verb == QLatin1String("deactivate")) emit_key(QStringLiteral("Deactivated"), newest_, rest);
    if (verb == QLatin1String("activate-session"))
      emit_key(QStringLiteral("Activated"), rest.section(QLatin1Char(' '), 0, 0),
               rest.section(QLatin1Char(' '), 1));
    say(QStringLiteral("ok ") + line);
  }

 public Q_SLOTS:
  QDBusObjectPath CreateSession(const QVariantMap& options) {
    const QString owner = message().service();
    const QString session_token =
        options.value(QStringLiteral("session_handle_token"), QStringLiteral("s%1").arg(++made_))
            .toString();
    const QString session_path =
        QStringLiteral("%1/session/%2/%3").arg(kPortalPath, sender_element(owner), session_token);
    if (sessions_.contains(session_path)) {
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("session exists: ") + session_path);
      return {};
    }
    sessions_.insert(session_path, Session{owner});
    newest_ = session_path;
    auto object = std::make_unique<SessionObject>([this, session_path] {
      say(QStringLiteral("closed ") + session_path);
      sessions_.remove(session_path);
      bus_.unregisterObject(session_path);
      if (newest_ == session_path) newest_.clear();
    });
    bus_.registerObject(session_path, object.get(), QDBusConnection::ExportAllSlots);
    session_objects_.push_back(std::move(object));
    const QString handle = request_handle(options);
    say(QStringLiteral("session %1 request %2").arg(session_path, handle));
    const QList<Shortcut> given =
        qdbus_cast<QList<Shortcut>>(options.value(QStringLiteral("shortcuts")));
    for (const Shortcut& shortcut : given)
      say(QStringLiteral("create %1 %2 %3")
              .arg(session_path, shortcut.id,
                   shortcut.options.value(QStringLiteral("preferred_trigger")).toString()));
    if (binds_at_create_) sessions_[session_path].shortcuts = bound_as(given);
    // session_handle is a string in these results, as the interface has always sent it.
    respond(handle, 0, {{QStringLiteral("session_handle"), session_path}});
    return QDBusObjectPath(handle);
  }

  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session_handle,
                                const QList<Shortcut>& shortcuts, const QString& parent_window,
                                const QVariantMap& options) {
    Q_UNUSED(parent_window);
    Session* session = own_session(session_handle.path());
    if (!session) return {};
    if (session->bound_once) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("shortcuts are bound once"));
      return {};
    }
    session->bound_once = true;
    for (const Shortcut& shortcut : shortcuts)
      say(QStringLiteral("bind %1 %2 %3")
              .arg(session_handle.path(), shortcut.id,
                   shortcut.options.value(QStringLiteral("preferred_trigger")).toString()));
    QList<Shortcut> bound = binds_at_create_ ? QList<Shortcut>{} : bound_as(shortcuts);
    const QString handle = request_handle(options);
    if (answer_ == QLatin1String("cancel")) {
      respond(handle, 1, {});
    } else if (answer_ == QLatin1String("fail")) {
      respond(handle, 2, {});
    } else {
      if (answer_ == QLatin1String("none")) bound.clear();
      session->shortcuts = bound;
      respond(handle, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    }
    return QDBusObjectPath(handle);
  }

  QDBusObjectPath ListShortcuts(const QDBusObjectPath& session_handle, const QVariantMap& options) {
    Session* session = own_session(session_handle.path());
    if (!session) return {};
    const QString handle = request_handle(options);
    respond(handle, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(session->shortcuts)}});
    return QDBusObjectPath(handle);
  }

 private:
  QList<Shortcut> bound_as(const QList<Shortcut>& shortcuts) const {
    QList<Shortcut> bound;
    for (const Shortcut& shortcut : shortcuts) {
      const QString trigger =
          bind_as_.isEmpty()
              ? shortcut.options.value(QStringLiteral("preferred_trigger")).toString()
              : bind_as_;
      bound.push_back(
          {shortcut.id,
           {{QStringLiteral("description"), shortcut.options.value(QStringLiteral("description"))},
            {QStringLiteral("trigger_description"), trigger}}});
    }
    return bound;
  }

  Session* own_session(const QString& path) {
    auto found = sessions_.find(path);
    if (found == sessions_.end() || found->owner != message().service()) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no such session: ") + path);
      return nullptr;
    }
    return &*found;
  }

  QString request_handle(const QVariantMap& options) {
    if (legacy_handles_)
      return QStringLiteral("%1/request/legacy/r%2").arg(kPortalPath).arg(++made_);
    const QString token =
        options.value(QStringLiteral("handle_token"), QStringLiteral("t%1").arg(++made_))
            .toString();
    return QStringLiteral("%1/request/%2/%3")
        .arg(kPortalPath, sender_element(message().service()), token);
  }

  // Sent to everyone, like the portal's Request objects do: only a caller that subscribed the
  // right path hears it. Sent before the method's reply, so a caller that waits for the reply
  // to learn the path misses it. A legacy handle cannot have been subscribed before the reply,
  // so that Response comes a little after it.
  void respond(const QString& handle, uint response, const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(
        handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    if (legacy_handles_)
      QTimer::singleShot(300, this, [this, signal] { bus_.send(signal); });
    else
      bus_.send(signal);
  }

  void emit_key(const QString& name, const QString& session_path, const QString& id) {
    const auto found = sessions_.find(session_path);
    const QString owner = found != sessions_.end() ? found->owner : QString();
    QDBusMessage signal =
        owner.isEmpty()
            ? QDBusMessage::createSignal(kPortalPath, kShortcutsInterface, name)
            : QDBusMessage::createTargetedSignal(owner, kPortalPath, kShortcutsInterface, name);
    signal << QVariant::fromValue(QDBusObjectPath(session_path)) << id
           << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap{};
    bus_.send(signal);
  }

  QDBusConnection bus_;
  QMap<QString, Session> sessions_;
  std::vector<std::unique_ptr<SessionObject>> session_objects_;
  QString newest_;
  QString answer_ = QStringLiteral("accept");
  QString bind_as_;
  bool legacy_handles_ = false;
  bool binds_at_create_ = false;
  int made_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "hq_portal_standin: no session bus\n");
    return 1;
  }
  Portal portal(bus);
  if (!bus.registerObject(kPortalPath, &portal,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "hq_portal_standin: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      QCoreApplication::quit();  // the test has gone
      return;
    }
    pending.append(chunk, got);
    for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
      portal.command(QString::fromUtf8(pending.left(end)));
  });
  say(QStringLiteral("ready"));
  return app.exec();
}

#include "portal_standin.moc"
