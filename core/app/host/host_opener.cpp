/*
 * Guards the system opener: check_openable_url parses an address strictly and accepts only http or
 * https with a host name, or mailto. HostOpener wraps the given Opener so each open_url runs that
 * check first and forwards the address only when it passes.
 */
#include "core/app/host/host_opener.h"

#include <QUrl>

namespace tandor::host {

Result<void> check_openable_url(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
  if (!parsed.isValid() || (!web && scheme != QLatin1String("mailto"))) {
    return fail("Chỉ mở được địa chỉ web (http, https) hoặc thư (mailto): " + url);
  }
  if (web && parsed.host().isEmpty()) return fail("Địa chỉ web thiếu tên máy chủ: " + url);
  return {};
}

namespace {

class HostOpener final : public platform::Opener {
 public:
  explicit HostOpener(std::shared_ptr<platform::Opener> system) : system_(std::move(system)) {}
  Result<void> open_url(const std::string& url) override {
    TRY_VOID(check_openable_url(url));
    return system_->open_url(url);
  }

 private:
  std::shared_ptr<platform::Opener> system_;
};

}  // namespace

std::shared_ptr<platform::Opener> make_host_opener(std::shared_ptr<platform::Opener> system) {
  return std::make_shared<HostOpener>(std::move(system));
}

}  // namespace tandor::host
