#pragma once

#include <QPalette>

class QApplication;
class QFileDialog;

namespace tandor::host {

// The program's own dialogs (the file dialog, the OK/Cancel box) in the interface's look: Qt's
// Fusion style for every widget of the program (it draws from the palette alone, the same on every
// platform), with the light palette or one made of the interface's dark colours, as the page that
// opens the dialog shows. A native dialog of the platform (the Windows file dialog) follows the
// system instead.
void use_dialog_style(QApplication& app);

// The palette of a dialog opened from the interface in its dark or light appearance.
QPalette dialog_palette(bool dark);

// Gives the file dialog `palette`, and widens each column of its detail view that is narrower than
// its title: Qt sizes them for English titles and sample values ("Kích thước" is cut otherwise).
void prepare_file_dialog(QFileDialog& dialog, const QPalette& palette);

}  // namespace tandor::host
