#include "core/store/records.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/base/json.h"
#include "core/base/message.h"
#include "core/base/os_error.h"
#include "core/base/path_text.h"
#include "core/platform/app_paths.h"
#include "core/platform/files.h"
#include "core/store/file_io.h"
#include "core/store/search_index.h"
#include "core/store/summary.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct KindInfo {
  const char* folder;
  const char* bad_id;
  const char* noun;
};

KindInfo info(RecordKind kind) {
  return kind == RecordKind::kConversation
             ? KindInfo{"conversations", "id hội thoại không hợp lệ", "hội thoại"}
             : KindInfo{"projects", "id dự án không hợp lệ", "dự án"};
}

// What the user reads when the disk refuses a change, with the system's words in parentheses.
Error save_error(RecordKind kind, const std::string& detail) {
  return fail(
      with_detail(std::string("Không lưu được ") + info(kind).noun +
                      " trên máy này. Hãy kiểm tra ổ đĩa còn chỗ trống và cho phép ghi, rồi "
                      "thử lại",
                  detail, "."));
}

Error delete_error(RecordKind kind, const std::string& detail) {
  return fail(
      with_detail(std::string("Không xóa được ") + info(kind).noun +
                      " trên máy này. Hãy kiểm tra thư mục dữ liệu cho phép ghi, rồi thử lại",
                  detail, "."));
}

// Names Windows gives to devices in every folder: a file "aux.json" opens the device instead, so a
// load hangs and a save fails. Refused on every system, as a record file travels between machines.
// The id rule admits no dot, so the name with an extension never reaches here.
bool device_name(std::string_view id) {
  std::string upper(id);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || device_name(id)) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The kind's sub-folder, created with any missing parent (private to the user, as the store holds
// private data). Reading does not need it to be creatable: a store on a read-only disk still lists
// and loads, and a sub-folder that is missing there simply holds nothing.
enum class Use { kRead, kWrite };

Result<fs::path> sub_folder(const fs::path& store_dir, RecordKind kind, Use use) {
  const fs::path dir = record_folder(store_dir, kind);
  if (auto error = platform::create_private_dir(dir); !error.empty() && use == Use::kWrite)
    return fail(error);
  return dir;
}

// What a listing shows for a record file that cannot be read, in place of its title or name.
std::string damaged_name(RecordKind kind) {
  return kind == RecordKind::kConversation ? "Tệp hội thoại bị hỏng" : "Tệp dự án bị hỏng";
}

// A record file that cannot be read as a record; `detail` is the reader's description.
std::string damaged(RecordKind kind, const std::string& detail) {
  return with_detail(damaged_name(kind) + " nên không mở được", detail);
}

