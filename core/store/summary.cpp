#include "core/store/summary.h"

#include <simdjson.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/json.h"
#include "core/store/file_io.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

using nlohmann::json;

// Two views of a parsed value with the same few questions, so the summary rules are written once
// for the fast index and for the general reader it falls back to.
struct SimdView {
  simdjson::dom::element e;

  [[nodiscard]] std::optional<std::string_view> string() const {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
  }
  [[nodiscard]] std::optional<int64_t> int64() const {
    int64_t value = 0;
    if (e.type() != simdjson::dom::element_type::INT64 ||
        e.get_int64().get(value) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return value;
  }
  [[nodiscard]] bool is_object() const { return e.is_object(); }
  [[nodiscard]] bool is_array() const { return e.is_array(); }
  template <typename F>
  void fields(F&& f) const {
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS) return;
    for (auto field : object) f(field.key, SimdView{field.value});
  }
  template <typename F>
  void elements(F&& f) const {
    simdjson::dom::array array;
    if (e.get_array().get(array) != simdjson::SUCCESS) return;
    for (auto item : array) f(SimdView{item});
  }
};

struct JsonView {
  const json& j;

  [[nodiscard]] std::optional<std::string_view> string() const {
    if (!j.is_string()) return std::nullopt;
    return std::string_view(j.get_ref<const std::string&>());
  }
  [[nodiscard]] std::optional<int64_t> int64() const {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned() &&
        j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      return int64_t(j.get<uint64_t>());
    }
    return std::nullopt;
  }
  [[nodiscard]] bool is_object() const { return j.is_object(); }
  [[nodiscard]] bool is_array() const { return j.is_array(); }
  template <typename F>
  void fields(F&& f) const {
    for (const auto& [key, value] : j.items()) f(std::string_view(key), JsonView{value});
  }
  template <typename F>
  void elements(F&& f) const {
    for (const auto& item : j) f(JsonView{item});
  }
};

int64_t shown_time(std::optional<int64_t> stored) {
  return stored && *stored >= 0 && *stored <= kLatestRecordTime ? *stored : 0;
}

// Members may repeat in a file; as with the record reader, the last one counts.
template <typename V>
ConversationSummary conversation_from(const V& doc) {
  ConversationSummary s;
  if (!doc.is_object()) return s;
  doc.fields([&](std::string_view key, const V& value) {
    if (key == "id") {
      s.id = std::string(value.string().value_or(""));
    } else if (key == "title") {
      s.title = std::string(value.string().value_or("Hội thoại"));
    } else if (key == "updated_at") {
      s.updated_at = shown_time(value.int64());
    } else if (key == "project_id") {
      const auto id = value.string();
      s.project_id = id ? std::optional<std::string>(std::string(*id)) : std::nullopt;
    }
  });
  return s;
}

template <typename V>
ProjectSummary project_from(const V& doc) {
  ProjectSummary s;
  if (!doc.is_object()) return s;
  doc.fields([&](std::string_view key, const V& value) {
    if (key == "id") {
      s.id = std::string(value.string().value_or(""));
    } else if (key == "name") {
      s.name = std::string(value.string().value_or("Dự án"));
    } else if (key == "instructions") {
      s.instructions = std::string(value.string().value_or(""));
    } else if (key == "updated_at") {
      s.updated_at = shown_time(value.int64());
    } else if (key == "files") {
      s.file_names.clear();
      if (!value.is_array()) return;
      value.elements([&](const V& file) {
        if (!file.is_object()) return;
        std::optional<std::string_view> name;
        file.fields([&](std::string_view k, const V& v) {
          if (k == "name") name = v.string();
        });
        if (name) s.file_names.emplace_back(*name);
      });
    }
  });
  return s;
}

// The name in a file sent as text, when `text` is such a wrapper whole:
// <attachment name="NAME">, a line break, the file's text, a line break, </attachment>. A question
// the user typed that only starts like one is text.
std::optional<std::string_view> wrapped_file_name(std::string_view text) {
  constexpr std::string_view kOpen = "<attachment name=\"";
  constexpr std::string_view kAfterName = "\">\n";
  constexpr std::string_view kClose = "\n</attachment>";
  if (!text.starts_with(kOpen) || !text.ends_with(kClose)) return std::nullopt;
  const std::string_view rest = text.substr(kOpen.size());
  const size_t quote = rest.find('"');
  if (quote == std::string_view::npos || !rest.substr(quote).starts_with(kAfterName) ||
      quote + kAfterName.size() + kClose.size() > rest.size()) {
    return std::nullopt;
  }
  return rest.substr(0, quote);
}

