// tandor-bench-bare-webview: the baseline of bench/run-startup. A bare Qt window with a web view
// showing an empty page, built like the program (same Qt, same web engine, same window size).
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1100, 760);
  view.setWindowTitle(QStringLiteral("bare"));
  view.setHtml(
      QStringLiteral("<!doctype html><html><body style=\"background:#f7f5f0\"></body></html>"));
  view.show();
  return QApplication::exec();
}