// A record file whose summary could not be read still lists, marked, so that the user sees it and
// can delete it, also when it is no regular file (a FIFO, a link to a device) and is never read;
// a folder, or an entry that went away meanwhile, does not.
bool lists_as_damaged(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Whether `file` is one that the store never reads as a record (a FIFO, a device, one beyond
// kMaxRecordBytes), rather than one the system would not let it read.
bool never_read_as_record(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  if (!fs::is_regular_file(status)) return true;
  const auto size = fs::file_size(file, ec);
  return !ec && size > kMaxRecordBytes;
}

Result<fs::path> resolve(const fs::path& store_dir, RecordKind kind, std::string_view id, Use use) {
  if (!valid_id(id)) return fail(info(kind).bad_id);
  TRY_ASSIGN(const fs::path dir, sub_folder(store_dir, kind, use));
  return dir / (std::string(id) + ".json");
}

// The id of a record file's name ("{id}.json"), or nothing for any other file: temporaries of a
// save and files that are not records are never listed, so every listed entry can be loaded and
// deleted.
std::optional<std::string> record_file_id(const fs::path& file) {
  const std::string name = path_utf8(file.filename());
  constexpr std::string_view kExtension = ".json";
  if (!name.ends_with(kExtension)) return std::nullopt;
  std::string id = name.substr(0, name.size() - kExtension.size());
  if (!valid_id(id)) return std::nullopt;
  return id;
}

// Temporaries of `file` left by saves that never finished: "{id}.json.tmp" of older versions and
// "{id}.json.tmp-{random}" of write_file_atomic.
void remove_leftover_temporaries(const fs::path& file) {
  const std::string old_name = path_utf8(file.filename()) + ".tmp";
  const std::string prefix = platform::temporary_prefix(file);
  std::error_code ec;
  fs::directory_iterator it(file.parent_path(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_utf8(it->path().filename());
    if (name == old_name || name.starts_with(prefix)) {
      std::error_code ignored;  // a leftover that stays is never listed
      fs::remove(it->path(), ignored);
    }
  }
}

constexpr const char* kOwnerFile = "shared-records-owner";

// Moves the records of the one store that older versions shared into the folder of its owner: the
// first account that came here. Runs under a lock, so two processes never adopt at once.
void adopt_shared_records(const fs::path& app_dir, const fs::path& accounts,
                          std::string_view account, const fs::path& account_dir) {
  std::error_code ec;
  const fs::path shared[] = {app_dir / info(RecordKind::kConversation).folder,
                             app_dir / info(RecordKind::kProject).folder};
  if (!fs::is_directory(shared[0], ec) && !fs::is_directory(shared[1], ec)) return;
  if (!platform::create_private_dir(accounts).empty()) return;
  auto lock = platform::FileLock::acquire(accounts / "shared-records.lock");
  if (!lock.ok()) return;
  std::string owner;
  if (auto stored = read_file(accounts / kOwnerFile); stored.ok()) {
    owner = std::move(*stored);
  } else if (platform::write_file_atomic(accounts / kOwnerFile, account).ok()) {
    owner = account;
  }
  if (owner != account) return;
  for (const fs::path& from : shared) {
    const fs::path to = account_dir / from.filename();
    if (!fs::is_directory(from, ec) || !platform::create_private_dir(to).empty()) continue;
    fs::directory_iterator it(from, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;  // a file that cannot move stays, unshown, until it can
      if (it->is_directory(entry_ec)) continue;
      const fs::path target = to / it->path().filename();
      if (fs::exists(fs::symlink_status(target, entry_ec))) continue;
      fs::rename(it->path(), target, entry_ec);
    }
    std::error_code ignored;  // removes the folder only once nothing stayed in it
    fs::remove(from, ignored);
  }
}

}  // namespace

Result<fs::path> account_store_dir(const fs::path& app_dir, std::string_view folder_name) {
  if (!valid_id(folder_name)) return fail("tên thư mục tài khoản không hợp lệ");
  const fs::path accounts = app_dir / "accounts";
  const fs::path dir = accounts / std::string(folder_name);
  adopt_shared_records(app_dir, accounts, folder_name, dir);
  return dir;
}

fs::path record_folder(const fs::path& store_dir, RecordKind kind) {
  return store_dir / info(kind).folder;
}

Result<void> for_each_record_file(const fs::path& store_dir, RecordKind kind,
                                  const std::function<void(const fs::path&, std::string)>& visit) {
  TRY_ASSIGN(const fs::path dir, sub_folder(store_dir, kind, Use::kRead));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return fail(os_error_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto id = record_file_id(it->path())) visit(it->path(), std::move(*id));
  }
  return {};
}

Result<fs::path> record_path(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  return resolve(store_dir, kind, id, Use::kWrite);
}

namespace {

// The record as its file holds it. Bytes that are not UTF-8 become U+FFFD, as lone surrogate
// escapes do (parse_json), so one bad byte does not hide a whole conversation.
Result<json> read_record(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  TRY_ASSIGN(const fs::path file, resolve(store_dir, kind, id, Use::kRead));
  auto bytes = read_file(file);
  if (!bytes.ok()) {
    if (never_read_as_record(file)) return fail(damaged(kind, bytes.error()));
    if (kind == RecordKind::kProject) return fail("Không tìm thấy dự án");
    return std::move(bytes).take_error();
  }
  auto record = parse_json(*bytes);
  if (!record.ok()) return fail(damaged(kind, record.error()));
  return record;
}

}  // namespace

Result<json> load_record(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  TRY_ASSIGN(json record, read_record(store_dir, kind, id));
  if (record.is_object()) {
    if (auto time = record.find("updated_at"); time != record.end()) *time = record_time(*time);
    // The file's name is the record's id, as the listing shows it: an "id" inside that differs
    // (a file copied or renamed by hand) would make the next save write a second file.
    record["id"] = std::string(id);
  }
  return record;
}

namespace {

// Saves and renames of one kind take turns through this lock, in every process, so a rename
// (read, change, write) never writes over a save made between its read and its write. Without it
// (a folder where no lock file can be made) the write still goes ahead and reports its own error.
std::optional<platform::FileLock> lock_kind(const fs::path& store_dir, RecordKind kind) {
  auto lock = platform::FileLock::acquire(store_dir / (std::string(info(kind).folder) + ".lock"),
                                          std::chrono::seconds(10));
  if (!lock.ok()) return std::nullopt;
  return std::move(*lock);
}

// Writes a record whose id was checked, under the kind's lock held by the caller.
Result<void> write_locked(const fs::path& store_dir, RecordKind kind, const std::string& id,
                          const json& record) {
  auto file = record_path(store_dir, kind, id);
  if (!file.ok()) return save_error(kind, file.error());
  // nlohmann's objects are ordered maps keyed by std::string, whose comparison is byte order.
  auto written = platform::write_file_atomic(
      *file, record.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!written.ok()) return save_error(kind, written.error());
  if (kind == RecordKind::kConversation) index_saved_conversation(store_dir, id);
  return {};
}

// The title a rename stores: one line (line breaks, tabs, other controls and runs of spaces as one
// space, none at the ends), without the invisible controls that make a name read otherwise than
// it is (is_hidden_format), and at most kMaxTitleChars characters, cut between whole characters.
std::string clean_title(std::string_view text) {
  std::string out;
  bool space = false;
  for (size_t pos = 0; pos < text.size();) {
    const auto sequence = utf8_sequence(text, pos);
    const char32_t c = utf8_code_point(text, pos, sequence.length);
    const std::string_view bytes = text.substr(pos, sequence.length);
    pos += sequence.length;
    if (is_hidden_format(c)) continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += bytes;
  }
  out.resize(grapheme_prefix_bytes(out, kMaxTitleChars));
  if (out.ends_with(' ')) out.pop_back();
  return out;
}

}  // namespace

Result<void> save_record(const fs::path& store_dir, RecordKind kind, const json& record) {
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) {
    return fail("thiếu id");
  }
  const auto& id = record["id"].get_ref<const std::string&>();
  if (!valid_id(id)) return fail(info(kind).bad_id);
  if (auto dir = sub_folder(store_dir, kind, Use::kWrite); !dir.ok()) {
    return save_error(kind, dir.error());
  }
  const auto lock = lock_kind(store_dir, kind);
  return write_locked(store_dir, kind, id, record);
}