// The shown text of one content block: a text block's text, or for an attached file its name (a
// file sent as text is shown by the name in its wrapper, a picture or document by its title).
template <typename V>
void append_block_text(const V& block, std::string& out) {
  std::optional<std::string_view> type, text, title;
  block.fields([&](std::string_view key, const V& value) {
    if (key == "type")
      type = value.string();
    else if (key == "text")
      text = value.string();
    else if (key == "title")
      title = value.string();
  });
  std::optional<std::string_view> piece;
  if (type == "text" && text) {
    piece = wrapped_file_name(*text).value_or(*text);
  } else if ((type == "image" || type == "document") && title) {
    piece = title;
  }
  if (!piece || piece->empty()) return;
  if (!out.empty()) out += '\n';
  out += *piece;
}

template <typename V>
SearchableConversation searchable_from(const V& doc) {
  SearchableConversation c{conversation_from(doc), {}};
  if (!doc.is_object()) return c;
  doc.fields([&](std::string_view key, const V& messages) {
    if (key != "messages" || !messages.is_array()) return;
    c.text.clear();  // the last member of a repeated name counts
    messages.elements([&](const V& message) {
      if (!message.is_object()) return;
      message.fields([&](std::string_view k, const V& content) {
        if (k != "content") return;
        if (auto text = content.string()) {
          if (!text->empty()) c.text.append(c.text.empty() ? "" : "\n").append(*text);
        } else if (content.is_array()) {
          content.elements([&](const V& block) {
            if (block.is_object()) append_block_text(block, c.text);
          });
        }
      });
    });
  });
  return c;
}

}  // namespace

int64_t record_time(const nlohmann::json& updated_at) {
  return shown_time(JsonView{updated_at}.int64());
}

struct SummaryReader::Impl {
  Impl() {
    // Nesting is limited as for the record reader; the capacity grows with the documents. A
    // reservation that fails for want of memory leaves the library's own, also bounded, limit.
    [[maybe_unused]] const auto reserved =
        parser.allocate(simdjson::SIMDJSON_PADDING, kMaxJsonDepth);
  }
  simdjson::dom::parser parser;
  std::string buffer;

  // Parses `bytes` (followed by simdjson's padding) and hands the value to `build`. The fast index
  // refuses a few documents the record reader accepts (integers beyond 64 bits, a byte-order mark,
  // very deep nesting, bytes that are not UTF-8, lone surrogate escapes); those go through the
  // record reader so both agree on what a record is and what it says.
  template <typename T, typename FromSimd, typename FromJson>
  std::optional<T> parse(std::string_view padded, FromSimd from_simd, FromJson from_json) {
    simdjson::dom::element doc;
    if (parser.parse(padded.data(), padded.size(), false).get(doc) == simdjson::SUCCESS) {
      return from_simd(SimdView{doc});
    }
    const auto value = parse_json(padded);
    if (!value.ok()) return std::nullopt;
    return from_json(JsonView{*value});
  }

  bool load(const std::filesystem::path& file) {
    return read_file(file, buffer, kMaxRecordBytes, simdjson::SIMDJSON_PADDING).ok();
  }
  std::string_view padded_copy(std::string_view bytes) {
    buffer.assign(bytes);
    buffer.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
    return buffer;
  }
};

SummaryReader::SummaryReader() : impl_(std::make_unique<Impl>()) {}
SummaryReader::~SummaryReader() = default;

std::optional<ConversationSummary> SummaryReader::conversation_of(std::string_view bytes) {
  return impl_->parse<ConversationSummary>(
      impl_->padded_copy(bytes), [](const SimdView& v) { return conversation_from(v); },
      [](const JsonView& v) { return conversation_from(v); });
}

std::optional<ProjectSummary> SummaryReader::project_of(std::string_view bytes) {
  return impl_->parse<ProjectSummary>(
      impl_->padded_copy(bytes), [](const SimdView& v) { return project_from(v); },
      [](const JsonView& v) { return project_from(v); });
}

std::optional<SearchableConversation> SummaryReader::searchable_of(std::string_view bytes) {
  return impl_->parse<SearchableConversation>(
      impl_->padded_copy(bytes), [](const SimdView& v) { return searchable_from(v); },
      [](const JsonView& v) { return searchable_from(v); });
}

std::optional<SearchableConversation> SummaryReader::searchable(const std::filesystem::path& file) {
  if (!impl_->load(file)) return std::nullopt;
  return impl_->parse<SearchableConversation>(
      impl_->buffer, [](const SimdView& v) { return searchable_from(v); },
      [](const JsonView& v) { return searchable_from(v); });
}

std::optional<ConversationSummary> SummaryReader::conversation(const std::filesystem::path& file) {
  if (!impl_->load(file)) return std::nullopt;
  return impl_->parse<ConversationSummary>(
      impl_->buffer, [](const SimdView& v) { return conversation_from(v); },
      [](const JsonView& v) { return conversation_from(v); });
}

std::optional<ProjectSummary> SummaryReader::project(const std::filesystem::path& file) {
  if (!impl_->load(file)) return std::nullopt;
  return impl_->parse<ProjectSummary>(
      impl_->buffer, [](const SimdView& v) { return project_from(v); },
      [](const JsonView& v) { return project_from(v); });
}

}  // namespace tandor::store
