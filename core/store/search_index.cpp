#include "core/store/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/base/message.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/store/records.h"
#include "core/store/summary.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Raised when the schema or the way text is cut into words changes: such an index is rebuilt.
constexpr int kSchemaVersion = 3;
// Another process (the app or tandorctl) may be writing; its transactions are short.
constexpr int kBusyTimeoutMs = 5000;
// A snippet: this many words, starting a few words before the first match.
constexpr size_t kSnippetWords = 14;
constexpr size_t kSnippetWordsBefore = 3;
// Whatever the text, what a result shows stays short: a word longer than this many characters (a
// link, a number, a text without spaces) shows its start and "…", and so does a long run of
// characters between two words; a snippet ends with "…" once it shows kSnippetChars, a title once
// it shows kTitleChars.
constexpr size_t kLongestWord = 30;
constexpr size_t kLongestGap = 10;
constexpr size_t kSnippetChars = 160;
constexpr size_t kTitleChars = 120;
// A folder's or a file's modification time is trusted to reveal a later change only once this much
// older than the moment it was read: coarse file system clocks give two changes close together one
// time.
constexpr auto kClockMargin = std::chrono::seconds(2);
// How many documents read in at once make the index merge its segments.
constexpr size_t kOptimizeAfter = 100;
// From how many files to read a search tells its progress, and how often.
constexpr size_t kProgressFrom = 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// ---- Folding tokenizer ------------------------------------------------------------------------
// unicode61 with remove_diacritics folds case and the marks that Unicode decomposes, but "đ" has
// no decomposition, so "duong" would not find "đường". This tokenizer runs unicode61 and maps đ
// (after its lower-casing, also for Đ) to d in each token. Offsets stay those of the original
// text, so highlights and snippets show the text as written. The same tokenizer reads queries.
//
// unicode61 also reads most emoji as separators (☀, ✅, 🎉) and some as letters (🙂, which
// then glues onto the words beside it: "vui🙂" was one word), so an emoji could not be searched.
// Every emoji is a word of its own here, cut out of the text before unicode61 sees the rest.

// The pictographs that stand for an emoji: the Extended_Pictographic ranges of Unicode, rounded to
// whole blocks beyond the basic plane, with the flag letters.
bool is_pictograph(char32_t c) {
  if (c >= 0x1F000) return c <= 0x1FAFF || (c >= 0x1FC00 && c <= 0x1FFFD);
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139}, {0x2194, 0x2199},
      {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x2388, 0x2388}, {0x23CF, 0x23CF},
      {0x23E9, 0x23F3}, {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB}, {0x25B6, 0x25B6},
      {0x25C0, 0x25C0}, {0x25FB, 0x25FE}, {0x2600, 0x27BF}, {0x2934, 0x2935}, {0x2B05, 0x2B07},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D},
      {0x3297, 0x3297}, {0x3299, 0x3299},
  };
  return std::ranges::any_of(kRanges, [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool is_flag_letter(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// What may follow a pictograph inside one emoji: a skin tone, a keycap, a tag (the flags of
// regions), a variation selector.
bool is_emoji_modifier(char32_t c) {
  return (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F) ||
         c == 0xFE0E || c == 0xFE0F;
}

constexpr char32_t kZeroWidthJoiner = 0x200D;

// The code point at `pos` and its length in bytes, or nothing for ill-formed bytes.
std::optional<std::pair<char32_t, size_t>> code_point_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto sequence = utf8_sequence(text, pos);
  if (!sequence.valid) return std::nullopt;
  return std::pair{utf8_code_point(text, pos, sequence.length), sequence.length};
}

// The emoji that starts at `pos`, if one does: where it ends, and its word. An emoji is a
// pictograph with its modifiers and the pictographs a zero-width joiner ties to it (a family of
// three is one), or two flag letters. Variation selectors are left out of the word, so a heart
// with U+FE0F and one without are one word.
struct Emoji {
  size_t end = 0;
  std::string word;
};

std::optional<Emoji> emoji_at(std::string_view text, size_t pos) {
  auto first = code_point_at(text, pos);
  if (!first || !is_pictograph(first->first)) return std::nullopt;
  Emoji emoji;
  auto take = [&](size_t at, size_t length, char32_t c) {
    if (c != 0xFE0E && c != 0xFE0F) emoji.word.append(text.substr(at, length));
    emoji.end = at + length;
  };
  take(pos, first->second, first->first);
  if (is_flag_letter(first->first)) {
    if (auto second = code_point_at(text, emoji.end); second && is_flag_letter(second->first)) {
      take(emoji.end, second->second, second->first);
    }
    return emoji;
  }
  while (auto next = code_point_at(text, emoji.end)) {
    if (is_emoji_modifier(next->first)) {
      take(emoji.end, next->second, next->first);
      continue;
    }
    if (next->first != kZeroWidthJoiner) break;
    const size_t joined_at = emoji.end + next->second;
    auto joined = code_point_at(text, joined_at);
    if (!joined || !is_pictograph(joined->first)) break;
    take(emoji.end, next->second, next->first);
    take(joined_at, joined->second, joined->first);
  }
  return emoji;
}

struct FoldTokenizer {
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

struct FoldCall {
  void* context;
  TokenCallback token;
  std::string folded;
  int offset = 0;  // where the piece unicode61 reads starts in the whole text
};

int fold_token(void* call_ptr, int flags, const char* token, int size, int start, int end) {
  auto* call = static_cast<FoldCall*>(call_ptr);
  start += call->offset;
  end += call->offset;
  const std::string_view text(token, size_t(size));
  if (text.find("\xc4\x91") == std::string_view::npos) {
    return call->token(call->context, flags, token, size, start, end);
  }
  call->folded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xc4' && i + 1 < text.size() && text[i + 1] == '\x91') {
      call->folded += 'd';
      ++i;
    } else {
      call->folded += text[i];
    }
  }
  return call->token(call->context, flags, call->folded.data(), int(call->folded.size()), start,
                     end);
}

int fold_create(void* api_ptr, const char** args, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_ptr);
  auto tokenizer = std::make_unique<FoldTokenizer>();
  void* inner_context = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &inner_context, &tokenizer->inner);
  if (rc != SQLITE_OK) return rc;
  rc = tokenizer->inner.xCreate(inner_context, args, count, &tokenizer->instance);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

