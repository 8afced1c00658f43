#pragma once

#include <QString>
#include <QTranslator>

class QCoreApplication;

namespace tandor::host {

// Vietnamese for the texts of Qt's own widgets that the program shows: the file dialog, the menu
// of its text fields and the standard buttons. Qt ships no Vietnamese translation of them.
class VietnameseQtTexts final : public QTranslator {
 public:
  using QTranslator::QTranslator;

  [[nodiscard]] bool isEmpty() const override { return false; }
  // The Vietnamese text, or an empty text (Qt then keeps its own) for a text without one.
  [[nodiscard]] QString translate(const char* context, const char* source_text,
                                  const char* disambiguation, int n) const override;
};

// Puts Qt in Vietnamese before any window or web page exists: installs VietnameseQtTexts on `app`
// and makes Vietnamese the default locale, which gives dates and file types in Vietnamese and the
// web engine's own texts (form checks, its context menu) in Vietnamese too.
void use_vietnamese(QCoreApplication& app);

}  // namespace tandor::host
