#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::store {

// The last instant a date can name (100,000,000 days after 1970, the end of the interface's clock),
// in milliseconds since 1970.
inline constexpr int64_t kLatestRecordTime = 8'640'000'000'000'000;

// A record's member `updated_at` as listings and loads give it: a whole number of milliseconds from
// 0 to kLatestRecordTime, anything else (before 1970, past that instant, a fraction, not a number)
// 0, so the history groups and sorts every record alike.
int64_t record_time(const nlohmann::json& updated_at);

// What the sidebar shows of a stored conversation, with the defaults for odd files already applied.
struct ConversationSummary {
  std::string id;
  std::string title = "Hội thoại";
  int64_t updated_at = 0;
  std::optional<std::string> project_id;
};

// A conversation as the search index keeps it: its summary and the text the chat view shows of it
// (the text of every message, and the name of each attached file), one piece per line.
struct SearchableConversation {
  ConversationSummary summary;
  std::string text;
};

struct ProjectSummary {
  std::string id;
  std::string name = "Dự án";
  std::string instructions;
  std::vector<std::string> file_names;
  int64_t updated_at = 0;
};

// Builds summaries from record files without materialising the records: the file is indexed once
// and only the members a summary needs are copied out, so megabytes of attachments inside
// `messages` cost little more than reading them. One reader is reused for a whole listing.
class SummaryReader {
 public:
  SummaryReader();
  ~SummaryReader();
  SummaryReader(const SummaryReader&) = delete;
  SummaryReader& operator=(const SummaryReader&) = delete;

  // Nothing when the file cannot be read or its content is not one JSON value (as the record
  // reader reads it: bytes that are not UTF-8 and lone surrogate escapes become U+FFFD).
  std::optional<ConversationSummary> conversation(const std::filesystem::path& file);
  std::optional<ProjectSummary> project(const std::filesystem::path& file);
  std::optional<SearchableConversation> searchable(const std::filesystem::path& file);
  // The same from bytes already in memory (tests and fuzzing).
  std::optional<ConversationSummary> conversation_of(std::string_view bytes);
  std::optional<ProjectSummary> project_of(std::string_view bytes);
  std::optional<SearchableConversation> searchable_of(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::store