void fold_delete(Fts5Tokenizer* instance) {
  auto* tokenizer = reinterpret_cast<FoldTokenizer*>(instance);
  tokenizer->inner.xDelete(tokenizer->instance);
  delete tokenizer;
}

int fold_tokenize(Fts5Tokenizer* instance, void* context, int flags, const char* text, int size,
                  TokenCallback token) {
  auto* tokenizer = reinterpret_cast<FoldTokenizer*>(instance);
  const std::string_view all(text, size_t(size));
  FoldCall call{context, token, {}};
  // unicode61 reads the text between two emoji.
  auto words_up_to = [&](size_t from, size_t to) {
    if (to <= from) return SQLITE_OK;
    call.offset = int(from);
    return tokenizer->inner.xTokenize(tokenizer->instance, &call, flags, text + from,
                                      int(to - from), fold_token);
  };
  size_t from = 0;
  for (size_t pos = 0; pos < all.size();) {
    // Every emoji lies beyond U+2000: its first byte is E2, E3 or F0, never a byte inside a
    // character, and none of the letters of Vietnamese.
    const auto lead = static_cast<unsigned char>(all[pos]);
    auto emoji = lead == 0xE2 || lead == 0xE3 || lead == 0xF0 ? emoji_at(all, pos) : std::nullopt;
    if (!emoji) {
      ++pos;
      continue;
    }
    if (const int rc = words_up_to(from, pos); rc != SQLITE_OK) return rc;
    if (const int rc = token(context, 0, emoji->word.data(), int(emoji->word.size()), int(pos),
                             int(emoji->end));
        rc != SQLITE_OK) {
      return rc;
    }
    pos = from = emoji->end;
  }
  return words_up_to(from, all.size());
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

// ---- A thin owner of the connection and its statements -----------------------------------------

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

bool is_damage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A failed SQLite call: its text, and whether it says the file is damaged (then the index is
// rebuilt) rather than busy or out of room.
struct DbError {
  std::string text;
  bool damaged = false;
  // The conversation folder could not be read: no index, in a file or in memory, helps.
  bool unlisted = false;
};

class Db {
 public:
  explicit Db(sqlite3* db) : db_(db) {}

  [[nodiscard]] sqlite3* get() const { return db_.get(); }
  // SQLite's message, and the code's own text only when it says more: most messages are that
  // text ("unable to open database file"), which the user would read twice.
  [[nodiscard]] DbError error(int rc) const {
    std::string text = sqlite3_errmsg(db_.get());
    const std::string_view code = sqlite3_errstr(rc);
    if (text.find(code) == std::string::npos) text += "; " + std::string(code);
    return {std::move(text), is_damage(rc)};
  }

  std::optional<DbError> exec(const char* sql) {
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(rc);
    return std::nullopt;
  }

  Stmt prepare(const char* sql, std::optional<DbError>& failed) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK && !failed) failed = error(rc);
    return Stmt(stmt);
  }

 private:
  std::unique_ptr<sqlite3, DbClose> db_;
};

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, index))) : std::string();
}

// ---- Opening, checking and rebuilding ----------------------------------------------------------

// Only which conversations hold which words is kept (detail=none, no column sizes): results come
// newest first, not by a relevance score, and the few shown are marked here from their stored
// text, so word positions would only make the index several times larger and every query slower.
constexpr const char* kSchema = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER);
CREATE TABLE IF NOT EXISTS files(
  id TEXT PRIMARY KEY, mtime INTEGER, size INTEGER,
  title TEXT, updated_at INTEGER, project_id TEXT);