Result<void> rename_conversation(const fs::path& store_dir, std::string_view id,
                                 std::string_view title) {
  constexpr auto kind = RecordKind::kConversation;
  if (!valid_id(id)) return fail(info(kind).bad_id);
  if (!is_valid_utf8(title)) return fail("Tên hội thoại không hợp lệ (không phải UTF-8).");
  const std::string name = clean_title(title);
  if (name.empty()) return fail("Tên hội thoại không được để trống. Hãy nhập một tên.");
  if (auto dir = sub_folder(store_dir, kind, Use::kWrite); !dir.ok()) {
    return save_error(kind, dir.error());
  }
  const auto lock = lock_kind(store_dir, kind);
  TRY_ASSIGN(json record, read_record(store_dir, kind, id));
  if (!record.is_object()) return fail(damaged(kind, "không phải một đối tượng JSON"));
  record["title"] = name;
  return write_locked(store_dir, kind, std::string(id), record);
}

Result<void> delete_record(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  TRY_ASSIGN(const fs::path file, resolve(store_dir, kind, id, Use::kRead));
  remove_leftover_temporaries(file);
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove(file, ec);
  if (ec) return delete_error(kind, ec.message());
  if (kind == RecordKind::kConversation) index_deleted_conversation(store_dir, id);
  return {};
}

Result<json> list_conversations(const fs::path& store_dir) {
  std::vector<ConversationSummary> summaries;
  SummaryReader reader;
  TRY_VOID(for_each_record_file(
      store_dir, RecordKind::kConversation, [&](const fs::path& file, std::string id) {
        auto s = reader.conversation(file);
        if (!s && lists_as_damaged(file))
          s = ConversationSummary{{}, damaged_name(RecordKind::kConversation), 0, {}};
        if (s) {
          s->id = std::move(id);
          summaries.push_back(std::move(*s));
        }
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
  TRY_VOID(for_each_record_file(store_dir, RecordKind::kProject,
                                [&](const fs::path& file, std::string id) {
                                  auto s = reader.project(file);
                                  if (!s && lists_as_damaged(file)) {
                                    s = ProjectSummary{};
                                    s->name = damaged_name(RecordKind::kProject);
                                  }
                                  if (s) {
                                    s->id = std::move(id);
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
