// tandor: the desktop program. Builds the core's runtime, then the window with the interface, the
// tray icon and the global shortcut, and runs until the tray's "Thoát".
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/app/host/app_scheme.h"
#include "core/app/host/bridge.h"
#include "core/app/host/dialog_look.h"
#include "core/app/host/global_shortcut.h"
#include "core/app/host/main_window.h"
#include "core/app/host/qt_vietnamese.h"
#include "core/app/host/scene_renderer.h"
#include "core/app/host/single_instance.h"
#include "core/app/host/tray.h"
#include "core/app/runtime.h"

namespace {

using tandor::Result;
namespace host = tandor::host;

constexpr unsigned kContextStackBytes = 8U << 20U;
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// What the window needs from the program's own resources: the interface entry, the injected bridge
// script and the application icon.
struct AppContext {
  QString bridge_script;
  QList<QImage> icon_images;
};

// Publishes window.tandorBridge: a promise of the bridge object, resolved once the channel is up.
QString bridge_bootstrap() {
  return QStringLiteral(R"JS(
  if (location.protocol === "tandor:" && !window.tandorBridge) {
    window.tandorBridge = new Promise(function (resolve) {
      function connect() {
        if (typeof qt === "undefined" || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
        new QWebChannel(qt.webChannelTransport, function (channel) { resolve(channel.objects.tandor); });
      }
      connect();
    });
  }
)JS");
}

Result<AppContext> build_context() {
  AppContext context;
  if (!QFile::exists(QStringLiteral(":/ui/index.html")))
    return tandor::fail("thiếu giao diện (index.html) trong chương trình");
  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channel_js.open(QIODevice::ReadOnly)) return tandor::fail("thiếu qwebchannel.js");
  context.bridge_script = QStringLiteral("(function () {\n") +
                          QString::fromUtf8(channel_js.readAll()) + bridge_bootstrap() +
                          QStringLiteral("})();\n");
  for (int size : kIconSizes) {
    QImage image(QStringLiteral(":/icons/tandor-%1.png").arg(size));
    if (image.isNull()) return tandor::fail("thiếu biểu tượng " + std::to_string(size) + " px");
    context.icon_images << image;
  }
  return context;
}

// Builds the context on a thread of its own with a large stack and waits for it.
Result<AppContext> build_context_on_thread() {
  Result<AppContext> result = tandor::fail("luồng dựng ngữ cảnh không chạy");
  QThread* thread = QThread::create([&result] { result = build_context(); });
  thread->setStackSize(kContextStackBytes);
  thread->start();
  thread->wait();
  delete thread;
  return result;
}

int run(int argc, char** argv, tandor::app::Runtime& runtime) {
  host::register_app_scheme();
  QApplication::setApplicationName(QStringLiteral("tandor"));
  QApplication::setApplicationDisplayName(QStringLiteral("Veltrim"));
  QApplication::setApplicationVersion(QStringLiteral(TANDOR_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("vn.tandor.app"));
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Before the web engine starts: it draws its frames the way the window will show them.
  host::choose_scene_renderer(QApplication::arguments());
  host::use_vietnamese(app);
  host::use_dialog_style(app);

  // Single instance first: a second start hands over before it shows anything.
  host::SingleInstance instance;
  if (instance.hand_over_to_running()) return 0;
  if (!instance.listen()) {
    std::cerr << "[host] không mở được kênh một phiên bản: " << instance.error().toStdString()
              << std::endl;
  }

  auto context = build_context_on_thread();
  if (!context.ok()) {
    std::cerr << "Không dựng được ngữ cảnh ứng dụng: " << context.error() << std::endl;
    return 101;
  }
  QIcon icon;
  for (const QImage& image : context->icon_images) icon.addPixmap(QPixmap::fromImage(image));
  QApplication::setWindowIcon(icon);

  // The interface's storage (its preferences) lives in a persistent profile of its own.
  auto* profile = new QWebEngineProfile(QStringLiteral("vn.tandor.app"));
  auto* scheme_handler = new host::AppSchemeHandler(profile);
  profile->installUrlSchemeHandler(host::kAppScheme, scheme_handler);
  QWebEngineScript script;
  script.setName(QStringLiteral("tandor-bridge"));
  script.setSourceCode(context->bridge_script);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile->scripts()->insert(script);

  auto* bridge = new host::Bridge(*runtime.dispatcher, runtime.services.opener);
  auto* channel = new QWebChannel();
  channel->registerObject(QStringLiteral("tandor"), bridge);

  auto opener = runtime.services.opener;
  auto open_external = [opener](const QUrl& url) {
    // Fully encoded: the address as the page had it, with no space decoded for show.
    std::thread([opener, address = url.toString(QUrl::FullyEncoded).toStdString()] {
      (void)opener->open_url(address);
    }).detach();
  };
  auto* window = new host::MainWindow(profile, channel, open_external);
  bridge->set_dialog_parent(window);
  QObject::connect(window, &host::MainWindow::file_drag, bridge, &host::Bridge::report_file_drag);
  QObject::connect(&instance, &host::SingleInstance::activation_requested, window,
                   &host::MainWindow::show_main_window);

  auto quit = [window](int code) {
    window->allow_close();
    QCoreApplication::exit(code);
  };
  // After an installed update: let the new program become the running instance, then end. The
  // installer names the program it checked (a regular file of the new release); only that starts.
  runtime.services.restart = [&instance, quit](const std::string& program) {
    const QString next =
        program.empty() ? QCoreApplication::applicationFilePath() : QString::fromStdString(program);
    QMetaObject::invokeMethod(
        qApp,
        [&instance, quit, next] {
          instance.stop();
          QProcess::startDetached(next, {});
          quit(0);
        },
        Qt::QueuedConnection);
  };

  // Set-up: the global shortcut, then the tray icon.
  host::GlobalShortcut shortcut;
  auto shortcut_ready = shortcut.install();
  if (shortcut_ready.ok()) shortcut_ready = shortcut.register_shortcut();
  if (!shortcut_ready.ok()) {
    std::cerr << "Không đăng ký được phím tắt (có thể app khác đang dùng): "
              << shortcut_ready.error() << std::endl;
  }
  QObject::connect(&shortcut, &host::GlobalShortcut::pressed, window,
                   &host::MainWindow::toggle_main_window);

  if (!host::Tray::available()) {
    std::cerr << "[host] chưa có khay hệ thống; biểu tượng sẽ hiện khi khay sẵn sàng" << std::endl;
  }
  host::Tray tray(icon);
  QObject::connect(&tray, &host::Tray::show_requested, window, &host::MainWindow::show_main_window);
  QObject::connect(&tray, &host::Tray::quit_requested, window, [quit] { quit(0); });

  window->show_main_window();
  const int code = QApplication::exec();

  // Commands still running keep the core's state in use: the process ends without waiting for them.
  // The web engine's page and profile go first so its helper processes shut down cleanly.
  window->hide();
  delete window;
  delete profile;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  auto runtime = tandor::app::Runtime::create({});
  if (!runtime.ok()) {
    std::cerr << "Không tạo được trình khách HTTP: " << runtime.error() << std::endl;
    return 1;
  }
  (*runtime)->ctx.app_version = TANDOR_VERSION;
  const int code = run(argc, argv, **runtime);
  std::fflush(nullptr);
  // Running commands still use the runtime on their threads; it is not torn down.
  std::_Exit(code);
}