CREATE INDEX IF NOT EXISTS files_by_date ON files(updated_at);
CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts5(
  title, body, tokenize = 'fold remove_diacritics 2', prefix = '1 2 3',
  detail = none, columnsize = 0);
INSERT OR IGNORE INTO meta(key, value) VALUES('version', ?);
COMMIT;
)sql";

void remove_index_files(const fs::path& file) {
  std::error_code ignored;  // what cannot be removed is overwritten by the next open
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(file.string() + suffix), ignored);
  }
}

std::optional<int64_t> single_integer(Db& db, const char* sql) {
  std::optional<DbError> failed;
  Stmt stmt = db.prepare(sql, failed);
  if (failed || sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(stmt.get(), 0);
}

// The cheap checks, at every open. Damage they miss shows when a statement reads the damaged
// page, and the call that meets it rebuilds the index (current_index, search_conversations).
bool healthy(Db& db, const fs::path& file) {
  if (single_integer(db, "SELECT value FROM meta WHERE key = 'version'") != kSchemaVersion) {
    return false;
  }
  // A file cut short (a crash while copying, a full disk) still opens; its header tells the size
  // it should have.
  const auto pages = single_integer(db, "PRAGMA page_count");
  const auto page_size = single_integer(db, "PRAGMA page_size");
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return pages && page_size && !ec && uintmax_t(*pages * *page_size) <= size;
}

// Opens the index file, or with no file an empty index in memory.
Result<Db> open_at(const std::optional<fs::path>& file) {
  // The index holds the words of every conversation: as private as the records. Without a file of
  // its own (a folder that cannot be written) SQLite fails to open it, which is said below.
  if (file) (void)platform::make_private_file(*file);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file ? path_utf8(*file).c_str() : ":memory:", &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return fail(db.error(rc).text);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  fts5_api* api = fts5_of(db.get());
  if (api == nullptr) return fail("SQLite không có FTS5");
  fts5_tokenizer fold{fold_create, fold_delete, fold_tokenize};
  if (const int created = api->xCreateTokenizer(api, "fold", api, &fold, nullptr);
      created != SQLITE_OK) {
    return fail(db.error(created).text);
  }
  // Made once: a write transaction at every open would cost a flush to the disk per search.
  if (single_integer(db, "SELECT value FROM meta WHERE key = 'version'")) return db;
  std::string schema = kSchema;
  schema.replace(schema.find('?'), 1, std::to_string(kSchemaVersion));
  if (auto failed = db.exec(schema.c_str())) {
    db.exec("ROLLBACK");
    return fail(failed->text);
  }
  return db;
}

fs::path index_file(const fs::path& store_dir) {
  return store_dir / std::string(kSearchIndexFile);
}

// The index of the store, made anew when it cannot be opened, is of another layout or fails its
// checks.
Result<Db> open_index(const fs::path& store_dir) {
  const fs::path file = index_file(store_dir);
  if (auto db = open_at(file); db.ok() && healthy(*db, file)) return db;
  remove_index_files(file);
  return open_at(file);
}

// ---- Keeping the index in step with the files ---------------------------------------------------

struct FileState {
  int64_t mtime = 0;
  int64_t size = -1;
  friend bool operator==(const FileState&, const FileState&) = default;

  // A state read less than kClockMargin after the file's last change may be shared by a change
  // right after it (same size, and the same time on a coarse file clock): such a file is recorded
  // with no size, which no file has, so the next comparison reads it again.
  [[nodiscard]] FileState as_recorded() const {
    const fs::file_time_type modified{fs::file_time_type::duration(mtime)};
    if (modified + kClockMargin <= fs::file_time_type::clock::now()) return *this;
    return FileState{mtime, -1};
  }
};

std::optional<FileState> state_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto mtime = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return FileState{int64_t(mtime.time_since_epoch().count()), int64_t(size)};
}

