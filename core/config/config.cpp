#include "core/config/config.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "core/base/json.h"
#include "core/base/message.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/platform/app_paths.h"
#include "core/platform/files.h"

namespace tandor::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Where each member of each object of an already valid JSON text lies, so that the checks after
// parsing can name a line and column, and so that a member given twice is caught (the parser keeps
// the last one silently).
class PositionMap {
 public:
  struct Object {
    size_t close = 0;                      // offset of the closing brace
    std::map<std::string, size_t> values;  // member name -> offset of its value
  };

  explicit PositionMap(const std::string& text) : text_(text) {}

  // Fails with the description of the first duplicated member.
  Result<void> scan() {
    top_ =
        skip_ws(text_.starts_with("\xEF\xBB\xBF") ? 3 : 0);  // the parser accepts a byte-order mark
    return value(top_).ok() ? Result<void>{} : Result<void>{fail(duplicate_)};
  }
  // Offset of the document's value.
  [[nodiscard]] size_t top() const { return top_; }

  [[nodiscard]] const Object* object_at(size_t open) const {
    auto it = objects_.find(open);
    return it == objects_.end() ? nullptr : &it->second;
  }

  [[nodiscard]] std::string where(size_t offset) const { return json_position(text_, offset); }

 private:
  size_t skip_ws(size_t pos) const {
    while (pos < text_.size() &&
           (text_[pos] == ' ' || text_[pos] == '\t' || text_[pos] == '\n' || text_[pos] == '\r')) {
      ++pos;
    }
    return pos;
  }

  size_t string_end(size_t pos) const {  // pos at the opening quote; returns past the closing one
    ++pos;
    while (pos < text_.size() && text_[pos] != '"') pos += (text_[pos] == '\\') ? 2 : 1;
    return pos + 1;
  }

  // Returns the offset just past the value that starts at `pos`, or an error on a duplicate.
  Result<size_t> value(size_t pos) {
    if (pos >= text_.size()) return pos;
    const char c = text_[pos];
    if (c == '"') return string_end(pos);
    if (c == '[') {
      pos = skip_ws(pos + 1);
      while (pos < text_.size() && text_[pos] != ']') {
        TRY_ASSIGN(pos, value(pos));
        pos = skip_ws(pos);
        if (pos < text_.size() && text_[pos] == ',') pos = skip_ws(pos + 1);
      }
      return pos + 1;
    }
    if (c == '{') {
      const size_t open = pos;
      Object object;
      pos = skip_ws(pos + 1);
      while (pos < text_.size() && text_[pos] != '}') {
        const size_t key_start = pos;
        const size_t key_end = string_end(pos);
        // The same reader as the document's, so a key reads as the document has it.
        auto parsed_key =
            parse_json(std::string_view(text_).substr(key_start, key_end - key_start));
        const std::string key = parsed_key.ok() && parsed_key->is_string()
                                    ? parsed_key->get<std::string>()
                                    : std::string();
        pos = skip_ws(key_end);
        pos = skip_ws(pos + 1);  // the colon
        if (!object.values.emplace(key, pos).second) {
          duplicate_ = "duplicate member \"" + key + "\" " + where(key_start);
          return fail(duplicate_);
        }
        TRY_ASSIGN(pos, value(pos));
        pos = skip_ws(pos);
        if (pos < text_.size() && text_[pos] == ',') pos = skip_ws(pos + 1);
      }
      object.close = pos;
      objects_[open] = std::move(object);
      return pos + 1;
    }
    while (pos < text_.size() && text_[pos] != ',' && text_[pos] != ']' && text_[pos] != '}' &&
           text_[pos] != ' ' && text_[pos] != '\n' && text_[pos] != '\t' && text_[pos] != '\r') {
      ++pos;
    }
    return pos;
  }

  const std::string& text_;
  std::map<size_t, Object> objects_;
  std::string duplicate_;
  size_t top_ = 0;
};

const char* type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::discarded:
      return "nothing";
    default:
      return "a number";
  }
}

