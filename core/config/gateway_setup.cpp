#include "core/config/gateway_setup.h"

#include <tandor/build_info.h>

#include <array>
#include <optional>
#include <system_error>

#include "core/base/json.h"
#include "core/base/message.h"
#include "core/base/utf8.h"
#include "core/net/url.h"

namespace tandor::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string example_suffix() {
  return std::string(" (ví dụ đúng: ") + build::kExampleHost + " hoặc localhost:8080)";
}

std::optional<std::array<unsigned, 4>> ipv4_octets(const std::string& host) {
  std::array<unsigned, 4> octets{};
  size_t index = 0;
  size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || ++index == 4) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      octets[index] = octets[index] * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (index != 3 || digits == 0) return std::nullopt;
  return octets;
}

// Hosts for which plain http is allowed. `host` is the URL parser's serialisation.
bool is_internal_host(const std::string& host) {
  if (host.starts_with("[")) return host == "[::1]";
  if (auto o = ipv4_octets(host)) {
    const unsigned a = (*o)[0];
    const unsigned b = (*o)[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
  }
  return host == "localhost" || host.ends_with(".localhost") || host.find('.') == std::string::npos;
}

// Hosts of this machine, the only ones a sign-in authority may be reached on over plain http (a
// stand-in identity platform): the tokens never cross a network in clear.
bool is_loopback_host(const std::string& host) {
  if (host.starts_with("[")) return host == "[::1]";
  if (auto o = ipv4_octets(host)) return (*o)[0] == 127;
  return host == "localhost" || host.ends_with(".localhost");
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string unreachable_text(const std::string& origin) {
  return "Không kết nối được " + origin + ". Kiểm tra lại địa chỉ hoặc mạng.";
}

constexpr const char* kNotAGateway = "Địa chỉ này không phải máy chủ AI";

bool present(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && !it->is_null();
}

}  // namespace

Result<std::string> normalize_gateway_address(std::string_view typed) {
  const std::string address = without_trailing_slashes(trim_unicode_space(typed));
  if (address.empty()) return fail("Hãy nhập địa chỉ máy chủ AI");
  if (has_unicode_space(address)) return fail("Địa chỉ không được có dấu cách" + example_suffix());

  // A web scheme is given also when a browser would read one: "https:\\ai.congty.vn" and
  // "https:/ai.congty.vn" are https://ai.congty.vn to it, not a host named "https".
  auto as_typed = net::parse_url_origin(address);
  const bool scheme_given =
      address.find("://") != std::string::npos ||
      (as_typed && (as_typed->scheme == "http" || as_typed->scheme == "https"));
  auto url = scheme_given ? std::move(as_typed) : net::parse_url_origin("http://" + address);
  if (!url) return fail("Địa chỉ \"" + address + "\" không hợp lệ" + example_suffix());
  if (!url->host || url->host->empty())
    return fail("Địa chỉ \"" + address + "\" thiếu tên máy chủ");

  const bool internal = is_internal_host(*url->host);
  if (!scheme_given && !internal) {
    url->scheme = "https";
    if (url->port == net::default_port("https")) url->port.reset();
  }
  if (url->scheme == "http") {
    if (!internal)
      return fail("Máy chủ AI trên Internet phải dùng https:// (http chỉ dùng cho máy nội bộ)");
  } else if (url->scheme != "https") {
    return fail("Không hỗ trợ giao thức " + url->scheme + "://");
  }
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

Result<json> probe_gateway(const SetupEnv& env, const std::string& origin) {
  net::Request request;
  request.method = "GET";
  request.url = origin + "/v1/client-config";
  request.total_timeout = env.probe_limit;
  auto response = env.http.send(request);
  if (!response.ok()) return fail(unreachable_text(origin));
  // The status is not looked at: a gateway explains a refusal in the "error" member.
  // What was wrong goes in parentheses: a proxy's page, a cut answer and another service differ
  // in what the user or their administrator should look at.
  const auto not_a_gateway = [](std::string_view detail) {
    return fail(with_detail(kNotAGateway, detail));
  };
  if (response->body_error) return not_a_gateway(*response->body_error);
  auto parsed = parse_json(response->body);
  if (!parsed.ok()) return not_a_gateway(parsed.error());
  if (!parsed->is_object()) return not_a_gateway("câu trả lời không phải một đối tượng JSON");
  json answer = std::move(*parsed);
  if (auto error = message_member(answer, "error")) return fail(*error);
  if (present(answer, "company") || present(answer, "personal")) return answer;
  return not_a_gateway("câu trả lời không có \"company\" hay \"personal\"");
}

Result<void> check_authority_host(std::string_view authority_host) {
  const auto refused = [&](const std::string& why) {
    return fail(with_detail(
        "Địa chỉ đăng nhập công ty không hợp lệ; hãy báo bộ phận IT kiểm tra cấu hình của máy chủ "
        "AI",
        "authority_host \"" + decode_utf8_lossy(authority_host.substr(0, 200)) + "\": " + why));
  };
  const auto url = net::parse_url_origin(authority_host);
  if (!url || !url->host || url->host->empty()) return refused("không phải địa chỉ web");
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(*url->host)))
    return refused("phải dùng https://");
  if (net::has_space_or_control(authority_host))
    return refused("có khoảng trắng hoặc ký tự điều khiển");
  if (!net::spells_origin_plainly(authority_host, *url))
    return refused("cách viết có thể dẫn tới máy khác");
  return {};
}