class Writer {
 public:
  Writer(Db& db, std::optional<DbError>& failed)
      : remove_doc_(db.prepare("DELETE FROM docs WHERE rowid = "
                               "(SELECT rowid FROM files WHERE id = ?1)",
                               failed)),
        remove_file_(db.prepare("DELETE FROM files WHERE id = ?1", failed)),
        add_file_(db.prepare("INSERT INTO files(id, mtime, size, title, updated_at, project_id) "
                             "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                             failed)),
        add_doc_(db.prepare("INSERT INTO docs(rowid, title, body) VALUES(?1, ?2, ?3)", failed)),
        db_(db) {}

  std::optional<DbError> remove(std::string_view id) {
    for (sqlite3_stmt* stmt : {remove_doc_.get(), remove_file_.get()}) {
      sqlite3_reset(stmt);
      bind_text(stmt, 1, id);
      if (const int rc = sqlite3_step(stmt); rc != SQLITE_DONE) return db_.error(rc);
    }
    return std::nullopt;
  }

  // Records the file's state even when it cannot be read as a conversation, so it is not read
  // again until it changes; such a file has no text to find.
  std::optional<DbError> put(std::string_view id, const FileState& state,
                             const std::optional<SearchableConversation>& record) {
    if (auto failed = remove(id)) return failed;
    sqlite3_stmt* file = add_file_.get();
    sqlite3_reset(file);
    sqlite3_clear_bindings(file);
    bind_text(file, 1, id);
    const FileState recorded = state.as_recorded();
    sqlite3_bind_int64(file, 2, recorded.mtime);
    sqlite3_bind_int64(file, 3, recorded.size);
    if (record) {
      bind_text(file, 4, record->summary.title);
      sqlite3_bind_int64(file, 5, record->summary.updated_at);
      if (record->summary.project_id) bind_text(file, 6, *record->summary.project_id);
    }
    if (const int rc = sqlite3_step(file); rc != SQLITE_DONE) return db_.error(rc);
    if (!record) return std::nullopt;
    sqlite3_stmt* doc = add_doc_.get();
    sqlite3_reset(doc);
    sqlite3_bind_int64(doc, 1, sqlite3_last_insert_rowid(db_.get()));
    bind_text(doc, 2, record->summary.title);
    bind_text(doc, 3, record->text);
    if (const int rc = sqlite3_step(doc); rc != SQLITE_DONE) return db_.error(rc);
    return std::nullopt;
  }

 private:
  Stmt remove_doc_, remove_file_, add_file_, add_doc_;
  Db& db_;
};

// Runs `work` in one write transaction, committed only when it succeeded.
template <typename F>
std::optional<DbError> in_transaction(Db& db, F&& work) {
  if (auto failed = db.exec("BEGIN IMMEDIATE")) return failed;
  auto failed = work();
  if (!failed) failed = db.exec("COMMIT");
  if (failed) db.exec("ROLLBACK");
  return failed;
}

// Which index a process compared with every file: a number drawn when an index is first brought
// up to date, so an index made anew (by this process or another) is told from the one compared.
std::optional<int64_t> generation_of(Db& db) {
  return single_integer(db, "SELECT value FROM meta WHERE key = 'generation'");
}

// Tells `progress` how many of `total` files were read, when there are enough to wait for.
class ProgressReport {
 public:
  ProgressReport(const IndexProgress& progress, size_t total)
      : progress_(total >= kProgressFrom ? progress : IndexProgress()), total_(total) {}

  void read(size_t done) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done > 0 && now - last_ < kProgressEvery) return;
    last_ = now;
    progress_(done, total_);
  }

 private:
  IndexProgress progress_;
  size_t total_;
  std::chrono::steady_clock::time_point last_;
};

// Reads in what changed on disk since the index last saw the files; returns how many
// conversations the index holds.
std::optional<DbError> catch_up(Db& db, const fs::path& store_dir, size_t& count,
                                const IndexProgress& progress) {
  std::optional<DbError> failed;
  std::map<std::string, FileState, std::less<>> known;
  {
    Stmt rows = db.prepare("SELECT id, mtime, size FROM files", failed);
    if (failed) return failed;
    int rc = 0;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      known.emplace(column_text(rows.get(), 0), FileState{sqlite3_column_int64(rows.get(), 1),
                                                          sqlite3_column_int64(rows.get(), 2)});
    }
    if (rc != SQLITE_DONE) return db.error(rc);
  }
  std::vector<std::pair<std::string, fs::path>> changed;
  std::set<std::string, std::less<>> present;
  auto listed = for_each_record_file(store_dir, RecordKind::kConversation,
                                     [&](const fs::path& file, std::string id) {
                                       const auto state = state_of(file);
                                       if (!state) return;
                                       const auto it = known.find(id);
                                       if (it == known.end() || it->second != *state) {
                                         changed.emplace_back(id, file);
                                       }
                                       present.insert(std::move(id));
                                     });
  if (!listed.ok()) return DbError{listed.error(), false, true};
  count = present.size();
  std::vector<std::string> gone;
  for (const auto& [id, state] : known) {
    if (!present.contains(id)) gone.push_back(id);
  }
  if (changed.empty() && gone.empty() && generation_of(db)) return std::nullopt;
  return in_transaction(db, [&]() -> std::optional<DbError> {
    if (auto numbered = db.exec("INSERT OR IGNORE INTO meta(key, value) "
                                "VALUES('generation', random())")) {
      return numbered;
    }
    std::optional<DbError> prepare_failed;
    Writer writer(db, prepare_failed);
    if (prepare_failed) return prepare_failed;
    for (const auto& id : gone) {
      if (auto removed = writer.remove(id)) return removed;
    }
    SummaryReader reader;
    ProgressReport report(progress, changed.size());
    size_t read = 0;
    for (const auto& [id, file] : changed) {
      report.read(read++);
      // The state is taken before the content: a save in between leaves an older state, which
      // the next catch-up sees as a change.
      const auto state = state_of(file);
      if (!state) continue;
      if (auto put = writer.put(id, *state, reader.searchable(file))) return put;
    }
    // After many documents at once (a rebuild), one merged segment per term keeps each query to
    // one read of its list instead of one per segment.
    if (changed.size() >= kOptimizeAfter)
      return db.exec("INSERT INTO docs(docs) VALUES('optimize')");
    return std::nullopt;
  });
}

