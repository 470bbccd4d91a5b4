#include "platform/linux/mutter_remote_desktop.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace hq {
namespace {

const QString kBusName = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kObjectPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
// The keyboard's bit in SupportedDeviceTypes.
constexpr uint32_t kKeyboardDevice = 1;
// KEY_UNKNOWN: a key with no symbol in any layout, so pressing it types nothing anywhere.
constexpr uint32_t kNoSymbolKey = 240;
// Measured on a headless gnome-shell 43: the first key event of a new session makes the seat's
// keyboard appear to applications, and keys sent before they have taken it are lost (the first
// one always, up to four more on a loaded machine). A key with no symbol wakes it, and 50 ms later
// no key was lost in 30 sessions on two busy cores; twice that leaves room. Once per run.
constexpr auto kKeyboardSettle = std::chrono::milliseconds(100);
constexpr int kCallTimeoutMs = 5000;
// Key events sent and not yet answered, at most.
constexpr std::size_t kInFlight = 16;

QDBusMessage call_on(const QString& path, const QString& interface, const QString& method,
                     const QVariantList& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBusName, path, interface, method);
  call.setArguments(arguments);
  return call;
}

std::string reply_error(const QDBusMessage& reply) {
  const QString message = reply.errorMessage();
  return (message.isEmpty() ? reply.errorName() : message).toStdString();
}

class MutterRemoteDesktopKeys : public RemoteDesktopKeys {
 public:
  ~MutterRemoteDesktopKeys() override {
    std::lock_guard lock(mutex_);
    close();
  }

  bool start(std::string& why) override {
    std::lock_guard lock(mutex_);
    if (!session_.isEmpty()) return true;
    // A connection of our own: the session ends with it, and nothing else of the program may
    // close it under us.
    static std::atomic<int> counter{0};
    connection_name_ = QStringLiteral("hushquill-mutter-remote-desktop-%1").arg(++counter);
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name_);
    if (!bus_->isConnected()) {
      why = "no D-Bus session bus: " + bus_->lastError().message().toStdString();
      close();
      return false;
    }
    const QDBusMessage created =
        bus_->call(call_on(kObjectPath, kInterface, QStringLiteral("CreateSession")), QDBus::Block,
                   kCallTimeoutMs);
    const QString session = created.arguments().value(0).value<QDBusObjectPath>().path();
    if (created.type() != QDBusMessage::ReplyMessage || session.isEmpty()) {
      why = "GNOME did not open a remote-desktop session: " + reply_error(created);
      close();
      return false;
    }
    const QDBusMessage started = bus_->call(
        call_on(session, kSessionInterface, QStringLiteral("Start")), QDBus::Block, kCallTimeoutMs);
    if (started.type() != QDBusMessage::ReplyMessage) {
      why = "GNOME did not start the remote-desktop session: " + reply_error(started);
      close();
      return false;
    }
    session_ = session;
    if (!notify(QStringLiteral("NotifyKeyboardKeycode"), kNoSymbolKey, true) ||
        !notify(QStringLiteral("NotifyKeyboardKeycode"), kNoSymbolKey, false) || !settle()) {
      why = "GNOME's remote-desktop session took no keys";
      close();
      return false;
    }
    std::this_thread::sleep_for(kKeyboardSettle);
    return true;
  }

  bool send_keysym(uint32_t keysym, bool pressed) override {
    std::lock_guard lock(mutex_);
    return notify(QStringLiteral("NotifyKeyboardKeysym"), keysym, pressed);
  }

  bool send_keycode(uint32_t evdev_code, bool pressed) override {
    std::lock_guard lock(mutex_);
    return notify(QStringLiteral("NotifyKeyboardKeycode"), evdev_code, pressed);
  }

  bool flush() override {
    std::lock_guard lock(mutex_);
    return settle() && !session_.isEmpty();
  }

 private:
  // One key event. The calls are not awaited one by one: a round trip per event held typing to
  // about 50 characters a second on a busy machine. The bus keeps them in order, and at most
  // kInFlight wait for their answer, so a session that went away is noticed a few keys later
  // (it is opened again by the next start), at the latest by flush().
  bool notify(const QString& method, uint32_t code, bool pressed) {
    if (session_.isEmpty()) return false;
    in_flight_.push_back(bus_->asyncCall(
        call_on(session_, kSessionInterface, method, {code, pressed}), kCallTimeoutMs));
    while (in_flight_.size() > kInFlight ||
           (!in_flight_.empty() && in_flight_.front().isFinished())) {
      QDBusPendingCall oldest = in_flight_.front();
      in_flight_.pop_front();
      oldest.waitForFinished();
      if (oldest.isError()) return fail(oldest.error());
    }
    return true;
  }

  // Waits for every event sent; false when one was refused.
  bool settle() {
    bool all_taken = true;
    while (!in_flight_.empty()) {
      QDBusPendingCall oldest = in_flight_.front();
      in_flight_.pop_front();
      oldest.waitForFinished();
      if (oldest.isError()) all_taken = fail(oldest.error());
    }
    return all_taken;
  }

  bool fail(const QDBusError& error) {
    if (error.type() == QDBusError::UnknownObject || error.type() == QDBusError::ServiceUnknown ||
        error.type() == QDBusError::Disconnected || error.type() == QDBusError::NoReply)
      close();
    return false;
  }

  void close() {
    in_flight_.clear();
    if (!bus_) return;
    if (!session_.isEmpty() && bus_->isConnected())
      bus_->call(call_on(session_, kSessionInterface, QStringLiteral("Stop")), QDBus::Block,
                 kCallTimeoutMs);
    session_.clear();
    bus_.reset();
    QDBusConnection::disconnectFromBus(connection_name_);
  }

  std::mutex mutex_;
  QString connection_name_;
  std::optional<QDBusConnection> bus_;
  QString session_;
  std::deque<QDBusPendingCall> in_flight_;
};

}  // namespace

bool mutter_remote_desktop_available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kBusName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kInterface << QStringLiteral("SupportedDeviceTypes");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const uint devices = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
  return (devices & kKeyboardDevice) != 0;
}

std::unique_ptr<RemoteDesktopKeys> make_mutter_remote_desktop_keys() {
  return std::make_unique<MutterRemoteDesktopKeys>();
}

}  // namespace hq
