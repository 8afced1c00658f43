#include "core/store/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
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

#include "core/store/records.h"
#include "core/store/summary.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Raised when the schema changes: an index of another layout is rebuilt.
constexpr int kSchemaVersion = 2;
// Another process (the app or tandorctl) may be writing; its transactions are short.
constexpr int kBusyTimeoutMs = 5000;
// A snippet: this many words, starting a few words before the first match.
constexpr size_t kSnippetWords = 14;
constexpr size_t kSnippetWordsBefore = 3;
// A folder's modification time is trusted to reveal a later change only once this much older than
// the moment it was read: coarse file system clocks give two changes close together one time.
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

struct FoldTokenizer {
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

struct FoldCall {
  void* context;
  TokenCallback token;
  std::string folded;
};

int fold_token(void* call_ptr, int flags, const char* token, int size, int start, int end) {
  auto* call = static_cast<FoldCall*>(call_ptr);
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
  FoldCall call{context, token, {}};
  return tokenizer->inner.xTokenize(tokenizer->instance, &call, flags, text, size, fold_token);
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
};

class Db {
 public:
  explicit Db(sqlite3* db) : db_(db) {}

  [[nodiscard]] sqlite3* get() const { return db_.get(); }
  [[nodiscard]] DbError error(int rc) const {
    return {std::string(sqlite3_errmsg(db_.get())) + " (" + sqlite3_errstr(rc) + ")",
            is_damage(rc)};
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

Result<Db> open_at(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &raw,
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
  auto db = open_at(file);
  if (!db.ok()) return fail("Không mở được chỉ mục tìm kiếm (" + db.error() + ")");
  return db;
}

// ---- Keeping the index in step with the files ---------------------------------------------------

struct FileState {
  int64_t mtime = 0;
  int64_t size = -1;
  friend bool operator==(const FileState&, const FileState&) = default;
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
    sqlite3_bind_int64(file, 2, state.mtime);
    sqlite3_bind_int64(file, 3, state.size);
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
  if (!listed.ok()) return DbError{listed.error()};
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

  bool current(const fs::path& store_dir, const std::optional<fs::file_time_type>& time,
               const std::optional<int64_t>& generation) {
    const std::lock_guard lock(mutex_);
    const auto it = seen_.find(store_dir.string());
    return time && generation && it != seen_.end() && it->second.folder_time == *time &&
           it->second.generation == *generation;
  }

  // After a comparison that began at `started`, when the folder read `time` before it: a time too
  // close to the comparison could be shared by a change right after it, so it is not kept.
  void compared(const fs::path& store_dir, const std::optional<fs::file_time_type>& time,
                const std::optional<int64_t>& generation, fs::file_time_type started) {
    const std::lock_guard lock(mutex_);
    if (time && generation && *time + kClockMargin <= started) {
      seen_[store_dir.string()] = Seen{*time, *generation};
    } else {
      seen_.erase(store_dir.string());
    }
  }

  static Comparisons& instance() {
    static Comparisons comparisons;
    return comparisons;
  }

  // One comparison at a time in a process: a search typed while the index reads every file waits
  // for it, rather than for the database's lock (which may give up first), and then finds the
  // index current.
  std::mutex& running() { return running_; }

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
  std::list<IndexProgress> listeners_;
  std::mutex running_;
};

enum class Compare { kAlways, kWhenChanged };

// An index that is up to date, rebuilt once when it turns out to be damaged on the way.
Result<Db> current_index(const fs::path& store_dir, Compare compare, size_t& count,
                         const IndexProgress& progress = {}) {
  auto& comparisons = Comparisons::instance();
  const Comparisons::Listener listening(comparisons, progress);
  const std::lock_guard running(comparisons.running());
  const IndexProgress tell = [&](size_t read, size_t total) { comparisons.tell(read, total); };
  for (int attempt = 0;; ++attempt) {
    TRY_ASSIGN(Db db, open_index(store_dir));
    const auto started = fs::file_time_type::clock::now();
    const auto time = Comparisons::folder_time(store_dir);
    if (compare == Compare::kWhenChanged && comparisons.current(store_dir, time, generation_of(db)))
      return db;
    const auto failed = catch_up(db, store_dir, count, tell);
    if (!failed) {
      comparisons.compared(store_dir, time, generation_of(db), started);
      return db;
    }
    if (!failed->damaged || attempt > 0) {
      // A busy or full disk leaves the index as it was: searching it still finds what it holds.
      if (!failed->damaged) return db;
      return fail("Không cập nhật được chỉ mục tìm kiếm (" + failed->text + ")");
    }
    remove_index_files(index_file(store_dir));
  }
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

class Marker {
 public:
  Marker(Tokenizer& tokenizer, const std::vector<std::string>& words)
      : tokenizer_(tokenizer), words_(words) {}

  // The whole title as pieces, every matched word marked.
  json title(std::string_view text) {
    std::vector<Word> found;
    tokenizer_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view word, int start, int end) {
      found.push_back({size_t(start), size_t(end), matches(word)});
      return true;
    });
    return pieces(text, found, 0, text.size());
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
    return with_ellipses(pieces(text, window, window.front().start, window.back().end), cut, more);
  }

 private:
  [[nodiscard]] bool matches(std::string_view word) const {
    return std::ranges::any_of(words_, [&](const std::string& w) { return word.starts_with(w); });
  }

  // text[from, to) as [{text, match}] pieces, line breaks and tabs as spaces.
  static json pieces(std::string_view text, const std::vector<Word>& found, size_t from,
                     size_t to) {
    json out = json::array();
    auto add = [&](size_t start, size_t end, bool match) {
      if (end <= start) return;
      std::string piece(text.substr(start, end - start));
      for (char& c : piece) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      }
      if (!out.empty() && out.back()["match"] == match) {
        out.back()["text"] = out.back()["text"].get<std::string>() + piece;
      } else {
        out.push_back({{"text", std::move(piece)}, {"match", match}});
      }
    };
    size_t at = from;
    for (const auto& word : found) {
      if (!word.match || word.start < at || word.end > to) continue;
      add(at, word.start, false);
      add(word.start, word.end, true);
      at = word.end;
    }
    add(at, to, false);
    return out;
  }

  static json with_ellipses(json parts, bool before, bool after) {
    if (before) parts.insert(parts.begin(), json{{"text", "…"}, {"match", false}});
    if (after) parts.push_back({{"text", "…"}, {"match", false}});
    return parts;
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
  TRY_ASSIGN(const Db db, current_index(store_dir, Compare::kAlways, count));
  return count;
}

Result<json> search_conversations(const fs::path& store_dir, std::string_view query, size_t limit,
                                  const IndexProgress& progress) {
  for (int attempt = 0;; ++attempt) {
    size_t count = 0;
    TRY_ASSIGN(Db db, current_index(store_dir, Compare::kWhenChanged, count, progress));
    Tokenizer tokenizer(db);
    const auto words = query_words(tokenizer, query);
    if (words.empty()) return json::array();
    auto found = run_query(db, tokenizer, words, limit);
    if (auto* results = std::get_if<json>(&found)) return std::move(*results);
    const auto& failed = std::get<DbError>(found);
    if (!failed.damaged || attempt > 0) {
      return fail("Không tìm được trong các hội thoại. Hãy thử lại (" + failed.text + ").");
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