// An index of the store's files kept in this process's memory, for a store whose index file cannot
// be kept up to date (a read-only file or folder, a full disk, another process holding it too
// long): searches then still find what the conversations hold, and the file is tried again when
// the conversation folder changes. One search at a time reads or updates it.
struct MemoryIndex {
  explicit MemoryIndex(Db index) : db(std::move(index)) {}
  std::mutex use;
  Db db;
};

// The index one search reads: the store's file, or its copy in memory, held until the search ends.
class Index {
 public:
  explicit Index(Db file) : file_(std::move(file)) {}
  explicit Index(std::shared_ptr<MemoryIndex> memory)
      : memory_(std::move(memory)), hold_(memory_->use) {}

  Db& db() { return memory_ ? memory_->db : *file_; }
  [[nodiscard]] bool in_memory() const { return memory_ != nullptr; }

 private:
  std::optional<Db> file_;
  std::shared_ptr<MemoryIndex> memory_;
  std::unique_lock<std::mutex> hold_;
};

// What the user reads when a search fails, with SQLite's or the system's words once in parentheses.
std::string search_error(const fs::path& store_dir, const DbError& failed) {
  // The listing's text already says what to do, with the system's words in parentheses.
  if (failed.unlisted) {
    return "Không tìm được vì không đọc được thư mục hội thoại " +
           path_utf8(record_folder(store_dir, RecordKind::kConversation)) + ". " + failed.text +
           ".";
  }
  return with_detail(
      "Không tìm được trong các hội thoại. Hãy thử lại; nếu vẫn lỗi, hãy đóng hẳn Veltrim (menu "
      "\"Thoát\" ở khay hệ thống) rồi mở lại",
      failed.text, ".");
}

// Comparing the index with every file costs a look at each of them, too much for each key the
// user types. The store's own saves and deletes, in any process, update the index themselves;
// what else changes a file (an edit by hand, an older version, a copy from a backup) is caught by
// a comparison at the first search of each process, and again whenever the conversation folder's
// modification time moved (a file added, removed or replaced). Only a file rewritten in place
// while the program runs waits for the next start.
class Comparisons {
 public:
  struct Seen {
    fs::file_time_type folder_time;
    int64_t generation = 0;
  };

  static std::optional<fs::file_time_type> folder_time(const fs::path& store_dir) {
    std::error_code ec;
    const auto time = fs::last_write_time(record_folder(store_dir, RecordKind::kConversation), ec);
    if (ec) return std::nullopt;
    return time;
  }

  // `key` names the index: the store folder's file, or its copy in memory.
  bool current(const std::string& key, const std::optional<fs::file_time_type>& time,
               const std::optional<int64_t>& generation) {
    const std::lock_guard lock(mutex_);
    const auto it = seen_.find(key);
    return time && generation && it != seen_.end() && it->second.folder_time == *time &&
           it->second.generation == *generation;
  }

  // After a comparison that began at `started`, when the folder read `time` before it: a time too
  // close to the comparison could be shared by a change right after it, so it is not kept.
  void compared(const std::string& key, const std::optional<fs::file_time_type>& time,
                const std::optional<int64_t>& generation, fs::file_time_type started) {
    const std::lock_guard lock(mutex_);
    if (time && generation && *time + kClockMargin <= started) {
      seen_[key] = Seen{*time, *generation};
    } else {
      seen_.erase(key);
    }
  }

  // Whether `cause` is new for the store `key` since its index file last worked: a search in
  // memory says why in the log once, not at each search. An empty cause (the file works again)
  // forgets the last one.
  bool new_fallback_cause(const std::string& key, const std::string& cause) {
    const std::lock_guard lock(mutex_);
    if (cause.empty()) {
      fallback_causes_.erase(key);
      return false;
    }
    auto [it, added] = fallback_causes_.try_emplace(key, cause);
    if (added) return true;
    if (it->second == cause) return false;
    it->second = cause;
    return true;
  }

  static Comparisons& instance() {
    static Comparisons comparisons;
    return comparisons;
  }

  // One comparison at a time in a process: a search typed while the index reads every file waits
  // for it, rather than for the database's lock (which may give up first), and then finds the
  // index current.
  std::mutex& running() { return running_; }

  // The copy in memory of a store whose index file cannot be kept up to date; only while holding
  // running().
  std::shared_ptr<MemoryIndex>& memory(const std::string& store) { return memory_[store]; }

