#include "core/app/host/bridge.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/host/dialog_look.h"
#include "core/base/utf8.h"

namespace tandor::host {

namespace {

using app::json;

QString to_qstring(const json& value) {
  return QString::fromStdString(to_json_text(value));
}

// The event channel of one call. The command's thread appends each message's text to a pending
// batch; the first message of a batch queues one delivery to the GUI thread, which emits the
// batch's messages in order. A fast stream costs one queued call per batch instead of one per
// message, and a message that is already JSON text goes to the page as it is.
class BridgeChannel final : public app::EventChannel,
                            public std::enable_shared_from_this<BridgeChannel> {
 public:
  BridgeChannel(QPointer<Bridge> bridge, int channel_id)
      : bridge_(std::move(bridge)), channel_id_(channel_id) {}

  Result<void> send(const json& message) override { return send_text(to_json_text(message)); }

  Result<void> send_text(std::string_view json_text) override {
    return send_texts({&json_text, 1});
  }

  Result<void> send_texts(std::span<const std::string_view> json_texts) override {
    if (json_texts.empty()) return {};
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = ends_.empty();
      for (const auto text : json_texts) {
        texts_.append(text);
        ends_.push_back(texts_.size());
      }
    }
    QObject* target = bridge_.data();
    if (first && target != nullptr) {
      QMetaObject::invokeMethod(
          target, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }
    return {};
  }

 private:
  // On the GUI thread: everything sent so far, in order.
  void deliver() {
    std::string texts;
    std::vector<std::size_t> ends;
    {
      std::lock_guard lock(mutex_);
      texts.swap(texts_);
      ends.swap(ends_);
    }
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      if (!bridge_) return;
      emit bridge_->channelMessage(
          channel_id_,
          QString::fromUtf8(texts.data() + start, static_cast<qsizetype>(end - start)));
      start = end;
    }
  }

  QPointer<Bridge> bridge_;
  const int channel_id_;
  std::mutex mutex_;
  std::string texts_;              // the pending messages' texts, one after another
  std::vector<std::size_t> ends_;  // where each pending message ends in texts_
};

// The "dark" argument of a dialog service (null when left out): the interface shows its dark
// colours, so the dialog does too.
Result<bool> dark_argument(const std::string& service, const app::Args& args) {
  const json& dark = args.value("dark");
  if (dark.is_null()) return false;
  if (!dark.is_boolean()) {
    return fail("Tham số dark của lệnh " + service + " phải là true hoặc false");
  }
  return dark.get<bool>();
}

// What both file dialogs take: the dark look and the filters.
struct FileDialogArgs {
  bool dark = false;
  QStringList filters;
};

Result<FileDialogArgs> file_dialog_args(const std::string& service, const app::Args& args) {
  auto dark = dark_argument(service, args);
  if (!dark.ok()) return std::move(dark).take_error();
  auto filters = dialog_filters(args.value("filters"));
  if (!filters.ok()) return std::move(filters).take_error();
  return FileDialogArgs{*dark, std::move(*filters)};
}

}  // namespace

Result<QStringList> dialog_filters(const json& filters) {
  QStringList result;
  if (filters.is_null()) return result;
  if (!filters.is_array()) return fail("Tham số filters của hộp chọn tệp phải là một danh sách");
  for (const auto& filter : filters) {
    if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
        !filter.contains("extensions") || !filter["extensions"].is_array()) {
      return fail("Bộ lọc của hộp chọn tệp phải có name (chuỗi) và extensions (danh sách chuỗi): " +
                  to_json_text(filter));
    }
    QStringList patterns;
    for (const auto& extension : filter["extensions"]) {
      if (!extension.is_string())
        return fail("Phần mở rộng tệp phải là chuỗi: " + to_json_text(extension));
      const auto text = QString::fromStdString(extension.get<std::string>());
      // Only plain extensions: no spaces, parentheses or separators that would change the filter.
      if (text.isEmpty() || text.contains(QRegularExpression(QStringLiteral("[\\s()/;\\\\]")))) {
        return fail("Phần mở rộng tệp không hợp lệ: " + extension.get<std::string>());
      }
      patterns << QStringLiteral("*.") + text;
    }
    result << QStringLiteral("%1 (%2)").arg(
        QString::fromStdString(filter["name"].get<std::string>()), patterns.join(QLatin1Char(' ')));
  }
  return result;
}

