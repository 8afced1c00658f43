// Any bytes as a conversation file and as a project file: the sidebar's summary (the fast index,
// or the record reader for what the index refuses) must agree with the record reader on whether
// the file is a record, and on every member it shows, as the rules read them from the parsed value.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.h"
#include "core/base/utf8.h"
#include "core/store/summary.h"

namespace {

using nlohmann::json;

std::string text_or(const json& object, const char* name, const char* fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t time_of(const json& object) {
  auto it = object.find("updated_at");
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    return value <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(value) : 0;
  }
  return it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static tandor::store::SummaryReader reader;
  // The record reader: UTF-8 only, read by the program's one JSON reader.
  std::optional<json> record;
  if (tandor::is_valid_utf8(bytes)) {
    if (auto parsed = tandor::parse_json(bytes); parsed.ok()) record = std::move(*parsed);
  }
  const auto conversation = reader.conversation_of(bytes);
  const auto project = reader.project_of(bytes);
  if (conversation.has_value() != record.has_value() || project.has_value() != record.has_value()) {
    std::abort();
  }
  if (!record || !record->is_object()) return 0;

  const json& r = *record;
  if (conversation->id != text_or(r, "id", "") ||
      conversation->title != text_or(r, "title", "Hội thoại") ||
      conversation->updated_at != time_of(r)) {
    std::abort();
  }
  auto project_id = r.find("project_id");
  const bool has_project = project_id != r.end() && project_id->is_string();
  if (conversation->project_id.has_value() != has_project ||
      (has_project && *conversation->project_id != project_id->get<std::string>())) {
    std::abort();
  }

  if (project->id != text_or(r, "id", "") || project->name != text_or(r, "name", "Dự án") ||
      project->instructions != text_or(r, "instructions", "") ||
      project->updated_at != time_of(r)) {
    std::abort();
  }
  std::vector<std::string> names;
  if (auto files = r.find("files"); files != r.end() && files->is_array()) {
    for (const auto& file : *files) {
      if (!file.is_object()) continue;
      auto name = file.find("name");
      if (name != file.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
  }
  if (project->file_names != names) std::abort();
  return 0;
}