  // Each search that waits hears how far the running comparison got, for as long as it listens.
  class Listener {
   public:
    Listener(Comparisons& comparisons, const IndexProgress& progress) : comparisons_(comparisons) {
      if (!progress) return;
      const std::lock_guard lock(comparisons_.mutex_);
      it_ = comparisons_.listeners_.insert(comparisons_.listeners_.end(), progress);
    }
    ~Listener() {
      if (!it_) return;
      const std::lock_guard lock(comparisons_.mutex_);
      comparisons_.listeners_.erase(*it_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

   private:
    Comparisons& comparisons_;
    std::optional<std::list<IndexProgress>::iterator> it_;
  };

  // The listeners are called outside the lock, so a slow one holds back neither the others nor a
  // search that starts listening. A copy is safe: a listener's search waits for this comparison.
  void tell(size_t read, size_t total) {
    std::vector<IndexProgress> listening;
    {
      const std::lock_guard lock(mutex_);
      listening.assign(listeners_.begin(), listeners_.end());
    }
    for (const auto& listener : listening) listener(read, total);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;
  std::map<std::string, std::string> fallback_causes_;  // why each store's index is in memory
  std::list<IndexProgress> listeners_;
  std::mutex running_;
  std::map<std::string, std::shared_ptr<MemoryIndex>> memory_;
};

enum class Compare { kAlways, kWhenChanged };

// An index that is up to date: the store's file, rebuilt once when it turns out to be damaged on
// the way, or the copy in memory when the file cannot be brought up to date.
Result<Index> current_index(const fs::path& store_dir, Compare compare, size_t& count,
                            const IndexProgress& progress = {}) {
  auto& comparisons = Comparisons::instance();
  const Comparisons::Listener listening(comparisons, progress);
  const std::lock_guard running(comparisons.running());
  const IndexProgress tell = [&](size_t read, size_t total) { comparisons.tell(read, total); };
  const std::string key = path_utf8(store_dir);
  const std::string memory_key = key + "\n(memory)";
  std::shared_ptr<MemoryIndex>& memory = comparisons.memory(key);
  // While the folder stays as it was, a copy in use stays in use: trying the file again at each
  // key the user types would look at every file each time.
  if (memory && compare == Compare::kWhenChanged) {
    Index index(memory);
    if (comparisons.current(memory_key, Comparisons::folder_time(store_dir),
                            generation_of(index.db()))) {
      return index;
    }
  }
  DbError failed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = open_index(store_dir);
    if (!db.ok()) {
      failed = DbError{db.error()};
      break;
    }
    const auto started = fs::file_time_type::clock::now();
    const auto time = Comparisons::folder_time(store_dir);
    if (compare == Compare::kWhenChanged && comparisons.current(key, time, generation_of(*db))) {
      memory.reset();
      return Index(std::move(*db));
    }
    auto behind = catch_up(*db, store_dir, count, tell);
    if (!behind) {
      comparisons.compared(key, time, generation_of(*db), started);
      comparisons.new_fallback_cause(key, "");
      memory.reset();
      return Index(std::move(*db));
    }
    failed = std::move(*behind);
    if (!failed.damaged) break;
    remove_index_files(index_file(store_dir));
  }
  if (failed.unlisted) return fail(search_error(store_dir, failed));
  // The file as it stands would miss what changed since it was last written: the files are read
  // into memory instead. The results stay right, so the user is not troubled; the log says why
  // the file is not kept, for whoever looks into a slow search.
  if (comparisons.new_fallback_cause(key, failed.text)) {
    std::fprintf(stderr, "[search] không cập nhật được tệp chỉ mục %s, tìm trong bộ nhớ: %s\n",
                 path_utf8(index_file(store_dir)).c_str(), failed.text.c_str());
  }
  if (!memory) {
    auto db = open_at(std::nullopt);
    if (!db.ok()) return fail(search_error(store_dir, DbError{db.error()}));
    memory = std::make_shared<MemoryIndex>(std::move(*db));
  }
  Index index(memory);
  const auto started = fs::file_time_type::clock::now();
  const auto time = Comparisons::folder_time(store_dir);
  if (auto behind = catch_up(index.db(), store_dir, count, tell)) {
    return fail(search_error(store_dir, *behind));
  }
  comparisons.compared(memory_key, time, generation_of(index.db()), started);
  return index;
}

// ---- Queries ------------------------------------------------------------------------------------

// The index's own tokenizer outside the index: it reads the query into the words the index
// holds, and finds the matched words of the few results shown.
class Tokenizer {
 public:
  explicit Tokenizer(Db& db) {
    fts5_api* api = fts5_of(db.get());
    void* context = nullptr;
    const char* args[] = {"remove_diacritics", "2"};
    if (api == nullptr || api->xFindTokenizer(api, "fold", &context, &tokenizer_) != SQLITE_OK ||
        tokenizer_.xCreate(context, args, 2, &instance_) != SQLITE_OK) {
      instance_ = nullptr;
    }
  }
  ~Tokenizer() {
    if (instance_ != nullptr) tokenizer_.xDelete(instance_);
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // visit(folded word, start, end) for each word of `text` (offsets into `text`) until it
  // returns false.
  template <typename F>
  void each(std::string_view text, int flags, F&& visit) {
    if (instance_ == nullptr) return;
    using Visit = std::remove_reference_t<F>;
    auto call = [](void* visit_ptr, int, const char* token, int size, int start, int end) {
      const bool more =
          (*static_cast<Visit*>(visit_ptr))(std::string_view(token, size_t(size)), start, end);
      return more ? SQLITE_OK : SQLITE_DONE;
    };
    tokenizer_.xTokenize(instance_, &visit, flags, text.data(), int(text.size()), call);
  }

 private:
  fts5_tokenizer tokenizer_{};
  Fts5Tokenizer* instance_ = nullptr;
};

// The words of what the user typed, as the index's tokenizer reads them (folded).
std::vector<std::string> query_words(Tokenizer& tokenizer, std::string_view query) {
  std::vector<std::string> words;
  tokenizer.each(query, FTS5_TOKENIZE_QUERY, [&](std::string_view word, int, int) {
    words.emplace_back(word);
    return true;
  });
  return words;
}

// Each word quoted and open at its end: "bao" "ca" finds "Báo cáo". Quoting keeps any text the
// user types from being read as query syntax.
std::string match_expression(const std::vector<std::string>& words) {
  std::string expression;
  for (const auto& word : words) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : word) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += "\"*";
  }
  return expression;
}

// A word of a shown text and whether it is one of the query's words or begins with one.
struct Word {
  size_t start = 0;
  size_t end = 0;
  bool match = false;
};

// [{text, match}] pieces of shown text under a budget of characters: long words and long runs
// between words are cut with an ellipsis, line breaks and tabs become spaces, and neighbours of one
// kind are one piece.
class Pieces {
 public:
  explicit Pieces(size_t budget) : room_(budget) {}

