// Store commands: conversations and projects on the local disk, and the attachment reader.
#include "core/app/command.h"
#include "core/auth/session.h"
#include "core/base/message.h"
#include "core/base/path_text.h"
#include "core/platform/app_paths.h"
#include "core/platform/files.h"
#include "core/store/attachment.h"
#include "core/store/records.h"
#include "core/store/search_index.h"

namespace tandor::app {

namespace {

using store::RecordKind;

// Each account has a store of its own, so whoever signs in next on this machine sees only their own
// conversations and projects; with nobody signed in there is no store to show.
Result<std::filesystem::path> store_dir(CommandEnv& env) {
  // A file where the program's folder should be leaves no store to open for anybody: that, and not
  // the sign-in, is what the user must mend.
  if (auto blocker = platform::path_in_the_way(env.services.config_dir, true)) {
    return fail(platform::in_the_way_text("Không mở được hội thoại và dự án đã lưu", *blocker));
  }
  auto account = auth::signed_in_account(env.ctx.session, env.services);
  if (!account) return fail(std::string(net::kNotSignedIn));
  return store::account_store_dir(env.services.config_dir, auth::account_folder_name(*account));
}

// The record commands touch only local files and run one at a time on the dispatching thread.
void add_sync(CommandRegistry& registry, std::string name, std::vector<ArgSpec> args,
              Handler handler) {
  registry.add(Command{std::move(name), std::move(args), Mode::kSync, std::move(handler)});
}

// Every record command answers "NOT_SIGNED_IN" when nobody is signed in.
void register_kind(CommandRegistry& registry, RecordKind kind, const std::string& noun,
                   Result<json> (*list)(const std::filesystem::path&)) {
  // list_{noun}s: {} -> summaries (conversations newest first, projects by name).
  add_sync(registry, "list_" + noun + "s", {},
           [list](const Args&, CommandEnv& env) -> Result<json> {
             TRY_ASSIGN(const auto dir, store_dir(env));
             return list(dir);
           });
  // load_{noun}: {id} -> the stored record exactly as parsed.
  add_sync(registry, "load_" + noun, {{"id", ArgType::kText}},
           [kind](const Args& args, CommandEnv& env) -> Result<json> {
             TRY_ASSIGN(const auto dir, store_dir(env));
             return store::load_record(dir, kind, args.text("id"));
           });
  // save_{noun}: {<noun>: record with a string id} -> null.
  add_sync(registry, "save_" + noun, {{noun, ArgType::kAny}},
           [kind, noun](const Args& args, CommandEnv& env) -> Result<json> {
             TRY_ASSIGN(const auto dir, store_dir(env));
             return null_or_error(store::save_record(dir, kind, args.value(noun)));
           });
  // delete_{noun}: {id} -> null, also when there was no such record.
  add_sync(registry, "delete_" + noun, {{"id", ArgType::kText}},
           [kind](const Args& args, CommandEnv& env) -> Result<json> {
             TRY_ASSIGN(const auto dir, store_dir(env));
             return null_or_error(store::delete_record(dir, kind, args.text("id")));
           });
}

bool is_markdown_path(const std::filesystem::path& path) {
  std::string extension = path_utf8(path.extension());
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".md" || extension == ".markdown";
}

// The path comes from the save dialog, which always gives a full one. A relative path would be
// written wherever the program happens to run from, so it is refused before its extension is
// looked at: "tệp.md" is a Markdown name, yet no place the user chose.
Result<void> export_markdown(std::string_view path_text, std::string_view text) {
  const std::filesystem::path path = utf8_path(path_text);
  if (!is_full_path(path)) {
    return fail(
        with_detail("Không xuất được hội thoại vì nơi lưu không phải một đường dẫn đầy đủ. "
                    "Hãy chọn nơi lưu trong hộp thoại Lưu tệp",
                    path_text, "."));
  }
  if (!is_markdown_path(path)) {
    return fail(
        with_detail("Chỉ xuất được ra tệp Markdown (.md). Hãy chọn lại tên tệp", path_text, "."));
  }
  auto written = platform::write_file_atomic(path, text);
  if (!written.ok()) {
    return fail(with_detail(
        "Không lưu được tệp. Hãy chọn thư mục khác hoặc kiểm tra quyền ghi, rồi thử lại",
        written.error(), "."));
  }
  return {};
}

// How many results a search may ask for: enough to page through, few enough that marking them stays
// quick.
constexpr size_t kMaxSearchLimit = 1000;

Result<size_t> search_limit(const json& limit) {
  if (limit.is_null()) return store::kSearchLimit;
  if (!limit.is_number_integer() || limit < 1 || limit > kMaxSearchLimit) {
    return fail("Tham số limit của lệnh search_conversations phải là số nguyên từ 1 đến " +
                std::to_string(kMaxSearchLimit));
  }
  return limit.get<size_t>();
}

}  // namespace

void register_store_commands(CommandRegistry& registry) {
  register_kind(registry, RecordKind::kConversation, "conversation", store::list_conversations);
  register_kind(registry, RecordKind::kProject, "project", store::list_projects);

  // search_conversations: {query, onProgress, limit} -> [{id, title, updated_at, project_id,
  // title_parts, snippet}], newest first, at most `limit` (1 to kMaxSearchLimit; null: the first
  // kSearchLimit), so the interface asks one more than it shows to know there are more
  // (store/search_index.h). On a thread of its own: the first search after the index was lost
  // reads every conversation again, and tells {read, total} files on the way.
  registry.add(Command{"search_conversations",
                       {{"query", ArgType::kText},
                        {"onProgress", ArgType::kChannel},
                        {"limit", ArgType::kAnyOrNull}},
                       Mode::kAsync,
                       [](const Args& args, CommandEnv& env) -> Result<json> {
                         TRY_ASSIGN(const size_t limit, search_limit(args.value("limit")));
                         TRY_ASSIGN(const auto dir, store_dir(env));
                         EventChannel& channel = args.channel("onProgress");
                         return store::search_conversations(
                             dir, args.text("query"), limit, [&](size_t read, size_t total) {
                               // A closed window does not stop the search.
                               (void)channel.send({{"read", read}, {"total", total}});
                             });
                       }});
  // rename_conversation: {id, title} -> null; the title is trimmed, an empty one refused.
  add_sync(
      registry, "rename_conversation", {{"id", ArgType::kText}, {"title", ArgType::kText}},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(const auto dir, store_dir(env));
        return null_or_error(store::rename_conversation(dir, args.text("id"), args.text("title")));
      });
  // export_markdown: {path, text} -> null. Writes a conversation exported by the interface to the
  // path the user chose in the save dialog, atomically. Only Markdown files: a call that names
  // another kind of file (a program, a configuration) is refused.
  add_sync(registry, "export_markdown", {{"path", ArgType::kText}, {"text", ArgType::kText}},
           [](const Args& args, CommandEnv&) -> Result<json> {
             return null_or_error(export_markdown(args.text("path"), args.text("text")));
           });

