#include "shell/web_window.h"

#include <QFile>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "shell/app_icon.h"

namespace hq {
namespace {

// Connects the page to its bridge and publishes the transport the page script builds on:
// window.__HUSHQUILL_TRANSPORT__ = { invoke(name, args) -> Promise, subscribe(cb(name, payload)) }.
constexpr const char* kTransportBootstrap = R"JS(
(function () {
  if (location.protocol !== 'qrc:') return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.bridge;
    var pending = new Map();
    var nextId = 1;
    var subscribers = [];
    bridge.reply.connect(function (id, ok, json) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      var value = JSON.parse(json);
      if (ok) call.resolve(value); else call.reject(value);
    });
    bridge.event.connect(function (name, json) {
      var payload = JSON.parse(json);
      subscribers.slice().forEach(function (callback) { callback(name, payload); });
    });
    window.__HUSHQUILL_TRANSPORT__ = {
      invoke: function (name, args) {
        return new Promise(function (resolve, reject) {
          var id = nextId++;
          pending.set(id, { resolve: resolve, reject: reject });
          bridge.invoke(id, name, JSON.stringify(args === undefined || args === null ? {} : args));
        });
      },
      subscribe: function (callback) { subscribers.push(callback); }
    };
    window.dispatchEvent(new Event('hushquill-transport-ready'));
  });
})();
)JS";

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript transport_script() {
  QWebEngineScript script;
  script.setName(QStringLiteral("hushquill-transport"));
  script.setSourceCode(read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                       QString::fromUtf8(kTransportBootstrap));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// The windows show the program's own page and nothing else: every other navigation, and every
// new window, is refused, so no outside page ever gets the bridge.
class BundlePage : public QWebEnginePage {
 public:
  explicit BundlePage(QObject* parent)
      : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return is_bundle_page(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

bool is_bundle_page(const QUrl& url) {
  return url.scheme() == QLatin1String("qrc") && url.host().isEmpty() &&
         url.path() == QLatin1String("/ui/index.html") && !url.hasQuery();
}

WebWindow::WebWindow(const WindowSpec& spec, Bridge::Handler handler)
    : label_(spec.label), bridge_(new Bridge(spec.label, std::move(handler), this)) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (spec.floating) {
    flags |= Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus;
    setAttribute(Qt::WA_ShowWithoutActivating);
    // On macOS a tool window is a panel that hides whenever another application is active,
    // which is exactly while the user dictates; set before the window exists, Qt passes this
    // on to the panel. Other systems ignore it.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
  }
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Hushquill"));
  setWindowIcon(app_icon());
  setFixedSize(spec.size);
  move(spec.position);

  page_ = new BundlePage(this);
  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  view_->page()->setBackgroundColor(Qt::transparent);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* channel = new QWebChannel(view_->page());
  channel->registerObject(QStringLiteral("bridge"), bridge_);
  view_->page()->setWebChannel(channel);
  view_->page()->scripts().insert(transport_script());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  QUrl url(QStringLiteral("qrc:/ui/index.html"));
  if (!spec.fragment.isEmpty()) url.setFragment(spec.fragment, QUrl::DecodedMode);
  view_->setUrl(url);
}

// The view and its page go before the window so WebEngine never sees a page outlive its profile.
WebWindow::~WebWindow() {
  delete view_;
  delete page_;
}

bool WebWindow::shows_own_page() const {
  return is_bundle_page(page_->url());
}

}  // namespace hq
