#pragma once
// The object each page talks to over Qt WebChannel: one per window.

#include <QObject>
#include <QString>

namespace hq {

class Bridge : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(Bridge*, int id, const QString& name, const QString& args)>;
  Bridge(QString window_label, Handler handler, QObject* parent = nullptr)
      : QObject(parent), label_(std::move(window_label)), handler_(std::move(handler)) {}

  const QString& window_label() const { return label_; }

  // Called by the page: `args` is a JSON object text. Answered later through reply().
  Q_INVOKABLE void invoke(int id, const QString& name, const QString& args) {
    handler_(this, id, name, args);
  }

 signals:
  // `json` is the result, or a JSON string holding the error text when ok is false.
  void reply(int id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload);

 private:
  QString label_;
  Handler handler_;
};

}  // namespace hq
