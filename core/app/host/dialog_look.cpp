/*
 * Gives the program's own dialogs the interface's look: use_dialog_style sets Fusion for the whole
 * application, dialog_palette builds a light or dark palette, and prepare_file_dialog applies that
 * palette to a file dialog and widens columns that are too narrow. The light palette is the
 * current style's standard one, so it only matches Fusion once use_dialog_style has run.
 */
#include "core/app/host/dialog_look.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeView>
#include <algorithm>

namespace tandor::host {

void use_dialog_style(QApplication& app) {
  // If Qt offers no Fusion style, create returns null and the application keeps its platform
  // style.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
}

QPalette dialog_palette(bool dark) {
  // The dark case starts from the same standard palette and only overrides the roles below; any
  // other role keeps its light value.
  QPalette palette = QApplication::style()->standardPalette();
  if (!dark) return palette;
  // The interface's dark colour set (ui/src/lib/styles.css).
  const QColor page(0x26, 0x26, 0x24);
  const QColor panel(0x30, 0x30, 0x2e);
  const QColor chip(0x35, 0x35, 0x32);
  const QColor text(0xec, 0xeb, 0xe6);
  const QColor muted(0xa3, 0xa2, 0x9b);
  const QColor border(0x3a, 0x39, 0x36);
  const QColor border_strong(0x4a, 0x49, 0x45);
  const QColor accent(0x7c, 0x9c, 0xff);
  palette.setColor(QPalette::Window, panel);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, page);
  palette.setColor(QPalette::AlternateBase, panel);
  palette.setColor(QPalette::ToolTipBase, panel);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, muted);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, chip);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, QColor(0xff, 0xb3, 0xb3));
  palette.setColor(QPalette::Light, border_strong);
  palette.setColor(QPalette::Midlight, border);
  palette.setColor(QPalette::Mid, border);
  palette.setColor(QPalette::Dark, QColor(0x1f, 0x1e, 0x1d));
  palette.setColor(QPalette::Shadow, QColor(0x14, 0x14, 0x13));
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, QColor(0x11, 0x13, 0x1a));
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::LinkVisited, QColor(0x95, 0xaf, 0xff));
  // Disabled text in every role uses the muted colour, and disabled Base uses the panel colour, so
  // greyed-out entries stay readable on the dark ground.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, muted);
  }
  palette.setColor(QPalette::Disabled, QPalette::Base, panel);
  return palette;
}

void prepare_file_dialog(QFileDialog& dialog, const QPalette& palette) {
  dialog.setPalette(palette);
  for (const QTreeView* view : dialog.findChildren<QTreeView*>()) {
    QHeaderView* header = view->header();
    // A section only ever grows, to its size hint: width 30 with hint 90 becomes 90, while a
    // section wider than its hint keeps its width.
    for (int section = 0; section < header->count(); ++section) {
      header->resizeSection(
          section, std::max(header->sectionSize(section), header->sectionSizeHint(section)));
    }
  }
}

}  // namespace tandor::host
