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
#include <memory>
#include <optional>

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

}  // namespace

// The documented form of a request handle, built from our unique bus name and the token we pass,
// so the Response signal can be subscribed before the call is made.
QString portal_request_path(const QString& unique_name, const QString& token) {
  QString sender = unique_name.startsWith(QLatin1Char(':')) ? unique_name.mid(1) : unique_name;
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

namespace {

QString new_token(const char* what) {
  static std::atomic<int> counter{0};
  return QStringLiteral("hushquill_%1_%2").arg(QLatin1String(what)).arg(++counter);
}

// Waits for the Response signal of one portal request.
class ResponseWaiter : public QObject {
  Q_OBJECT

 public:
  ResponseWaiter(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
    bus_.connect(QString::fromLatin1(kPortalBusName), path_, kRequestInterface,
                 QStringLiteral("Response"), this, SLOT(on_response(uint, QVariantMap)));
  }
  ~ResponseWaiter() override {
    bus_.disconnect(QString::fromLatin1(kPortalBusName), path_, kRequestInterface,
                    QStringLiteral("Response"), this, SLOT(on_response(uint, QVariantMap)));
  }

  // The results, or an error text.
  Result<QVariantMap> wait(int timeout_ms) {
    if (!answered_) {
      QTimer::singleShot(timeout_ms, &loop_, &QEventLoop::quit);
      loop_.exec();
    }
    if (!answered_) return Error{"the desktop portal did not answer"};
    if (response_ == 1) return Error{"the desktop's shortcut dialog was cancelled"};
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

// Calls a portal method that answers with a Response signal; `call` carries `token` as its
// handle_token.
Result<QVariantMap> portal_request(QDBusConnection& bus, const QDBusMessage& call,
                                   const QString& token, int timeout_ms) {
  const QString expected = portal_request_path(bus.baseService(), token);
  auto waiter = std::make_unique<ResponseWaiter>(bus, expected);
  const QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) return Error{reply.errorMessage().toStdString()};
  // Portals before 0.9 choose the handle themselves: follow the one they name.
  const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
  if (!handle.isEmpty() && handle != expected)
    waiter = std::make_unique<ResponseWaiter>(bus, handle);
  return waiter->wait(timeout_ms);
}

// The interface has always sent session_handle as a string, though it names an object.
QString session_handle(const QVariantMap& results) {
  const QVariant value = results.value(QStringLiteral("session_handle"));
  if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return value.value<QDBusObjectPath>().path();
  return value.toString();
}

// What a BindShortcuts answer says of our shortcut: nothing when the desktop left it unbound,
// else how to trigger it (empty when the desktop does not say).
std::optional<QString> bound_description(const QVariantMap& results) {
  const QDBusArgument list = results.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
  if (list.currentType() != QDBusArgument::ArrayType) return std::nullopt;
  list.beginArray();
  std::optional<QString> description;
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
  PortalHotkeyRegistrar() : bus_(QDBusConnection::sessionBus()), x11_(make_x11_hotkey_registrar()) {
    // The key signals' slots take an object path: Qt D-Bus finds their types by name, which
    // QDBusObjectPath only has once registered.
    qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    receiver_.on_signal = [this](const QString& session, const QString& id, KeyState state) {
      if (session != session_ || id != QLatin1String(kPortalShortcutId) || !handler_) return;
      handler_(hotkey_, state);
    };
  }

  ~PortalHotkeyRegistrar() override { (void)unregister_all(); }

  // The dictation shortcut. The desktop binds it for good and may ask the user: this is called
  // at start and when the user changes it, never per recording (grab_briefly is for those keys).
  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    if (handler_ && !(hotkey == hotkey_))
      return Error{"Unable to register hotkey: the desktop portal holds one shortcut"};
    (void)unregister_all();
    const Status bound = bind(hotkey);
    if (bound) {
      hotkey_ = hotkey;
      handler_ = std::move(handler);
      return {};
    }
    // Where the desktop does not bind it, XWayland's grab still holds it while an X11 window
    // has focus.
    if (!x11_ || !x11_->register_hotkey(hotkey, handler)) return bound;
    hotkey_ = hotkey;
    handler_ = std::move(handler);
    const std::string unbound = "the desktop did not bind the shortcut";
    const std::string reason = bound.error().substr(bound.error().find(": ") + 2);
    notice_ = "The desktop did not bind the shortcut" +
              (reason == unbound ? std::string() : " (" + reason + ")") +
              ": it works only while an X11 window has focus; bind \"hushquill toggle\" to a key "
              "in your desktop's settings.";
    return {};
  }

  // Keys held for a moment (Escape while recording) are never offered to the portal, which would
  // bind them for good and, on Plasma, open the shortcut settings each time.
  Status grab_briefly(const HotKey& hotkey, HotkeyHandler handler) override {
    if (!x11_) return Error{"Unable to register hotkey: no X11 display"};
    return x11_->register_hotkey(hotkey, std::move(handler));
  }

  Status unregister_hotkey(const HotKey& hotkey) override {
    if (handler_ && hotkey == hotkey_) return unregister_all();
    return x11_ ? x11_->unregister_hotkey(hotkey) : Status{};
  }

  Status unregister_all() override {
    handler_ = nullptr;
    bound_trigger_.clear();
    notice_.clear();
    if (x11_) (void)x11_->unregister_all();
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
  std::string notice() const override { return notice_; }

 private:
  // Opens a session holding `hotkey` and has the desktop bind it. The shortcut goes into
  // CreateSession's options too: Plasma 5.27 and 6.0 bind only those, and ignore BindShortcuts.
  // The session's token stays the same from run to run, since Plasma keeps the binding under
  // it (a new token each run would leave a stale entry in the user's shortcuts).
  Status bind(const HotKey& hotkey) {
    if (!bus_.isConnected()) return Error{"Unable to register hotkey: no D-Bus session bus"};
    if (!listen())
      return Error{
          "Unable to register hotkey: the desktop portal's key signals cannot be received"};
    const std::string trigger = portal_trigger(hotkey);
    if (trigger.empty())
      return Error{"Unable to register hotkey: the desktop portal has no name for " +
                   to_string(hotkey)};
    const QList<PortalShortcut> shortcuts = {
        {QString::fromLatin1(kPortalShortcutId),
         {{QStringLiteral("description"), QStringLiteral("Start or stop dictation")},
          {QStringLiteral("preferred_trigger"), QString::fromStdString(trigger)}}}};

    const QString create_token = new_token("create");
    QDBusMessage create = portal_call(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), create_token},
                          {QStringLiteral("session_handle_token"), QStringLiteral("hushquill")},
                          {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    const Result<QVariantMap> session =
        portal_request(bus_, create, create_token, kCreateSessionTimeoutMs);
    if (!session) return Error{"Unable to register hotkey: " + session.error()};
    session_ = session_handle(session.value());
    if (session_.isEmpty())
      return Error{"Unable to register hotkey: the desktop portal opened no session"};

    // Bound already (Plasma 5.27, 6.0): BindShortcuts would only open the shortcut settings.
    std::optional<QString> description = listed_description();
    if (!description) {
      const QString bind_token = new_token("bind");
      QDBusMessage bind = portal_call(QStringLiteral("BindShortcuts"));
      bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts)
           << QString() << QVariantMap{{QStringLiteral("handle_token"), bind_token}};
      const Result<QVariantMap> result = portal_request(bus_, bind, bind_token, kBindTimeoutMs);
      if (!result) {
        (void)unregister_all();
        return Error{"Unable to register hotkey: " + result.error()};
      }
      description = bound_description(result.value());
    }
    if (!description) {
      (void)unregister_all();
      return Error{"Unable to register hotkey: the desktop did not bind the shortcut"};
    }
    bound_trigger_ = description->isEmpty() ? trigger : description->toStdString();
    return {};
  }

  // What ListShortcuts says of our shortcut in the open session; nothing when it is not bound.
  std::optional<QString> listed_description() {
    const QString token = new_token("list");
    QDBusMessage list = portal_call(QStringLiteral("ListShortcuts"));
    list << QVariant::fromValue(QDBusObjectPath(session_))
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    const Result<QVariantMap> result = portal_request(bus_, list, token, kCreateSessionTimeoutMs);
    if (!result) return std::nullopt;
    std::optional<QString> description = bound_description(result.value());
    // A listed shortcut with no trigger is one the desktop knows but has not bound.
    if (description && description->isEmpty()) return std::nullopt;
    return description;
  }

 private:
  // Subscribes to Activated and Deactivated (once each; false while either is missing).
  bool listen() {
    const char* const names[] = {"Activated", "Deactivated"};
    const QByteArray receivers[] = {
        SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)),
        SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))};
    for (std::size_t i = 0; i < 2; ++i) {
      if (!subscribed_[i])
        subscribed_[i] = bus_.connect(
            QString::fromLatin1(kPortalBusName), QString::fromLatin1(kPortalObjectPath),
            QString::fromLatin1(kPortalShortcutsInterface), QString::fromLatin1(names[i]),
            &receiver_, receivers[i].constData());
    }
    return subscribed_[0] && subscribed_[1];
  }

  bool subscribed_[2] = {false, false};
  QDBusConnection bus_;
  // XWayland's grab: keys held for a moment, and the shortcut where the desktop did not bind it.
  std::unique_ptr<HotkeyRegistrar> x11_;
  SignalReceiver receiver_;
  QString session_;
  HotKey hotkey_;
  HotkeyHandler handler_;
  std::string bound_trigger_;
  std::string notice_;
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
