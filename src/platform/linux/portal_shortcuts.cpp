#include "platform/linux/portal_shortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <atomic>

#include "platform/linux/x11_hotkey_registrar.h"

namespace hq {

// One shortcut as BindShortcuts takes it: (id, {description, preferred_trigger}).
struct PortalShortcut {
  QString id;
  QVariantMap options;
};
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
  out.beginStructure();
  out << shortcut.id << shortcut.options;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
  in.beginStructure();
  in >> shortcut.id >> shortcut.options;
  in.endStructure();
  return in;
}

}  // namespace hq

Q_DECLARE_METATYPE(hq::PortalShortcut)

namespace hq {
namespace {

constexpr int kCreateSessionTimeoutMs = 5000;
// The portal may show a dialog and wait for the user.
constexpr int kBindTimeoutMs = 60000;

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The last path element of a request handle: the portal builds the handle from our unique bus
// name and this token, so the Response signal can be subscribed before the call is made.
QString request_path(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString new_token(const char* what) {
  static std::atomic<int> counter{0};
  return QStringLiteral("hushquill_%1_%2").arg(QLatin1String(what)).arg(++counter);
}

// Waits for the Response signal of one portal request.
class ResponseWaiter : public QObject {
  Q_OBJECT

 public:
  ResponseWaiter(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
    bus_.connect(QString(), path_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(on_response(uint, QVariantMap)));
  }
  ~ResponseWaiter() override {
    bus_.disconnect(QString(), path_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(on_response(uint, QVariantMap)));
  }

  // The results, or an error text.
  Result<QVariantMap> wait(int timeout_ms) {
    if (!answered_) {
      QTimer::singleShot(timeout_ms, &loop_, &QEventLoop::quit);
      loop_.exec();
    }
    if (!answered_) return Error{"the desktop portal did not answer"};
    if (response_ == 1) return Error{"the request was cancelled"};
    if (response_ != 0) return Error{"the desktop portal refused the request"};
    return results_;
  }

 private Q_SLOTS:
  void on_response(uint response, const QVariantMap& results) {
    answered_ = true;
    response_ = response;
    results_ = results;
    loop_.quit();
  }

 private:
  QDBusConnection bus_;
  QString path_;
  QEventLoop loop_;
  bool answered_ = false;
  uint response_ = 2;
  QVariantMap results_;
};

// Receives the portal's Activated and Deactivated signals of our session.
class SignalReceiver : public QObject {
  Q_OBJECT

 public:
  std::function<void(const QString& session, const QString& id, KeyState state)> on_signal;

 public Q_SLOTS:
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                 const QVariantMap&) {
    if (on_signal) on_signal(session.path(), id, KeyState::Pressed);
  }
  void deactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                   const QVariantMap&) {
    if (on_signal) on_signal(session.path(), id, KeyState::Released);
  }
};

QDBusMessage portal_call(const QString& method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kPortalBusName),
                                        QString::fromLatin1(kPortalObjectPath),
                                        QString::fromLatin1(kPortalShortcutsInterface), method);
}

// The trigger descriptions the portal reports for our shortcut in a BindShortcuts answer.
QString bound_description(const QVariantMap& results) {
  const QDBusArgument list = results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
  if (list.currentType() != QDBusArgument::ArrayType) return {};
  list.beginArray();
  QString description;
  while (!list.atEnd()) {
    PortalShortcut shortcut;
    list >> shortcut;
    if (shortcut.id == QLatin1String(kPortalShortcutId))
      description = shortcut.options.value(QStringLiteral("trigger_description")).toString();
  }
  list.endArray();
  return description;
}

