// The file dialog as the program shows it: in Vietnamese, opening where the user works.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <string>

#include "core/app/host/dialog_folder.h"
#include "core/app/host/dialog_look.h"
#include "core/app/host/qt_vietnamese.h"

namespace tandor::host {
namespace {

// One application for the whole test program, on the offscreen platform, in Vietnamese.
QApplication& widgets_app() {
  static int argc = 3;
  static char name[] = "host_dialog_test";
  static char platform_flag[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {name, platform_flag, platform, nullptr};
  static QApplication* app = [] {
    auto* created = new QApplication(argc, argv);
    use_vietnamese(*created);
    return created;
  }();
  return *app;
}

std::string model_title(const QTreeView& view, int section) {
  return view.model()->headerData(section, Qt::Horizontal).toString().toStdString();
}

struct TextCase {
  const char* context;
  const char* source;
  const char* disambiguation;
  const char* expected;  // empty: Qt keeps its own text
};

TEST(VietnameseTexts, TranslatesTheDialogsTextsOnly) {
  const TextCase cases[] = {
      {"QFileDialog", "&Open", nullptr, "&Mở"},
      {"QFileDialog", "&Save", nullptr, "&Lưu"},
      {"QFileDialog", "Look in:", nullptr, "Tìm trong:"},
      {"QPlatformTheme", "Cancel", nullptr, "Hủy"},
      // A disambiguation only tells platforms apart.
      {"QFileSystemModel", "Type", "All other platforms", "Loại"},
      {"QAbstractFileIconProvider", "Folder", "All other platforms", "Thư mục"},
      {"QLineEdit", "&Paste", nullptr, "&Dán"},
      // The same text in another context, and texts the table does not hold.
      {"QMessageBox", "Look in:", nullptr, ""},
      {"QFileDialog", "Not a Qt text", nullptr, ""},
      // Key names stay as Qt spells them, so shortcuts still parse.
      {"QShortcut", "Alt", nullptr, ""},
  };
  VietnameseQtTexts texts;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " / " + c.source);
    EXPECT_EQ(texts.translate(c.context, c.source, c.disambiguation, -1).toStdString(),
              std::string(c.expected));
  }
}

TEST(FileDialog, ShowsItsLabelsButtonsAndColumnsInVietnamese) {
  widgets_app();
  EXPECT_EQ(QLocale().language(), QLocale::Vietnamese);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFileDialog dialog(nullptr, QStringLiteral("Chọn tệp"), dir.path(),
                     QStringLiteral("Tài liệu & ảnh (*.pdf *.png)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);

  QStringList labels;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Tìm trong:"))) << labels.join(" | ").toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("&Tên tệp:"))) << labels.join(" | ").toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("Loại tệp:"))) << labels.join(" | ").toStdString();

  QStringList buttons;
  for (const auto* box : dialog.findChildren<QDialogButtonBox*>()) {
    for (const QAbstractButton* button : box->buttons()) buttons << button->text();
  }
  EXPECT_TRUE(buttons.contains(QStringLiteral("&Mở"))) << buttons.join(" | ").toStdString();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Hủy"))) << buttons.join(" | ").toStdString();

  const auto views = dialog.findChildren<QTreeView*>();
  ASSERT_FALSE(views.isEmpty());
  const QAbstractItemModel* model = views.first()->model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Tên"));
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Ngày sửa"));
}

// How light a colour of the widget's palette is (0 black to 255 white).
int lightness(const QWidget& widget, QPalette::ColorRole role) {
  return widget.palette().color(role).lightness();
}

TEST(FileDialog, FollowsTheInterfacesDarkLookAndShowsWholeColumnTitles) {
  use_dialog_style(widgets_app());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QFileDialog dialog(nullptr, QStringLiteral("Chọn tệp"), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* view = dialog.findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    QHeaderView* header = view->header();
    // Qt sizes the columns for its English titles and sample values ("128.88 GB"), and a dialog
    // takes the widths an earlier one saved: "Kích thước" can be cut.
    header->resizeSection(1, 30);

    prepare_file_dialog(dialog, dialog_palette(dark));
    for (int section = 0; section < header->count(); ++section) {
      EXPECT_GE(header->sectionSize(section), header->sectionSizeHint(section))
          << model_title(*view, section);
    }
    if (dark) {
      EXPECT_LT(lightness(*view, QPalette::Base), 60);
      EXPECT_GT(lightness(*view, QPalette::Text), 200);
      EXPECT_LT(lightness(dialog, QPalette::Window), 60);
      EXPECT_GT(lightness(dialog, QPalette::ButtonText), 200);
    } else {
      EXPECT_GT(lightness(*view, QPalette::Base), 200);
      EXPECT_LT(lightness(*view, QPalette::Text), 60);
    }
  }
}

TEST(DialogFolder, OpensInTheLastFolderUsedElseDocumentsElseHome) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QDir base(root.path());
  ASSERT_TRUE(base.mkpath("Tài liệu"));
  ASSERT_TRUE(base.mkpath("báo cáo"));
  const QString documents = base.filePath("Tài liệu");
  const QString reports = base.filePath("báo cáo");

  DialogFolder folder(documents, root.path());
  EXPECT_EQ(folder.start(), documents);
  folder.chosen({});  // cancelled: nothing changes
  EXPECT_EQ(folder.start(), documents);
  folder.chosen({reports + "/quý 3.xlsx", documents + "/khác.txt"});
  EXPECT_EQ(folder.start(), reports);
  // The folder used last is gone: documents again.
  ASSERT_TRUE(QDir(reports).removeRecursively());
  EXPECT_EQ(folder.start(), documents);

  // No documents folder (or none known): the home folder.
  EXPECT_EQ(DialogFolder(base.filePath("không có"), root.path()).start(), root.path());
  EXPECT_EQ(DialogFolder(QString(), root.path()).start(), root.path());
}

}  // namespace
}  // namespace tandor::host
