#include "core/app/host/scene_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <algorithm>

namespace tandor::host {

namespace {

// The renderer of a throwaway OpenGL context; empty when none can be made.
QString opengl_renderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  QString renderer = name != nullptr ? QString::fromLatin1(name) : QString();
  context.doneCurrent();
  return renderer;
}

}  // namespace

bool gpu_turned_off(const QString& chromium_flags) {
  static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
  const QStringList flags = chromium_flags.split(kSpaces, Qt::SkipEmptyParts);
  return std::ranges::any_of(flags, [](const QString& flag) {
    return flag == QLatin1String("--disable-gpu") ||
           flag == QLatin1String("--disable-gpu-compositing");
  });
}

bool is_software_rasterizer(const QString& gl_renderer) {
  static const QRegularExpression kSoftware(
      QStringLiteral("llvmpipe|softpipe|swrast|software rasterizer|swiftshader"),
      QRegularExpression::CaseInsensitiveOption);
  return kSoftware.match(gl_renderer).hasMatch();
}

bool choose_scene_renderer(const QStringList& arguments) {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
    return QQuickWindow::graphicsApi() == QSGRendererInterface::Software;
  const QString flags =
      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS") + QLatin1Char(' ') + arguments.join(' ');
  bool software = gpu_turned_off(flags);
  // Only where the default draws through OpenGL (Linux); elsewhere it is the system's own API.
  if (!software && QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL) {
    const QString renderer = opengl_renderer();
    // No OpenGL at all: the software renderer is the one that can draw.
    software = renderer.isEmpty() || is_software_rasterizer(renderer);
  }
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return software;
}

}  // namespace tandor::host
