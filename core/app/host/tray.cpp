/*
 * Builds the tray icon with its two-item menu and turns the menu's actions and a left click on the
 * icon into the signals show_requested and quit_requested, for the owner to connect to. The icon
 * is a Qt child of this object; the menu is created with no parent.
 */
#include "core/app/host/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tandor::host {

Tray::Tray(const QIcon& icon, QObject* parent)
    : QObject(parent), menu_(new QMenu()), icon_(new QSystemTrayIcon(icon, this)) {
  icon_->setObjectName(QStringLiteral("main"));
  icon_->setToolTip(QStringLiteral("Veltrim — Ctrl+Shift+Space"));
  QAction* show = menu_->addAction(QStringLiteral("Mở Veltrim"));
  show->setObjectName(QStringLiteral("show"));
  QAction* quit = menu_->addAction(QStringLiteral("Thoát"));
  quit->setObjectName(QStringLiteral("quit"));
  connect(show, &QAction::triggered, this, &Tray::show_requested);
  connect(quit, &QAction::triggered, this, &Tray::quit_requested);
  // The menu opens on a right click only; a left click shows the window.
  icon_->setContextMenu(menu_);
  // Trigger is the single click; a context click opens the menu instead of emitting, and a double
  // click emits nothing.
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) emit show_requested();
          });
  icon_->show();
}

// The menu has no Qt parent, so it is deleted here; the icon is freed as a child.
Tray::~Tray() {
  delete menu_;
}

bool Tray::available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace tandor::host
