/*
 * Supplies Vietnamese for Qt's own widget texts. A fixed table of context, source and translation
 * triples is loaded once into a hash map keyed by context and source. VietnameseQtTexts::translate
 * looks each request up there and returns an empty text on a miss, so Qt keeps its own wording.
 * use_vietnamese sets the default locale and installs the translator, parented to the application
 * so it lives as long as the application does.
 */
#include "core/app/host/qt_vietnamese.h"

#include <QCoreApplication>
#include <QLocale>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tandor::host {

namespace {

// One entry: Qt's translation context, its English source text exactly as Qt passes it, and the
// UTF-8 Vietnamese text; all three are string literals with static storage.
struct Text {
  const char* context;
  const char* source;
  const char* vietnamese;
};

// Qt 6's source texts, by context, for what the file dialog shows (a text already right in
// Vietnamese, such as "OK", is left out). An accelerator (&) marks a letter of the Vietnamese word.
constexpr Text kTexts[] = {
    // The file dialog.
    {"QFileDialog", "&Open", "&Mở"},
    {"QFileDialog", "&Save", "&Lưu"},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?",
     "%1 đã có.\nBạn có muốn thay thế tệp này không?"},
    {"QFileDialog", "Look in:", "Tìm trong:"},
    {"QFileDialog", "File &name:", "&Tên tệp:"},
    {"QFileDialog", "Files of type:", "Loại tệp:"},
    {"QFileDialog", "Files", "Tệp"},
    {"QFileDialog", "All Files (*)", "Mọi tệp (*)"},
    {"QFileDialog", "Back", "Quay lại"},
    {"QFileDialog", "Go back", "Quay lại"},
    {"QFileDialog", "Forward", "Tiến tới"},
    {"QFileDialog", "Go forward", "Tiến tới"},
    {"QFileDialog", "Parent Directory", "Thư mục cha"},
    {"QFileDialog", "Go to the parent directory", "Lên thư mục cha"},
    {"QFileDialog", "Create New Folder", "Tạo thư mục mới"},
    {"QFileDialog", "Create a New Folder", "Tạo thư mục mới"},
    {"QFileDialog", "New Folder", "Thư mục mới"},
    {"QFileDialog", "&New Folder", "Thư mục &mới"},
    {"QFileDialog", "List View", "Dạng danh sách"},
    {"QFileDialog", "Change to list view mode", "Xem dạng danh sách"},
    {"QFileDialog", "Detail View", "Dạng chi tiết"},
    {"QFileDialog", "Change to detail view mode", "Xem dạng chi tiết"},
    {"QFileDialog", "Sidebar", "Thanh bên"},
    {"QFileDialog", "List of places and bookmarks", "Các vị trí và dấu trang"},
    {"QFileDialog", "Recent Places", "Vị trí gần đây"},
    {"QFileDialog", "Show ", "Hiện "},
    {"QFileDialog", "Show &hidden files", "Hiện tệp &ẩn"},
    {"QFileDialog", "&Rename", "Đổi &tên"},
    {"QFileDialog", "&Delete", "&Xóa"},
    {"QFileDialog", "Delete", "Xóa"},
    {"QFileDialog", "Remove", "Bỏ"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nKhông tìm thấy tệp.\nHãy kiểm tra lại tên tệp."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nKhông tìm thấy thư mục.\nHãy kiểm tra lại tên thư mục."},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Bạn có chắc muốn xóa '%1'?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     "'%1' đang được bảo vệ chống ghi.\nBạn vẫn muốn xóa?"},
    {"QFileDialog", "Could not delete directory.", "Không xóa được thư mục."},
    // The file list's columns and kinds.
    {"QFileSystemModel", "Name", "Tên"},
    {"QFileSystemModel", "Size", "Kích thước"},
    {"QFileSystemModel", "Type", "Loại"},
    {"QFileSystemModel", "Kind", "Loại"},
    {"QFileSystemModel", "Date Modified", "Ngày sửa"},
    {"QFileSystemModel", "Computer", "Máy tính"},
    {"QFileSystemModel", "My Computer", "Máy tính"},  // Windows
    {"QAbstractFileIconProvider", "Drive", "Ổ đĩa"},
    {"QAbstractFileIconProvider", "Folder", "Thư mục"},
    {"QAbstractFileIconProvider", "File Folder", "Thư mục"},  // Windows
    {"QAbstractFileIconProvider", "Shortcut", "Lối tắt"},
    {"QAbstractFileIconProvider", "Alias", "Lối tắt"},  // macOS
    {"QAbstractFileIconProvider", "Unknown", "Không rõ"},
    // The dialog's buttons, as the platform theme names them (GNOME's with an accelerator).
    {"QPlatformTheme", "Open", "Mở"},
    {"QPlatformTheme", "Cancel", "Hủy"},
    {"QGnomeTheme", "&Cancel", "&Hủy"},
    // The menu of a text field (the file name).
    {"QLineEdit", "&Undo", "&Hoàn tác"},
    {"QLineEdit", "&Redo", "&Làm lại"},
    {"QLineEdit", "Cu&t", "&Cắt"},
    {"QLineEdit", "&Copy", "&Sao chép"},
    {"QLineEdit", "&Paste", "&Dán"},
    {"QLineEdit", "Delete", "Xóa"},
    {"QLineEdit", "Select All", "Chọn tất cả"},
};

// Joins context and source with the 0x1F separator byte, which no text in the table contains. So
// {"QLineEdit", "Delete"} and {"QFileDialog", "Delete"} give the distinct keys
// "QLineEdit\x1fDelete" and "QFileDialog\x1fDelete", and a context can never run into a source to
// fake another key.
std::string key_of(std::string_view context, std::string_view source) {
  std::string key(context);
  key += '\x1f';
  key += source;
  return key;
}

// Built on first call by a function-local static initializer, which the language runs once even
// with concurrent callers. The map is allocated and never freed, so it stays usable during static
// destruction. Were a key duplicated in kTexts, emplace would keep the first entry.
const std::unordered_map<std::string, QString>& texts() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, QString>();
    for (const Text& text : kTexts)
      map->emplace(key_of(text.context, text.source), QString::fromUtf8(text.vietnamese));
    return map;
  }();
  return *table;
}

}  // namespace

// Every request is matched on context and source alone; the plural count is ignored too, so one
// entry serves every form. A null context or source gives an empty text.
QString VietnameseQtTexts::translate(const char* context, const char* source_text,
                                     const char* /*disambiguation*/, int /*n*/) const {
  // A disambiguation only tells platforms apart here: the Vietnamese is the same for each.
  if (context == nullptr || source_text == nullptr) return {};
  const auto found = texts().find(key_of(context, source_text));
  return found == texts().end() ? QString() : found->second;
}

// The default locale applies to QLocale objects made afterwards. The translator is owned by app
// through its parent and is never removed.
void use_vietnamese(QCoreApplication& app) {
  QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
  app.installTranslator(new VietnameseQtTexts(&app));
}

}  // namespace tandor::host