Result<std::optional<CompanyLogin>> company_from_client_config(const json& client_config) {
  using None = std::optional<CompanyLogin>;
  auto company = client_config.find("company");
  if (company == client_config.end() || !company->is_object()) return None();
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = company->find(name);
    if (it == company->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto tenant = text("tenant_id");
  auto client = text("client_id");
  auto scope = text("gateway_scope");
  if (!tenant || !client || !scope) return None();
  std::string authority = kDefaultAuthorityHost;
  if (auto it = company->find("authority_host"); it != company->end() && !it->is_null()) {
    if (!it->is_string()) return None();
    authority = without_trailing_slashes(it->get<std::string>());
    // Judged before it is saved: the browser and the token requests go there.
    TRY_VOID(check_authority_host(authority));
  }
  return None(CompanyLogin{*tenant, *client, *scope, authority});
}

Result<Config> setup_gateway_from_address(const SetupEnv& env, std::string_view typed) {
  TRY_ASSIGN(std::string origin, normalize_gateway_address(typed));
  TRY_ASSIGN(json answer, probe_gateway(env, origin));
  TRY_ASSIGN(auto company, company_from_client_config(answer));
  Config config{origin, std::move(company)};
  TRY_VOID(save_config(env.config_dir, config));
  return config;
}

Result<Config> ensure_builtin_gateway(const SetupEnv& env, std::string_view builtin_url,
                                      const std::function<void()>& clear_session) {
  auto loaded = load_config(env.config_dir);
  if (!loaded.ok() && loaded.error() != kNotConfigured) return loaded;
  TRY_ASSIGN(std::string builtin, normalize_gateway_address(builtin_url));
  if (loaded.ok()) {
    if (loaded->gateway_url == builtin) return loaded;
    // The saved gateway is another one: its session must not be sent to the built-in gateway.
    clear_session();
  }
  TRY_ASSIGN(json answer, probe_gateway(env, builtin));
  TRY_ASSIGN(auto company, company_from_client_config(answer));
  const Config fresh{builtin, std::move(company)};
  return update_config(env.config_dir, [&](const Result<Config>& now) -> std::optional<Config> {
    // Another start set the built-in gateway up meanwhile: keep what it wrote.
    if (now.ok() && now->gateway_url == builtin) return std::nullopt;
    return fresh;
  });
}

Result<json> refresh_server_info(const SetupEnv& env) {
  TRY_ASSIGN(Config config, load_config(env.config_dir));
  TRY_ASSIGN(json answer, probe_gateway(env, config.gateway_url));
  bool current = false;
  if (!config.company) {
    current = !present(answer, "company");
  } else if (present(answer, "company") && answer["company"].is_object()) {
    auto client = answer["company"].find("client_id");
    current = client != answer["company"].end() && client->is_string() &&
              client->get<std::string>() == config.company->client_id;
  }
  if (!current) {
    // Best effort: the answer is what the caller needs; a failed rewrite shows up next time. The
    // gateway is asked again, as a setup of the saved address would; a file changed meanwhile
    // (another address set up, or the configuration reset) is newer than these answers and stays.
    auto origin = normalize_gateway_address(config.gateway_url);
    auto again = origin.ok() ? probe_gateway(env, *origin) : Result<json>(fail(""));
    auto company = again.ok() ? company_from_client_config(*again)
                              : Result<std::optional<CompanyLogin>>(fail(""));
    if (company.ok()) {
      const Config fresh{*origin, std::move(*company)};
      (void)update_config(env.config_dir, [&](const Result<Config>& now) -> std::optional<Config> {
        if (!now.ok() || *now != config) return std::nullopt;
        return fresh;
      });
    }
  }
  return answer;
}

}  // namespace tandor::config