Bridge::Bridge(app::Dispatcher& dispatcher, std::shared_ptr<platform::Opener> opener,
               QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), opener_(std::move(opener)) {
  using Service = void (Bridge::*)(const app::Args&, const app::Completion&);
  const std::pair<const char*, Service> services[] = {
      {"host_open_dialog", &Bridge::open_dialog},
      {"host_save_dialog", &Bridge::save_dialog},
      {"host_confirm", &Bridge::confirm},
      {"host_open_url", &Bridge::open_url},
  };
  for (const auto& [name, member] : services) {
    // A table without host commands (a test's) leaves them unanswered; the dispatcher says so.
    (void)dispatcher_.provide_host_command(
        name, [self = QPointer<Bridge>(this), service = member](const app::Args& args,
                                                                const app::Completion& done) {
          if (!self) {
            done(fail("Cửa sổ chương trình đã đóng"));
            return;
          }
          // Dialogs run their own event loop: start them after the current message has been
          // handled.
          QTimer::singleShot(0, self.data(), [self, service, args, done] {
            if (self) (self.data()->*service)(args, done);
          });
        });
  }
}

void Bridge::post_settled(int call_id, const std::string& name, const Result<json>& result) {
  // An answer too large for the memory left (a picture's bytes) is answered with the "not enough
  // memory" text: the window stays, and the interface shows the failure.
  bool ok = result.ok();
  QString payload;
  try {
    std::string text;
    if (ok) {
      auto written = app::answer_text(name, *result);
      ok = written.ok();
      text = ok ? std::move(*written) : to_json_text(json(written.error()));
    } else {
      text = to_json_text(json(result.error()));
    }
    payload = QString::fromStdString(text);
  } catch (const std::bad_alloc&) {
    ok = false;
    payload = QStringLiteral("\"Không đủ bộ nhớ. Hãy đóng bớt ứng dụng khác rồi thử lại\"");
  }
  QMetaObject::invokeMethod(
      this, [this, call_id, ok, payload] { emit settled(call_id, ok, payload); },
      Qt::QueuedConnection);
}

void Bridge::invoke(int call_id, const QString& name, const QString& args_json) {
  auto parsed = app::parse_args_text(name.toStdString(), args_json.toStdString());
  if (!parsed.ok()) {
    post_settled(call_id, name.toStdString(), std::move(parsed).take_error());
    return;
  }
  json args = std::move(*parsed);
  QPointer<Bridge> self(this);
  const std::string command = name.toStdString();
  app::Completion done = [self, call_id, command](const Result<json>& result) {
    if (!self.isNull()) self->post_settled(call_id, command, result);
  };
  app::ChannelOpener open_channel =
      [self](const json& value) -> Result<std::shared_ptr<app::EventChannel>> {
    const auto& id = value.at("channel");
    if (!id.is_number_integer()) return fail("mã kênh phải là số nguyên");
    const int channel_id = id.get<int>();
    return std::shared_ptr<app::EventChannel>(std::make_shared<BridgeChannel>(self, channel_id));
  };
  dispatcher_.invoke(command, args, open_channel, std::move(done));
}

void Bridge::report_file_drag(const QString& type, const QStringList& paths) {
  json event{{"type", type.toStdString()}, {"paths", json::array()}};
  for (const QString& path : paths) event["paths"].push_back(path.toStdString());
  emit dragDrop(to_qstring(event));
}

