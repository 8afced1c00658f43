#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace tandor::host {

// The main window "main": the web view with the interface. Closing it hides it unless the program
// is quitting; it is never destroyed while the program runs, so the interface keeps its state.
class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  // `open_external` receives web and mail addresses of links the user follows inside the page.
  MainWindow(QWebEngineProfile* profile, QWebChannel* channel,
             std::function<void(const QUrl&)> open_external);
  ~MainWindow() override;

  // Restore when minimised, show, give it the keyboard focus.
  void show_main_window();
  // The shortcut's action: hide when visible and focused, otherwise show_main_window().
  void toggle_main_window();
  // From now on a close request closes the window instead of hiding it.
  void allow_close() { quitting_ = true; }

 signals:
  // Files dragged over the window: type is "enter", "over", "leave" or "drop".
  void file_drag(const QString& type, const QStringList& paths);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch_drops(QObject* widget);

  QWebEngineView* view_;
  bool quitting_ = false;
  bool dragging_files_ = false;
};

}  // namespace tandor::host