class PortalHotkeyRegistrar : public HotkeyRegistrar {
 public:
  PortalHotkeyRegistrar() : bus_(QDBusConnection::sessionBus()) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    receiver_.on_signal = [this](const QString& session, const QString& id, KeyState state) {
      if (session != session_ || id != QLatin1String(kPortalShortcutId) || !handler_) return;
      handler_(hotkey_, state);
    };
    for (const char* name : {"Activated", "Deactivated"}) {
      const QByteArray slot =
          name == std::string_view("Activated")
              ? SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap))
              : SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap));
      bus_.connect(QString::fromLatin1(kPortalBusName), QString::fromLatin1(kPortalObjectPath),
                   QString::fromLatin1(kPortalShortcutsInterface), QString::fromLatin1(name),
                   &receiver_, slot.constData());
    }
  }

  ~PortalHotkeyRegistrar() override { (void)unregister_all(); }

  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    if (!bus_.isConnected()) return Error{"Unable to register hotkey: no D-Bus session bus"};
    // A second shortcut would need a second session, which the desktop asks the user to bind
    // again: the portal holds the dictation shortcut only (Escape cancels from X11 and the pill).
    if (handler_ && !(hotkey == hotkey_))
      return Error{"Unable to register hotkey: the desktop portal holds one shortcut"};
    const std::string trigger = portal_trigger(hotkey);
    if (trigger.empty())
      return Error{"Unable to register hotkey: the desktop portal has no name for " +
                   to_string(hotkey)};

    // A portal session lives until it is closed; each registration gets a fresh one, as the
    // interface gives no way to replace a bound shortcut.
    const QString create_token = new_token("create");
    ResponseWaiter created(bus_, request_path(bus_, create_token));
    QDBusMessage create = portal_call(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), create_token},
                          {QStringLiteral("session_handle_token"), new_token("session")}};
    if (const QDBusMessage reply = bus_.call(create); reply.type() != QDBusMessage::ReplyMessage)
      return Error{"Unable to register hotkey: " + reply.errorMessage().toStdString()};
    const Result<QVariantMap> session = created.wait(kCreateSessionTimeoutMs);
    if (!session) return Error{"Unable to register hotkey: " + session.error()};
    session_ = session.value().value(QStringLiteral("session_handle")).toString();
    if (session_.isEmpty())
      return Error{"Unable to register hotkey: the desktop portal opened no session"};

    const QString bind_token = new_token("bind");
    ResponseWaiter bound(bus_, request_path(bus_, bind_token));
    QDBusMessage bind = portal_call(QStringLiteral("BindShortcuts"));
    const QList<PortalShortcut> shortcuts = {
        {QString::fromLatin1(kPortalShortcutId),
         {{QStringLiteral("description"), QStringLiteral("Start or stop dictation")},
          {QStringLiteral("preferred_trigger"), QString::fromStdString(trigger)}}}};
    bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), bind_token}};
    if (const QDBusMessage reply = bus_.call(bind); reply.type() != QDBusMessage::ReplyMessage) {
      (void)unregister_all();
      return Error{"Unable to register hotkey: " + reply.errorMessage().toStdString()};
    }
    const Result<QVariantMap> result = bound.wait(kBindTimeoutMs);
    if (!result) {
      (void)unregister_all();
      return Error{"Unable to register hotkey: " + result.error()};
    }
    const QString description = bound_description(result.value());
    bound_trigger_ = description.isEmpty() ? trigger : description.toStdString();
    hotkey_ = hotkey;
    handler_ = std::move(handler);
    return {};
  }

  Status unregister_hotkey(const HotKey& hotkey) override {
    if (!handler_ || !(hotkey == hotkey_)) return {};
    return unregister_all();
  }

  Status unregister_all() override {
    handler_ = nullptr;
    bound_trigger_.clear();
    if (session_.isEmpty()) return {};
    const QDBusMessage close = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalBusName), session_, kSessionInterface, QStringLiteral("Close"));
    session_.clear();
    const QDBusMessage reply = bus_.call(close);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return Error{reply.errorMessage().toStdString()};
    return {};
  }

  std::string bound_trigger() const override { return bound_trigger_; }

 private:
  QDBusConnection bus_;
  SignalReceiver receiver_;
  QString session_;
  HotKey hotkey_;
  HotkeyHandler handler_;
  std::string bound_trigger_;
};

}  // namespace

bool portal_global_shortcuts_available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalBusName), QString::fromLatin1(kPortalObjectPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kPortalShortcutsInterface) << QStringLiteral("version");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

std::string portal_trigger(const HotKey& hotkey) {
  const uint32_t keysym = keysym_of(hotkey.key);
  char name[64];
  if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  std::string trigger;
  if (hotkey.modifiers & mods::kControl) trigger += "CTRL+";
  if (hotkey.modifiers & mods::kAlt) trigger += "ALT+";
  if (hotkey.modifiers & mods::kShift) trigger += "SHIFT+";
  if (hotkey.modifiers & mods::kSuper) trigger += "LOGO+";
  return trigger + name;
}

std::unique_ptr<HotkeyRegistrar> make_portal_hotkey_registrar() {
  return std::make_unique<PortalHotkeyRegistrar>();
}

}  // namespace hq

#include "portal_shortcuts.moc"
