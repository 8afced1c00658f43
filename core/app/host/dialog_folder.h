#pragma once

#include <QString>
#include <QStringList>

namespace tandor::host {

// Where the file dialog opens: the folder of the last file chosen while that folder still exists,
// else the user's documents folder when it exists, else the home folder. Kept for the running
// program only.
class DialogFolder {
 public:
  DialogFolder(QString documents, QString home);
  // The documents and home folders of the user running the program.
  static DialogFolder for_user();

  [[nodiscard]] QString start() const;
  // Remembers the folder of the first of the chosen files; nothing chosen changes nothing.
  void chosen(const QStringList& paths);

 private:
  QString last_;
  QString documents_;
  QString home_;
};

}  // namespace tandor::host
