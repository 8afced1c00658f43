#include "core/app/host/app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <memory>

namespace tandor::host {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure and CORS-enabled so the interface's ES module scripts load; local so nothing remote may
  // reach it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String("app")) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  // Resource paths have no "..": QUrl has already resolved dot segments, and the resource system
  // does not reach outside the program.
  auto file = std::make_unique<QFile>(QStringLiteral(":/ui") + path);
  if (!file->exists() || !file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  static const QMimeDatabase mime_db;
  QByteArray mime = mime_db.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
  if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs")))
    mime = "text/javascript";
  QFile* raw = file.release();
  connect(job, &QObject::destroyed, raw, &QObject::deleteLater);
  job->reply(mime, raw);
}

}  // namespace tandor::host