// Reads the members of one parsed object with their positions for error descriptions.
struct Reader {
  const json& object;
  const PositionMap::Object& positions;
  const PositionMap& map;
  std::string context;  // "" for the top level, else " in \"company\""

  // nullopt: absent or (when allowed) null. Fails on a value of another type.
  Result<std::optional<std::string>> text(const std::string& name, bool required,
                                          bool null_allowed) const {
    auto it = object.find(name);
    if (it == object.end() || (it->is_null() && null_allowed && !required)) {
      if (required) {
        return fail("missing member \"" + name + "\"" + context + " " + map.where(positions.close));
      }
      return std::optional<std::string>{};
    }
    if (!it->is_string()) {
      return fail("member \"" + name + "\"" + context + " must be a string, found " +
                  type_name(*it) + " " + map.where(positions.values.at(name)));
    }
    return std::optional<std::string>(it->get<std::string>());
  }
};

Result<Config> parse_config(const std::string& text) {
  TRY_ASSIGN(const json document, parse_json(text));
  PositionMap map(text);
  TRY_VOID(map.scan());
  const size_t top_open = map.top();
  // The scan and the parser read the same text, so an object for one is an object for the other.
  const auto* top_positions = map.object_at(top_open);
  if (!document.is_object() || top_positions == nullptr) {
    return fail(std::string("expected a configuration object, found ") + type_name(document) + " " +
                map.where(top_open));
  }
  const Reader top{document, *top_positions, map, ""};

  Config config;
  TRY_ASSIGN(auto gateway_url, top.text("gateway_url", true, false));
  config.gateway_url = strip_trailing_slashes(*gateway_url);

  auto company_it = document.find("company");
  if (company_it != document.end() && !company_it->is_null()) {
    const size_t at = top.positions.values.at("company");
    const auto* company_positions = map.object_at(at);
    if (!company_it->is_object() || company_positions == nullptr) {
      return fail("member \"company\" must be an object or null, found " +
                  std::string(type_name(*company_it)) + " " + map.where(at));
    }
    const Reader company{*company_it, *company_positions, map, " in \"company\""};
    CompanyLogin login;
    TRY_ASSIGN(auto tenant, company.text("tenant_id", true, false));
    TRY_ASSIGN(auto client, company.text("client_id", true, false));
    TRY_ASSIGN(auto scope, company.text("gateway_scope", true, false));
    TRY_ASSIGN(auto authority, company.text("authority_host", false, true));
    login.tenant_id = *tenant;
    login.client_id = *client;
    login.gateway_scope = *scope;
    login.authority_host = strip_trailing_slashes(authority.value_or(kDefaultAuthorityHost));
    config.company = std::move(login);
    return config;
  }

  // The older layout kept the company settings at the top level.
  TRY_ASSIGN(auto tenant, top.text("tenant_id", false, true));
  TRY_ASSIGN(auto client, top.text("client_id", false, true));
  TRY_ASSIGN(auto scope, top.text("gateway_scope", false, true));
  TRY_ASSIGN(auto authority, top.text("authority_host", false, true));
  if (tenant && client && scope) {
    config.company =
        CompanyLogin{*tenant, *client, *scope,
                     strip_trailing_slashes(authority.value_or(kDefaultAuthorityHost))};
  }
  return config;
}

}  // namespace

fs::path config_file_path(const fs::path& config_dir) {
  return config_dir / "config.json";
}

// The configuration is a few lines; anything far larger is no configuration of this program.
constexpr uint64_t kMaxConfigBytes = uint64_t{1} << 20;

