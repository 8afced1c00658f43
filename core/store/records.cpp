#include "core/store/records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/platform/app_paths.h"
#include "core/store/file_io.h"
#include "core/store/summary.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct KindInfo {
  const char* folder;
  const char* bad_id;
};

KindInfo info(RecordKind kind) {
  return kind == RecordKind::kConversation ? KindInfo{"conversations", "id hội thoại không hợp lệ"}
                                           : KindInfo{"projects", "id dự án không hợp lệ"};
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The kind's sub-folder, created with any missing parent. The store folder holds private data,
// so a folder created here is readable by its owner only.
Result<fs::path> sub_folder(const fs::path& store_dir, RecordKind kind) {
  std::error_code ec;
  if (!fs::exists(store_dir, ec)) {
    if (auto error = platform::create_private_dir(store_dir); !error.empty()) return fail(error);
  }
  const fs::path dir = store_dir / info(kind).folder;
  if (auto error = platform::create_private_dir(dir); !error.empty()) return fail(error);
  return dir;
}

// A record file that cannot be read as a record; `detail` is the reader's description.
std::string damaged(RecordKind kind, const std::string& detail) {
  return std::string(kind == RecordKind::kConversation ? "Tệp hội thoại" : "Tệp dự án") +
         " bị hỏng nên không mở được (" + detail + ")";
}

// Every entry of the sub-folder, in enumeration order; the content decides what is listed.
template <typename F>
Result<void> for_each_entry(const fs::path& store_dir, RecordKind kind, F&& visit) {
  TRY_ASSIGN(const fs::path dir, sub_folder(store_dir, kind));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    visit(it->path());
  }
  return {};
}

}  // namespace

Result<fs::path> record_path(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  if (!valid_id(id)) return fail(info(kind).bad_id);
  TRY_ASSIGN(const fs::path dir, sub_folder(store_dir, kind));
  return dir / (std::string(id) + ".json");
}

Result<json> load_record(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  TRY_ASSIGN(const fs::path file, record_path(store_dir, kind, id));
  auto bytes = read_file(file);
  if (bytes.ok() && !is_valid_utf8(*bytes))
    bytes = fail(damaged(kind, "stream did not contain valid UTF-8"));
  if (!bytes.ok()) {
    if (kind == RecordKind::kProject) return fail("Không tìm thấy dự án");
    return std::move(bytes).take_error();
  }
  auto record = parse_json(*bytes);
  if (!record.ok()) return fail(damaged(kind, record.error()));
  return record;
}

Result<void> save_record(const fs::path& store_dir, RecordKind kind, const json& record) {
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) {
    return fail("thiếu id");
  }
  TRY_ASSIGN(const fs::path file,
             record_path(store_dir, kind, record["id"].get_ref<const std::string&>()));
  // nlohmann's objects are ordered maps keyed by std::string, whose comparison is byte order.
  const std::string bytes = record.dump(-1, ' ', false, json::error_handler_t::replace);
  fs::path temporary = file;
  temporary.replace_extension(".json.tmp");
  {
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temporary.c_str(), "wb"),
                                                        std::fclose);
    if (!out) return fail(errno_text());
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
      return fail(errno_text());
    if (std::fclose(out.release()) != 0) return fail(errno_text());
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<void> delete_record(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  TRY_ASSIGN(const fs::path file, record_path(store_dir, kind, id));
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove(file, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<json> list_conversations(const fs::path& store_dir) {
  std::vector<ConversationSummary> summaries;
  SummaryReader reader;
  TRY_VOID(for_each_entry(store_dir, RecordKind::kConversation, [&](const fs::path& file) {
    if (auto s = reader.conversation(file)) summaries.push_back(std::move(*s));
  }));
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  json out = json::array();
  for (auto& s : summaries) {
    out.push_back({{"id", std::move(s.id)},
                   {"title", std::move(s.title)},
                   {"updated_at", s.updated_at},
                   {"project_id", s.project_id ? json(std::move(*s.project_id)) : json(nullptr)}});
  }
  return out;
}

Result<json> list_projects(const fs::path& store_dir) {
  std::vector<std::pair<std::string, ProjectSummary>> summaries;
  SummaryReader reader;
  TRY_VOID(for_each_entry(store_dir, RecordKind::kProject, [&](const fs::path& file) {
    if (auto s = reader.project(file)) {
      std::string key = unicode_lower(s->name);
      summaries.emplace_back(std::move(key), std::move(*s));
    }
  }));
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::array();
  for (auto& [key, s] : summaries) {
    out.push_back({{"id", std::move(s.id)},
                   {"name", std::move(s.name)},
                   {"instructions", std::move(s.instructions)},
                   {"file_names", std::move(s.file_names)},
                   {"updated_at", s.updated_at}});
  }
  return out;
}

}  // namespace tandor::store
