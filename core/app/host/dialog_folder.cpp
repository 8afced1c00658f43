/*
 * Picks the folder a file dialog opens in and remembers where the last file was chosen; start
 * re-checks the remembered folder and then documents on every call, so a folder deleted since is
 * passed over.
 */
#include "core/app/host/dialog_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <utility>

namespace tandor::host {

namespace {

bool is_folder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

DialogFolder::DialogFolder(QString documents, QString home)
    : documents_(std::move(documents)), home_(std::move(home)) {}

DialogFolder DialogFolder::for_user() {
  return {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()};
}

QString DialogFolder::start() const {
  if (is_folder(last_)) return last_;
  if (is_folder(documents_)) return documents_;
  return home_;
}

void DialogFolder::chosen(const QStringList& paths) {
  // absolutePath gives the folder holding the first file, not the file itself.
  if (!paths.isEmpty()) last_ = QFileInfo(paths.first()).absolutePath();
}

}  // namespace tandor::host