  // read_attachment: {path} -> Attachment {name, kind, media_type, data, truncated}. Reads the
  // file on a worker thread so a large file never holds up the window.
  registry.add(Command{"read_attachment",
                       {{"path", ArgType::kText}},
                       Mode::kAsync,
                       [](const Args& args, CommandEnv&) {
                         return store::read_attachment(utf8_path(args.text("path")));
                       }});
  // check_pasted_attachment: {name, size (bytes)} -> null, or the error read_pasted_attachment
  // would give for that name and size: the window asks before it reads a pasted file's bytes.
  add_sync(registry, "check_pasted_attachment", {{"name", ArgType::kText}, {"size", ArgType::kAny}},
           [](const Args& args, CommandEnv&) -> Result<json> {
             const json& size = args.value("size");
             if (!size.is_number_integer() || size < 0)
               return fail("Kích thước file dán không hợp lệ (size phải là số nguyên không âm)");
             return null_or_error(store::check_pasted(args.text("name"), size.get<uint64_t>()));
           });
  // read_pasted_attachment: {name, data (standard base64)} -> Attachment, under the same rules as
  // read_attachment: a picture or file pasted into the window, whose bytes have no path on disk.
  registry.add(Command{"read_pasted_attachment",
                       {{"name", ArgType::kText}, {"data", ArgType::kText}},
                       Mode::kAsync,
                       [](const Args& args, CommandEnv&) {
                         return store::pasted_attachment(args.text("name"), args.text("data"));
                       }});
}

}  // namespace tandor::app
