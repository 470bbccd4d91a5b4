#pragma once
// A top-level window holding one web view that shows the page bundle, with its own bridge.

#include <QPointer>
#include <QWidget>

#include "shell/bridge.h"

class QUrl;
class QWebEnginePage;
class QWebEngineView;

namespace hq {

// "qrc:/ui/index.html" with any fragment: the only page a window may show.
bool is_bundle_page(const QUrl& url);

struct WindowSpec {
  QString label;
  QString fragment;  // selects the view: "" for the pill, "settings?tab=..." for the control window
  QSize size;
  QPoint position;
  bool floating = false;  // above others, never takes focus, not in the task bar
};

class WebWindow : public QWidget {
 public:
  WebWindow(const WindowSpec& spec, Bridge::Handler handler);
  ~WebWindow() override;

  Bridge* bridge() const { return bridge_; }
  // Whether the window still shows the program's own page (the bridge answers nothing else).
  bool shows_own_page() const;
  const QString& label() const { return label_; }

 private:
  QString label_;
  Bridge* bridge_;
  QWebEnginePage* page_;
  QWebEngineView* view_;
};

}  // namespace hq
