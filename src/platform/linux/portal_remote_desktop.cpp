/*
 * Opens a keyboard session with the desktop portal and sends key presses and releases through it.
 * start() runs CreateSession, SelectDevices and Start in that order, each through request(), which
 * makes the call and then sleeps until Receiver has the matching Response signal. Receiver lives
 * on a thread of its own, so signals arrive while the calling thread is blocked. Only when all
 * three steps have succeeded is session_ set, and the send methods return false without it.
 */
#include "platform/linux/portal_remote_desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/linux/portal_shortcuts.h"

namespace hq {
namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// A bit in the portal's device masks, so it is tested with &: a mask of 3 includes the keyboard, a
// mask of 2 does not.
constexpr uint kKeyboardDevice = 1;
// Start may wait for the user where the desktop asks.
constexpr auto kRequestTimeout = std::chrono::seconds(60);

// Sessions and requests share one counter, so no token repeats within the process: a first start()
// makes "hushquill_rd_session_1", then "hushquill_rd_request_2". Tokens become part of an object
// path, which allows only letters, digits and underscores in a name.
QString new_token(const char* what) {
  static std::atomic<int> counter{0};
  return QStringLiteral("hushquill_rd_%1_%2").arg(QLatin1String(what)).arg(++counter);
}

QDBusMessage portal_call(const QString& method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kPortalBusName),
                                        QString::fromLatin1(kPortalObjectPath), kInterface, method);
}

// The portal's answers to one request, and the end of the session, as they arrive on the
// receiver's thread.
class Receiver : public QObject {
  Q_OBJECT

 public:
  struct Answer {
    bool answered = false;
    uint response = 2;
    QVariantMap results;
  };

  // Call before subscribing and calling: a leftover answer would make wait() return at once with
  // the previous request's results.
  void expect() {
    std::lock_guard lock(mutex_);
    answer_ = {};
  }
  // The condition is checked under the lock before sleeping, so a Response that came before this
  // call is not missed. After a timeout the returned answer still has answered == false.
  Answer wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kRequestTimeout, [this] { return answer_.answered; });
    return answer_;
  }
  bool session_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void session_opened() {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }

 public Q_SLOTS:
  void on_response(uint response, const QVariantMap& results) {
    std::lock_guard lock(mutex_);
    answer_ = {true, response, results};
    changed_.notify_all();
  }
  void on_closed(const QVariantMap&) {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
  bool closed_ = false;
};

class PortalRemoteDesktopKeys : public RemoteDesktopKeys {
 public:
  PortalRemoteDesktopKeys() : bus_(QDBusConnection::sessionBus()) {
    thread_.setObjectName(QStringLiteral("portal remote desktop"));
    // Slots run in this thread's event loop. On the caller's thread they could not run while it is
    // blocked in wait().
    receiver_.moveToThread(&thread_);
    thread_.start();
  }
  ~PortalRemoteDesktopKeys() override {
    // The session is closed first, then the thread is ended: destroying a running QThread aborts
    // the program, and no slot may run while receiver_ is destroyed.
    close();
    thread_.quit();
    thread_.wait();
  }

  bool start(std::string& why) override {
    // Held through all the portal calls, so a second caller waits and then finds either the open
    // session or the stored refusal.
    std::lock_guard lock(mutex_);
    // A session the desktop has closed does not count: it is forgotten and a new one is opened.
    if (!session_.isEmpty() && !receiver_.session_closed()) return true;
    session_.clear();
    if (!refusal_.empty()) {
      why = refusal_;
      return false;
    }
    // Returns directly instead of through fail(), so a missing bus is not stored as a refusal.
    if (!bus_.isConnected()) {
      why = "no D-Bus session bus";
      return false;
    }
    const QString session_token = new_token("session");
    Result<QVariantMap> created =
        request(portal_call(QStringLiteral("CreateSession")),
                {{QStringLiteral("session_handle_token"), session_token}}, {});
    if (!created) return fail(created.error(), why);
    const QVariant handle = created.value().value(QStringLiteral("session_handle"));
    const QString session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                                ? handle.value<QDBusObjectPath>().path()
                                : handle.toString();
    if (session.isEmpty()) return fail("the desktop portal opened no session", why);
    // Reset before subscribing to Closed, so that a signal for the new session is not wiped out.
    receiver_.session_opened();
    bus_.connect(QString::fromLatin1(kPortalBusName), session, kSessionInterface,
                 QStringLiteral("Closed"), &receiver_, SLOT(on_closed(QVariantMap)));

    const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
    Result<QVariantMap> selected = request(portal_call(QStringLiteral("SelectDevices")),
                                           {{QStringLiteral("types"), kKeyboardDevice}}, {path});
    if (!selected) return fail(selected.error(), why, session);
    Result<QVariantMap> started =
        request(portal_call(QStringLiteral("Start")), {}, {path, QString()});
    if (!started) return fail(started.error(), why, session);
    // Start can succeed without granting the keyboard: devices = 2 gives 2 & 1 = 0, and the
    // session is closed again.
    if (!(started.value().value(QStringLiteral("devices")).toUInt() & kKeyboardDevice))
      return fail("the desktop did not allow the keyboard", why, session);
    session_ = session;
    return true;
  }

