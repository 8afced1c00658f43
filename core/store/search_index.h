#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

// The full-text index of one store's conversations: an SQLite FTS5 database beside the record
// folders ("{store}/search.sqlite"). The record files stay the truth: the index only mirrors them,
// so it is rebuilt from them whenever it is missing, out of date or damaged, and losing it loses
// nothing. Titles and the text the chat view shows (message texts, attached file names) are
// indexed, folded so that case and Vietnamese marks do not matter ("bao cao" finds "Báo cáo",
// "duong" finds "đường").
inline constexpr std::string_view kSearchIndexFile = "search.sqlite";

// The conversations matching every word of `query` (each word also as the start of a longer one,
// as the user types), newest first, at most `limit`:
//   [{id, title, updated_at, project_id, title_parts, snippet}]
// where `title_parts` is the whole title and `snippet` a few words around the first match, each a
// list of {text, match} pieces (match: the piece is a matched word), so a caller marks the matches
// without parsing markup. A query without any word gives an empty list. The first search of a
// process compares the index with every record file (by modification time and size), taking in
// the ones that changed and dropping the ones that are gone; later ones do so again only when the
// conversation folder changed, as the store's own saves and deletes keep the index in step.
// While a search first reads many conversation files into the index (a new or rebuilt index, many
// files changed elsewhere), `progress(read, total)` is told how far it got: once before the first
// file, then at most every tenth of a second.
using IndexProgress = std::function<void(size_t read, size_t total)>;
inline constexpr size_t kSearchLimit = 50;
Result<nlohmann::json> search_conversations(const std::filesystem::path& store_dir,
                                            std::string_view query, size_t limit = kSearchLimit,
                                            const IndexProgress& progress = {});

// Brings the index up to date with the record files (creating or rebuilding it when needed) and
// returns how many conversations it holds.
Result<size_t> update_search_index(const std::filesystem::path& store_dir);

// Keep an existing index in step with a save or a delete of the conversation `id`. Best effort:
// they never fail the save or the delete; an index they could not update is caught up by the
// next search. Without an index they do nothing (the next search builds it).
void index_saved_conversation(const std::filesystem::path& store_dir, std::string_view id);
void index_deleted_conversation(const std::filesystem::path& store_dir, std::string_view id);

}  // namespace tandor::store