Result<Config> load_config(const fs::path& config_dir) {
  const fs::path path = config_file_path(config_dir);
  // A file that is not there yet is no configuration. One that is there but cannot be read (a file
  // standing where a folder of its path should be, a folder in its place, no permission) is a
  // fault to show with its cause: taken for a missing one, it would send the user through a setup
  // that cannot save either.
  if (auto blocker = platform::path_in_the_way(path, false))
    return fail(platform::in_the_way_text("Không đọc được cấu hình", *blocker));
  const auto unreadable = [&](const std::string& detail) {
    return fail(with_detail("Không đọc được tệp cấu hình " + path.string() +
                                ". Hãy kiểm tra quyền đọc của tệp và thư mục, rồi thử lại",
                            detail, "."));
  };
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(status)))
    return fail(std::string(kNotConfigured));
  if (ec) return unreadable(ec.message());
  // Opened so that a save by another process can replace it meanwhile (on Windows too); a FIFO or
  // a device in its place is refused rather than waited on or read without end.
  std::string text;
  if (auto read = platform::read_regular_file(path, text, kMaxConfigBytes); !read.ok())
    return fail("Không đọc được tệp cấu hình " + path_utf8(path) + ": " + read.error() + ".");
  if (!is_valid_utf8(text)) return fail(std::string(kNotConfigured));
  auto config = parse_config(text);
  if (!config.ok())
    return fail("File cấu hình " + path_utf8(path) + " không hợp lệ: " + config.error());
  return config;
}

std::string serialize_config(const Config& config) {
  nlohmann::ordered_json out;
  out["gateway_url"] = config.gateway_url;
  out["company"] = nullptr;
  if (config.company) {
    out["company"] = nlohmann::ordered_json{{"tenant_id", config.company->tenant_id},
                                            {"client_id", config.company->client_id},
                                            {"gateway_scope", config.company->gateway_scope},
                                            {"authority_host", config.company->authority_host}};
  }
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

constexpr std::string_view kNotWritten = "Không ghi được cấu hình";

// What the user reads when the folder or the disk refuses a write: the folder, what to check, and
// the system's words.
Error write_failure(const fs::path& config_dir, const std::string& detail) {
  return fail(with_detail(std::string(kNotWritten) + " vào thư mục " + config_dir.string() +
                              ". Hãy kiểm tra thư mục cho phép ghi và ổ đĩa còn chỗ trống, rồi "
                              "thử lại",
                          detail, "."));
}

// Taken by every writer of config.json, so a read-modify-write never loses another's update.
Result<platform::FileLock> lock_config(const fs::path& config_dir) {
  if (auto blocker = platform::path_in_the_way(config_dir, true))
    return fail(platform::in_the_way_text(kNotWritten, *blocker));
  if (auto error = platform::create_private_dir(config_dir); !error.empty())
    return write_failure(config_dir, error);
  auto lock = platform::FileLock::acquire(config_dir / "config.json.lock");
  if (!lock.ok()) return write_failure(config_dir, lock.error());
  return lock;
}

Result<void> write_config(const fs::path& config_dir, const Config& config) {
  const fs::path path = config_file_path(config_dir);
  if (auto blocker = platform::path_in_the_way(path, false))
    return fail(platform::in_the_way_text(kNotWritten, *blocker));
  auto written = platform::write_file_atomic(path, serialize_config(config));
  if (!written.ok()) return write_failure(config_dir, written.error());
  return {};
}

}  // namespace

Result<void> save_config(const fs::path& config_dir, const Config& config) {
  TRY_ASSIGN(const auto lock, lock_config(config_dir));
  return write_config(config_dir, config);
}

Result<Config> update_config(const fs::path& config_dir, const ConfigChange& change) {
  TRY_ASSIGN(const auto lock, lock_config(config_dir));
  auto current = load_config(config_dir);
  auto next = change(current);
  if (!next) return current;
  TRY_VOID(write_config(config_dir, *next));
  return *next;
}

Result<void> delete_config(const fs::path& config_dir) {
  std::error_code ec;
  if (!fs::exists(config_dir, ec)) return {};
  TRY_ASSIGN(const auto lock, lock_config(config_dir));
  fs::remove(config_file_path(config_dir), ec);
  if (ec) return write_failure(config_dir, ec.message());
  return {};
}

}  // namespace tandor::config
