#include "core/app/opener_policy.h"

#include "core/net/url.h"

namespace tandor::app {

Result<void> check_openable_url(const std::string& url) {
  // Read as the browser will read it; what it would clean up first must not be there at all, since
  // the system's opener reads the text before the browser does.
  const auto parsed = net::parse_url_origin(url);
  const std::string scheme = parsed ? parsed->scheme : std::string();
  const bool web = scheme == "http" || scheme == "https";
  if (!parsed || (!web && scheme != "mailto")) {
    return fail("Chỉ mở được địa chỉ web (http, https) hoặc thư (mailto): " + url);
  }
  if (net::has_space_or_control(url)) {
    return fail("Địa chỉ có khoảng trắng hoặc ký tự điều khiển, không mở được: " + url);
  }
  if (web && parsed->host.value_or("").empty())
    return fail("Địa chỉ web thiếu tên máy chủ: " + url);
  if (web && !net::spells_origin_plainly(url, *parsed))
    return fail("Địa chỉ web viết khác cách trình duyệt đọc, không mở được: " + url);
  return {};
}

namespace {

class CheckedOpener final : public platform::Opener {
 public:
  explicit CheckedOpener(std::shared_ptr<platform::Opener> system) : system_(std::move(system)) {}
  Result<void> open_url(const std::string& url) override {
    TRY_VOID(check_openable_url(url));
    return system_->open_url(url);
  }

 private:
  std::shared_ptr<platform::Opener> system_;
};

}  // namespace

std::shared_ptr<platform::Opener> make_checked_opener(std::shared_ptr<platform::Opener> system) {
  return std::make_shared<CheckedOpener>(std::move(system));
}

}  // namespace tandor::app