  // Adds `text`, at most `longest` characters of it; false when the budget left some of it out.
  bool add(std::string_view text, bool match, size_t longest) {
    if (text.empty()) return true;
    if (room_ == 0) return false;
    const size_t limit = std::min(longest, room_);
    const size_t keep = grapheme_prefix_bytes(text, limit);
    std::string piece(text.substr(0, keep));
    room_ -= std::min(room_, utf8_scalars(piece));
    const bool whole = keep == text.size();
    if (!whole) piece += "…";
    for (char& c : piece) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    append(std::move(piece), match);
    if (!whole && limit < longest) {
      room_ = 0;
      return false;
    }
    return true;
  }

  // An ellipsis where the shown text was cut off.
  void ellipsis_before() { out_.insert(out_.begin(), json{{"text", "…"}, {"match", false}}); }
  void ellipsis_after() {
    if (out_.empty() || !out_.back()["text"].get<std::string>().ends_with("…")) {
      append("…", false);
    }
  }

  [[nodiscard]] json take() && { return std::move(out_); }

 private:
  void append(std::string piece, bool match) {
    if (!out_.empty() && out_.back()["match"] == match) {
      out_.back()["text"] = out_.back()["text"].get<std::string>() + piece;
    } else {
      out_.push_back({{"text", std::move(piece)}, {"match", match}});
    }
  }

  size_t room_;
  json out_ = json::array();
};

class Marker {
 public:
  Marker(Tokenizer& tokenizer, const std::vector<std::string>& words)
      : tokenizer_(tokenizer), words_(words) {}

  // The title as pieces, every matched word marked.
  json title(std::string_view text) {
    std::vector<Word> found;
    tokenizer_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view word, int start, int end) {
      found.push_back({size_t(start), size_t(end), matches(word)});
      return true;
    });
    Pieces pieces(kTitleChars);
    if (!shown(pieces, text, found, 0, text.size())) pieces.ellipsis_after();
    return std::move(pieces).take();
  }

  // A few words around the first match in `text` (its beginning when nothing in it matches), an
  // ellipsis where it is cut. The text is read only as far as the snippet needs.
  json snippet(std::string_view text) {
    std::vector<Word> opening;  // one word more than shown tells whether the text goes on
    std::vector<Word> window;
    bool found = false;
    bool cut = false;
    bool more = false;
    tokenizer_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view word, int start, int end) {
      const Word w{size_t(start), size_t(end), matches(word)};
      if (opening.size() <= kSnippetWords) opening.push_back(w);
      if (found && window.size() == kSnippetWords) {
        more = true;
        return false;
      }
      window.push_back(w);
      found = found || w.match;
      // Until the first match, only the last few words can still open the snippet.
      if (!found && window.size() > kSnippetWordsBefore) {
        window.erase(window.begin());
        cut = true;
      }
      return true;
    });
    if (!found) {
      window = std::move(opening);
      cut = false;
      more = window.size() > kSnippetWords;
      if (more) window.pop_back();
    }
    if (window.empty()) return json::array();
    Pieces pieces(kSnippetChars);
    if (cut) pieces.ellipsis_before();
    if (!shown(pieces, text, window, window.front().start, window.back().end) || more) {
      pieces.ellipsis_after();
    }
    return std::move(pieces).take();
  }

 private:
  [[nodiscard]] bool matches(std::string_view word) const {
    return std::ranges::any_of(words_, [&](const std::string& w) { return word.starts_with(w); });
  }

  // text[from, to) into `pieces`, word by word; false when the budget ran out before `to`.
  static bool shown(Pieces& pieces, std::string_view text, const std::vector<Word>& words,
                    size_t from, size_t to) {
    size_t at = from;
    for (const auto& word : words) {
      if (word.start < at || word.end > to) continue;
      if (!pieces.add(text.substr(at, word.start - at), false, kLongestGap) ||
          !pieces.add(text.substr(word.start, word.end - word.start), word.match, kLongestWord)) {
        return false;
      }
      at = word.end;
    }
    return pieces.add(text.substr(at, to - at), false, kLongestGap);
  }

  Tokenizer& tokenizer_;
  const std::vector<std::string>& words_;
};

