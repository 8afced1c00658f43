#pragma once

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tandor::host {

// The tray icon "main": tooltip, the menu "Mở Veltrim" / "Thoát" on a right click, and a left
// click that shows the window.
class Tray final : public QObject {
  Q_OBJECT
 public:
  Tray(const QIcon& icon, QObject* parent = nullptr);
  ~Tray() override;

  // False when the desktop shows no tray (the icon then appears once a tray host starts).
  [[nodiscard]] static bool available();

 signals:
  void show_requested();
  void quit_requested();

 private:
  QMenu* menu_;
  QSystemTrayIcon* icon_;
};

}  // namespace tandor::host
