#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tandor::host {

// One running program per user. The first start listens on a per-user local socket; a later start
// finds it, tells it to show its window, and ends.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when another instance of this user took the hand-over (this process should end).
  bool hand_over_to_running();
  // Starts listening; false (with the reason in error()) when the socket cannot be created.
  bool listen();
  // Stops listening, so a program started now becomes the running instance (restart after update).
  void stop();
  [[nodiscard]] QString error() const { return error_; }

 signals:
  // Another start of the program asked to bring the window forward.
  void activation_requested();

 private:
  QString name_;
  QString error_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tandor::host