// Matches newest first: the index hands over which conversations hold every word, the files
// table orders them by date and keeps `limit`, and only those are read back and marked.
std::variant<json, DbError> run_query(Db& db, Tokenizer& tokenizer,
                                      const std::vector<std::string>& words, size_t limit) {
  std::optional<DbError> failed;
  Stmt top = db.prepare(
      "SELECT files.rowid, files.id, files.title, files.updated_at, files.project_id "
      "FROM docs JOIN files ON files.rowid = docs.rowid WHERE docs MATCH ?1 "
      "ORDER BY files.updated_at DESC, files.rowid DESC LIMIT ?2",
      failed);
  Stmt body = db.prepare("SELECT body FROM docs WHERE rowid = ?1", failed);
  if (failed) return *failed;
  bind_text(top.get(), 1, match_expression(words));
  sqlite3_bind_int64(top.get(), 2, int64_t(limit));
  Marker marker(tokenizer, words);
  json out = json::array();
  int rc = 0;
  while ((rc = sqlite3_step(top.get())) == SQLITE_ROW) {
    sqlite3_reset(body.get());
    sqlite3_bind_int64(body.get(), 1, sqlite3_column_int64(top.get(), 0));
    const int step = sqlite3_step(body.get());
    if (step == SQLITE_DONE) continue;  // deleted meanwhile by another process
    if (step != SQLITE_ROW) return db.error(step);
    json project = sqlite3_column_type(top.get(), 4) == SQLITE_NULL
                       ? json(nullptr)
                       : json(column_text(top.get(), 4));
    const std::string title = column_text(top.get(), 2);
    out.push_back({{"id", column_text(top.get(), 1)},
                   {"title", title},
                   {"updated_at", sqlite3_column_int64(top.get(), 3)},
                   {"project_id", std::move(project)},
                   {"title_parts", marker.title(title)},
                   {"snippet", marker.snippet(column_text(body.get(), 0))}});
  }
  if (rc != SQLITE_DONE) return db.error(rc);
  return out;
}

}  // namespace

Result<size_t> update_search_index(const fs::path& store_dir) {
  size_t count = 0;
  TRY_ASSIGN(const Index index, current_index(store_dir, Compare::kAlways, count));
  return count;
}

Result<json> search_conversations(const fs::path& store_dir, std::string_view query, size_t limit,
                                  const IndexProgress& progress) {
  for (int attempt = 0;; ++attempt) {
    size_t count = 0;
    TRY_ASSIGN(Index index, current_index(store_dir, Compare::kWhenChanged, count, progress));
    Tokenizer tokenizer(index.db());
    const auto words = query_words(tokenizer, query);
    if (words.empty()) return json::array();
    auto found = run_query(index.db(), tokenizer, words, limit);
    if (auto* results = std::get_if<json>(&found)) return std::move(*results);
    const auto& failed = std::get<DbError>(found);
    if (!failed.damaged || index.in_memory() || attempt > 0) {
      return fail(search_error(store_dir, failed));
    }
    remove_index_files(index_file(store_dir));
  }
}

void index_saved_conversation(const fs::path& store_dir, std::string_view id) {
  const fs::path index = index_file(store_dir);
  std::error_code ec;
  if (!fs::exists(index, ec)) return;
  auto file = record_path(store_dir, RecordKind::kConversation, id);
  if (!file.ok()) return;
  auto db = open_index(store_dir);
  if (!db.ok()) return;
  const auto state = state_of(*file);
  if (!state) return;
  SummaryReader reader;
  const auto record = reader.searchable(*file);
  // Ignored on failure: the next search compares the files with the index and catches up.
  in_transaction(*db, [&]() -> std::optional<DbError> {
    std::optional<DbError> failed;
    Writer writer(*db, failed);
    if (failed) return failed;
    return writer.put(id, *state, record);
  });
}

void index_deleted_conversation(const fs::path& store_dir, std::string_view id) {
  const fs::path index = index_file(store_dir);
  std::error_code ec;
  if (!fs::exists(index, ec)) return;
  auto db = open_index(store_dir);
  if (!db.ok()) return;
  in_transaction(*db, [&]() -> std::optional<DbError> {
    std::optional<DbError> failed;
    Writer writer(*db, failed);
    if (failed) return failed;
    return writer.remove(id);
  });
}

}  // namespace tandor::store
