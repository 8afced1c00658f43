// The file dialog as the program shows it: in Vietnamese, opening where the user works.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <string>

#include "core/app/host/dialog_folder.h"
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

struct TextCase {
  const char* context;
  const char* source;
  const char* disambiguation;
  const char* expected;  // empty: Qt keeps its own text
};

class VietnameseTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(VietnameseTexts, TranslatesTheDialogsTextsOnly) {
  const TextCase& c = GetParam();
  VietnameseQtTexts texts;
  EXPECT_EQ(texts.translate(c.context, c.source, c.disambiguation, -1).toStdString(),
            std::string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VietnameseTexts,
    ::testing::Values(TextCase{"QFileDialog", "&Open", nullptr, "&Mở"},
                      TextCase{"QFileDialog", "Look in:", nullptr, "Tìm trong:"},
                      TextCase{"QPlatformTheme", "Cancel", nullptr, "Hủy"},
                      // A disambiguation only tells platforms apart.
                      TextCase{"QFileSystemModel", "Type", "All other platforms", "Loại"},
                      TextCase{"QAbstractFileIconProvider", "Folder", "All other platforms",
                               "Thư mục"},
                      TextCase{"QLineEdit", "&Paste", nullptr, "&Dán"},
                      // The same text in another context, and texts the table does not hold.
                      TextCase{"QMessageBox", "Look in:", nullptr, ""},
                      TextCase{"QFileDialog", "Not a Qt text", nullptr, ""},
                      // Key names stay as Qt spells them, so shortcuts still parse.
                      TextCase{"QShortcut", "Alt", nullptr, ""}));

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
