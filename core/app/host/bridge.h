#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "core/app/dispatcher.h"
#include "core/app/host/dialog_folder.h"

class QFileDialog;

namespace tandor::host {

// The one object the interface sees (published as window.tandorBridge): runs the commands of the
// table through the dispatcher and the window's own services, and carries event-channel messages
// and drag-and-drop events to the page. Every signal is emitted on the GUI thread; the messages of
// a call's event channels are emitted before that call's `settled`.
class Bridge final : public QObject {
  Q_OBJECT
 public:
  Bridge(app::Dispatcher& dispatcher, std::shared_ptr<platform::Opener> opener,
         QObject* parent = nullptr);

  // The parent of the file dialog and the message box.
  void set_dialog_parent(QWidget* parent) { dialog_parent_ = parent; }

 public slots:
  // Starts command `name` (host commands among them) with the JSON object `args_json`. The answer
  // comes as settled(call_id, ok, payload): the JSON result, or the error text as a JSON string.
  void invoke(int call_id, const QString& name, const QString& args_json);
  // Reports files dragged over the window.
  void report_file_drag(const QString& type, const QStringList& paths);

 signals:
  void settled(int callId, bool ok, const QString& payloadJson);
  void channelMessage(int channelId, const QString& messageJson);
  void dragDrop(const QString& eventJson);

 private:
  // Safe from any thread: queued behind everything the same thread queued before.
  void post_settled(int call_id, const std::string& name, const Result<app::json>& result);
  // The host commands of the table (core/app/commands/host_commands.cpp), supplied to the
  // dispatcher; each runs on the GUI thread and answers through `done`.
  void open_dialog(const app::Args& args, const app::Completion& done);
  void save_dialog(const app::Args& args, const app::Completion& done);
  void confirm(const app::Args& args, const app::Completion& done);
  void open_url(const app::Args& args, const app::Completion& done);
  // Shows a file dialog in the interface's look and remembers the folder chosen; empty when
  // cancelled.
  QStringList run_file_dialog(QFileDialog& dialog, bool dark);

  app::Dispatcher& dispatcher_;
  std::shared_ptr<platform::Opener> opener_;
  QPointer<QWidget> dialog_parent_;
  DialogFolder dialog_folder_ = DialogFolder::for_user();
};

// A file name for the save dialog made from a title: characters that no file name may hold (path
// separators, the ones Windows refuses, control characters) become spaces, runs of spaces one,
// trimmed; the invisible controls that disguise a name (is_hidden_format: U+202E shows
// "a\u202Excod.exe" as "aexe.docx") are left out; "Hội thoại" when nothing is left.
QString safe_file_name(const QString& title);

// The file-dialog filter text for {name, extensions: [...]} entries, e.g. "Tài liệu (*.pdf
// *.docx)". Fails with a text naming the bad entry.
Result<QStringList> dialog_filters(const app::json& filters);

}  // namespace tandor::host
