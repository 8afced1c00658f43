#include "core/app/host/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/app/host/app_scheme.h"

namespace tandor::host {

namespace {

// The page may show only the interface: it never navigates elsewhere and opens no other windows,
// so no outside page ever reaches the bridge. Links to web or mail addresses go to the browser.
class InterfacePage final : public QWebEnginePage {
 public:
  InterfacePage(QWebEngineProfile* profile, QObject* parent,
                std::function<void(const QUrl&)> open_external)
      : QWebEnginePage(profile, parent), open_external_(std::move(open_external)) {
    // The copy buttons of answers, code blocks and share links write the system clipboard; the web
    // engine refuses that to a page unless it is allowed. Only the interface is ever shown here.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
    if (url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String("app"))
      return true;
    if (is_main_frame && type == NavigationTypeLinkClicked) open_external_(url);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType /*type*/) override {
    // A link with target="_blank": the address arrives through a throwaway page that is refused.
    auto* page = new InterfacePage(profile(), this, open_external_);
    connect(page, &QWebEnginePage::urlChanged, page, &QObject::deleteLater);
    return page;
  }

 private:
  std::function<void(const QUrl&)> open_external_;
};

QStringList local_paths(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

MainWindow::MainWindow(QWebEngineProfile* profile, QWebChannel* channel,
                       std::function<void(const QUrl&)> open_external)
    : view_(new QWebEngineView(this)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Veltrim"));
  resize(1100, 760);
  setMinimumSize(560, 480);
  auto* page = new InterfacePage(profile, view_, std::move(open_external));
  page->setWebChannel(channel);
  view_->setPage(page);
  setCentralWidget(view_);
  // Files dropped on the window are reported to the interface as paths instead of being opened by
  // the page. The web view's input widget is created later; watch for it.
  watch_drops(view_);
  view_->setUrl(QUrl(QString::fromLatin1(kAppEntry)));
}

MainWindow::~MainWindow() = default;

void MainWindow::watch_drops(QObject* widget) {
  widget->installEventFilter(this);
  for (QObject* child : widget->children()) {
    if (child->isWidgetType()) watch_drops(child);
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watch_drops(child);
      break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const QStringList paths = local_paths(drag->mimeData());
      if (paths.isEmpty()) break;  // text or links dragged inside the page: the page handles them
      const bool enter = event->type() == QEvent::DragEnter || !dragging_files_;
      dragging_files_ = true;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      emit file_drag(enter ? QStringLiteral("enter") : QStringLiteral("over"), paths);
      return true;
    }
    case QEvent::DragLeave:
      if (!dragging_files_) break;
      dragging_files_ = false;
      emit file_drag(QStringLiteral("leave"), {});
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList paths = local_paths(drop->mimeData());
      if (paths.isEmpty()) break;
      dragging_files_ = false;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      emit file_drag(QStringLiteral("drop"), paths);
      return true;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::show_main_window() {
  // Each step is tried even when an earlier one had no effect.
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::toggle_main_window() {
  if (isVisible() && !isMinimized() && isActiveWindow()) {
    hide();
  } else {
    show_main_window();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  hide();
}

}  // namespace tandor::host