  bool send_keysym(uint32_t keysym, bool pressed) override {
    return notify(QStringLiteral("NotifyKeyboardKeysym"), static_cast<int>(keysym), pressed);
  }

  bool send_keycode(uint32_t evdev_code, bool pressed) override {
    return notify(QStringLiteral("NotifyKeyboardKeycode"), static_cast<int>(evdev_code), pressed);
  }

 private:
  bool notify(const QString& method, int key, bool pressed) {
    QString session;
    {
      // Only the copy is made under the lock; the blocking D-Bus call runs without it.
      std::lock_guard lock(mutex_);
      session = session_;
    }
    if (session.isEmpty()) return false;
    QDBusMessage call = portal_call(method);
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap{} << key
         << static_cast<uint>(pressed ? 1 : 0);
    return bus_.call(call).type() == QDBusMessage::ReplyMessage;
  }

  // Calls a method whose answer is a Response signal: `arguments` first, then the options with
  // our handle token.
  Result<QVariantMap> request(QDBusMessage call, QVariantMap options,
                              const QList<QVariant>& arguments) {
    const QString token = new_token("request");
    options.insert(QStringLiteral("handle_token"), token);
    QList<QVariant> all = arguments;
    all.append(options);
    call.setArguments(all);
    const QString expected = portal_request_path(bus_.baseService(), token);
    receiver_.expect();
    // Subscribed before the call, because the Response may be sent before the reply has been
    // handled. From ":1.42" and token "hushquill_rd_request_2" the path ends in
    // "request/1_42/hushquill_rd_request_2".
    subscribe(expected, true);
    const QDBusMessage reply = bus_.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      subscribe(expected, false);
      return Error{reply.errorMessage().toStdString()};
    }
    // Portals before 0.9 choose the handle themselves.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != expected) {
      subscribe(expected, false);
      subscribe(handle, true);
    }
    const Receiver::Answer answer = receiver_.wait();
    // Drops whichever subscription is left: the handle the portal named, or the expected path if
    // it named none.
    subscribe(handle.isEmpty() ? expected : handle, false);
    if (!answer.answered) return Error{"the desktop portal did not answer"};
    if (answer.response == 1) return Error{"remote input was declined"};
    if (answer.response != 0) return Error{"the desktop portal refused remote input"};
    return answer.results;
  }

  void subscribe(const QString& path, bool on) {
    const QString service = QString::fromLatin1(kPortalBusName);
    const QString name = QStringLiteral("Response");
    const char* slot = SLOT(on_response(uint, QVariantMap));
    if (on)
      bus_.connect(service, path, kRequestInterface, name, &receiver_, slot);
    else
      bus_.disconnect(service, path, kRequestInterface, name, &receiver_, slot);
  }

  // Remembers why, so that the desktop is not asked again during this run; closes what was
  // opened.
  bool fail(const std::string& reason, std::string& why, const QString& session = {}) {
    if (!session.isEmpty()) close_session(session);
    refusal_ = reason;
    why = reason;
    return false;
  }

  // Locks mutex_ itself, so fail(), which runs while start() holds that mutex, calls
  // close_session() instead; locking it twice would deadlock.
  void close() {
    std::lock_guard lock(mutex_);
    if (!session_.isEmpty()) close_session(session_);
    session_.clear();
  }

  void close_session(const QString& session) {
    bus_.call(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalBusName), session,
                                             kSessionInterface, QStringLiteral("Close")));
  }

  QDBusConnection bus_;
  QThread thread_;
  Receiver receiver_;
  std::mutex mutex_;
  QString session_;
  std::string refusal_;
};

}  // namespace

bool portal_remote_desktop_available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalBusName), QString::fromLatin1(kPortalObjectPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kInterface << QStringLiteral("AvailableDeviceTypes");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Get wraps the property in a variant. A value that is not a number converts to 0, which reads
  // as no keyboard.
  const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
  return (types & kKeyboardDevice) != 0;
}

std::unique_ptr<RemoteDesktopKeys> make_portal_remote_desktop_keys() {
  return std::make_unique<PortalRemoteDesktopKeys>();
}

}  // namespace hq

#include "portal_remote_desktop.moc"
