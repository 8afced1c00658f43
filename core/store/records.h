#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

// The two kinds of record kept under the store folder, one JSON file per record.
enum class RecordKind { kConversation, kProject };

// The store folder of one account: "{app_dir}/accounts/{folder_name}" (`folder_name` follows the id
// rule below). Versions that had one store for every account kept the records straight in
// "{app_dir}/conversations" and "{app_dir}/projects": the first account whose store is resolved
// after the upgrade adopts them (they move into its folder), and "accounts/shared-records-owner"
// keeps its name, so they never show for another account and records an older version writes there
// later follow them. A record the account already has keeps its own copy; the shared one stays
// where it was. Adoption is best effort: what cannot move now (a read-only disk) stays in place,
// unshown.
Result<std::filesystem::path> account_store_dir(const std::filesystem::path& app_dir,
                                                std::string_view folder_name);

// Validates `id` (1 to 64 ASCII letters, digits or hyphens) before the disk is touched, then
// creates the kind's sub-folder and returns "{store}/{sub-folder}/{id}.json".
Result<std::filesystem::path> record_path(const std::filesystem::path& store_dir, RecordKind kind,
                                          std::string_view id);

// The stored value exactly as parsed from its file.
Result<nlohmann::json> load_record(const std::filesystem::path& store_dir, RecordKind kind,
                                   std::string_view id);
// Writes the record named by its string member `id`, compact with members in byte order, through a
// temporary of its own and a rename (platform::write_file_atomic), so a reader never sees a
// half-written record and concurrent saves never share a temporary. When the disk refuses,
// "Không lưu được {hội thoại|dự án} trên máy này. …" with the system's words in parentheses.
Result<void> save_record(const std::filesystem::path& store_dir, RecordKind kind,
                         const nlohmann::json& record);
// Sets the title of the stored conversation `id` to `title` without its surrounding spaces and
// keeps the rest of the file as it is. Saves and renames of one store take turns (a lock file
// beside the record folders, which other processes honour too), so a save made meanwhile is never
// lost. An empty title is refused.
Result<void> rename_conversation(const std::filesystem::path& store_dir, std::string_view id,
                                 std::string_view title);
// Removes the record's file when it exists, with any temporary that an unfinished save of it left
// behind; a missing file is no error. Loads, deletes and listings also work in a store whose
// folders cannot be created or changed (a read-only disk, another user's folder).
Result<void> delete_record(const std::filesystem::path& store_dir, RecordKind kind,
                           std::string_view id);

// The kind's sub-folder of the store, where its record files are.
std::filesystem::path record_folder(const std::filesystem::path& store_dir, RecordKind kind);

// Every record file ("{id}.json") of the kind's sub-folder with its id, in enumeration order: the
// files a listing reads. A missing sub-folder holds none.
Result<void> for_each_record_file(
    const std::filesystem::path& store_dir, RecordKind kind,
    const std::function<void(const std::filesystem::path&, std::string)>& visit);

// Summaries of every readable record file ("{id}.json") of the kind's sub-folder, each under the id
// of its file name, the id that loads and deletes it; other files, temporaries included, are not
// records. Conversations newest first, projects by Unicode lower-cased name; both sorts keep the
// enumeration order of equal keys.
Result<nlohmann::json> list_conversations(const std::filesystem::path& store_dir);
Result<nlohmann::json> list_projects(const std::filesystem::path& store_dir);

}  // namespace tandor::store
