#include "core/app/host/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tandor::host {

namespace {

constexpr int kHandOverWaitMs = 2000;
const QByteArray kShow = "show\n";

QString user_tag() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = 256;
  return GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QStringLiteral("user");
#else
  return QString::number(getuid());
#endif
}

// The socket lives in the user's private runtime folder when there is one; otherwise its name
// carries the user's id (and the socket is made accessible to that user only).
QString socket_name() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#ifndef _WIN32
  if (!runtime.isEmpty() && QDir(runtime).exists())
    return QDir(runtime).filePath(QStringLiteral("vn.tandor.app.sock"));
#endif
  return QStringLiteral("vn.tandor.app-") + user_tag();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), name_(socket_name()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::hand_over_to_running() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kHandOverWaitMs)) return false;
  socket.write(kShow);
  socket.waitForBytesWritten(kHandOverWaitMs);
  // Wait for the running instance to read it and hang up, so the hand-over is complete on exit.
  socket.waitForDisconnected(kHandOverWaitMs);
  return true;
}

bool SingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A socket left by a program that crashed: nobody answered hand_over_to_running(), so remove
    // it.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) {
      error_ = server_->errorString();
      return false;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // The second start's arguments and folder are not used: any message means "show".
        if (peer->readAll().contains('\n')) {
          emit activation_requested();
          peer->disconnectFromServer();
        }
      });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
  return true;
}

void SingleInstance::stop() {
  if (server_ != nullptr) server_->close();
}

}  // namespace tandor::host