void Bridge::open_dialog(const app::Args& args, const app::Completion& done) {
  // Left out or null: one file.
  const json multiple = args.value("multiple").is_null() ? json(false) : args.value("multiple");
  if (!multiple.is_boolean()) {
    done(fail("Tham số multiple của lệnh host_open_dialog phải là true hoặc false"));
    return;
  }
  auto dialog_args = file_dialog_args("host_open_dialog", args);
  if (!dialog_args.ok()) {
    done(std::move(dialog_args).take_error());
    return;
  }
  QFileDialog dialog(dialog_parent_, QStringLiteral("Chọn tệp"), dialog_folder_.start(),
                     dialog_args->filters.join(QStringLiteral(";;")));
  dialog.setFileMode(multiple.get<bool>() ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const QStringList chosen = run_file_dialog(dialog, dialog_args->dark);
  if (chosen.isEmpty()) {
    done(json(nullptr));
    return;
  }
  json paths = json::array();
  for (const QString& path : chosen) paths.push_back(path.toStdString());
  done(std::move(paths));
}

QString safe_file_name(const QString& title) {
  QString name;
  for (const char32_t c : title.toUcs4()) {
    // An invisible control would make the name read otherwise than it is ("…\u202Excod.exe").
    if (is_hidden_format(c)) continue;
    const bool refused = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                         (c < 0x80 && QStringLiteral("/\\:*?\"<>|").contains(QChar(c)));
    name += refused ? QString(QLatin1Char(' ')) : QString::fromUcs4(&c, 1);
  }
  name = name.simplified();
  // A name of dots alone would name a folder.
  if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size()) {
    return QStringLiteral("Hội thoại");
  }
  return name;
}

void Bridge::save_dialog(const app::Args& args, const app::Completion& done) {
  auto dialog_args = file_dialog_args("host_save_dialog", args);
  if (!dialog_args.ok()) {
    done(std::move(dialog_args).take_error());
    return;
  }
  const json& filter_list = args.value("filters");
  QString suffix;
  if (filter_list.is_array() && !filter_list.empty() && !filter_list[0]["extensions"].empty()) {
    suffix = QString::fromStdString(filter_list[0]["extensions"][0].get<std::string>());
  }
  const json& default_name = args.value("default_name");
  QString name = safe_file_name(
      default_name.is_string() ? QString::fromStdString(default_name.get<std::string>()) : "");
  if (!suffix.isEmpty() && !name.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive)) {
    name += QLatin1Char('.') + suffix;
  }
  QFileDialog dialog(dialog_parent_, QStringLiteral("Lưu tệp"), dialog_folder_.start(),
                     dialog_args->filters.join(QStringLiteral(";;")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without the extension gets it, so the file opens with the right program.
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  dialog.selectFile(name);
  const QStringList chosen = run_file_dialog(dialog, dialog_args->dark);
  done(chosen.isEmpty() ? json(nullptr) : json(chosen.first().toStdString()));
}

QStringList Bridge::run_file_dialog(QFileDialog& dialog, bool dark) {
  prepare_file_dialog(dialog, dialog_palette(dark));
  QStringList chosen;
  if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles();
  dialog_folder_.chosen(chosen);
  return chosen;
}

void Bridge::confirm(const app::Args& args, const app::Completion& done) {
  const json& title = args.value("title");
  auto dark = dark_argument("host_confirm", args);
  if (!dark.ok()) {
    done(std::move(dark).take_error());
    return;
  }
  QMessageBox box(QMessageBox::Question,
                  title.is_string() ? QString::fromStdString(title.get<std::string>())
                                    : QStringLiteral("Veltrim"),
                  QString::fromStdString(args.text("message")), QMessageBox::NoButton,
                  dialog_parent_);
  box.setPalette(dialog_palette(*dark));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Hủy"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);
  box.exec();
  done(json(box.clickedButton() == ok));
}

void Bridge::open_url(const app::Args& args, const app::Completion& done) {
  // Handing the address to the browser may take a moment: not on the GUI thread.
  std::thread([opener = opener_, address = args.text("url"), done] {
    auto opened = opener->open_url(address);
    done(opened.ok() ? Result<json>(json(nullptr)) : Result<json>(std::move(opened).take_error()));
  }).detach();
}

}  // namespace tandor::host
