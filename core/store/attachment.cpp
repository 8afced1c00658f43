#include "core/store/attachment.h"

#include <array>
#include <optional>
#include <system_error>

#include "core/base/base64.h"
#include "core/base/os_error.h"
#include "core/base/path_text.h"
#include "core/platform/files.h"
#include "core/store/file_io.h"
#include "core/store/office.h"
#include "core/store/sheet/sheet_text.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Handling { kBase64, kText, kDocx, kPptx, kSheet, kOldOffice, kUnsupported };
enum class Group { kPicture, kPdf, kOther };

struct Format {
  Handling handling;
  Group group;
  const char* kind;
  const char* media_type;
};

Format format_of(std::string_view ext) {
  struct Row {
    std::string_view ext;
    Format format;
  };
  static constexpr Format kText{Handling::kText, Group::kOther, "text", "text/plain"};
  static constexpr Format kSheet{Handling::kSheet, Group::kOther, "text", "text/plain"};
  static constexpr std::array<Row, 30> kRows = {{
      {"png", {Handling::kBase64, Group::kPicture, "image", "image/png"}},
      {"jpg", {Handling::kBase64, Group::kPicture, "image", "image/jpeg"}},
      {"jpeg", {Handling::kBase64, Group::kPicture, "image", "image/jpeg"}},
      {"gif", {Handling::kBase64, Group::kPicture, "image", "image/gif"}},
      {"webp", {Handling::kBase64, Group::kPicture, "image", "image/webp"}},
      {"pdf", {Handling::kBase64, Group::kPdf, "document", "application/pdf"}},
      {"txt", kText},
      {"md", kText},
      {"csv", kText},
      {"tsv", kText},
      {"json", kText},
      {"xml", kText},
      {"html", kText},
      {"htm", kText},
      {"yaml", kText},
      {"yml", kText},
      {"log", kText},
      {"sql", kText},
      {"ini", kText},
      {"docx", {Handling::kDocx, Group::kOther, "text", "text/plain"}},
      {"pptx", {Handling::kPptx, Group::kOther, "text", "text/plain"}},
      {"xlsx", kSheet},
      {"xlsm", kSheet},
      {"xlsb", kSheet},
      {"xls", kSheet},
      {"ods", kSheet},
      {"doc", {Handling::kOldOffice, Group::kOther, "", ""}},
      {"ppt", {Handling::kOldOffice, Group::kOther, "", ""}},
  }};
  for (const auto& row : kRows) {
    if (!row.ext.empty() && row.ext == ext) return row.format;
  }
  return {Handling::kUnsupported, Group::kOther, "", ""};
}

// "Ảnh x.png": the kind's word before the name, unless the name starts with that word already (a
// pasted picture is "Ảnh dán ….png"), where it would read twice.
std::string kind_and_name(std::string_view word, const std::string& name) {
  const std::string_view first = std::string_view(name).substr(0, name.find(' '));
  if (first.size() < name.size() && unicode_lower(first) == unicode_lower(word)) return name;
  return std::string(word) + " " + name;
}

std::string too_large_text(Group group, const std::string& name) {
  switch (group) {
    case Group::kPicture:
      return kind_and_name("Ảnh", name) + " quá lớn (tối đa 5 MB)";
    case Group::kPdf:
      return kind_and_name("PDF", name) + " quá lớn (tối đa 20 MB)";
    case Group::kOther:
      break;
  }
  return kind_and_name("File", name) + " quá lớn (tối đa 30 MB)";
}

uint64_t limit_of(Group group) {
  return group == Group::kPicture ? kPictureLimit : group == Group::kPdf ? kPdfLimit : kOtherLimit;
}

json attachment(const std::string& name, const Format& f, std::string data, bool truncated) {
  return json{{"name", name},
              {"kind", f.kind},
              {"media_type", f.media_type},
              {"data", std::move(data)},
              {"truncated", truncated}};
}

}  // namespace

std::string attachment_name(const fs::path& path) {
  std::string text = path_utf8(fs::path(path.generic_string<fs::path::value_type>()));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed = utf8_path(text);
  const std::string last = trimmed.has_filename() ? path_utf8(trimmed.filename()) : std::string();
  if (last.empty() || last == ".." || last == "." || last == "/") return "file";
  return decode_utf8_lossy(last);
}

std::string attachment_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return unicode_lower(name.substr(dot + 1));
}

namespace {

// The one check of a file's name and size, before any byte of it is read or decoded.
Result<Format> checked_format(const std::string& name, uint64_t size) {
  const Format f = format_of(attachment_extension(name));
  if (size > limit_of(f.group)) return fail(too_large_text(f.group, name));
  if (f.handling == Handling::kOldOffice) {
    return fail(name + ": định dạng Office cũ chưa hỗ trợ, hãy lưu lại thành .docx/.pptx hoặc PDF");
  }
  if (f.handling == Handling::kUnsupported) {
    return fail(name + ": chưa hỗ trợ định dạng ." + attachment_extension(name));
  }
  return f;
}

Result<json> convert(const std::string& name, const Format& f, std::string bytes) {
  // Every text is produced only as far as the limit (and one character more, which tells that it
  // was cut): a small archive that unpacks to gigabytes of text costs no more than a short one.
  std::string text;
  bool blank = false;
  switch (f.handling) {
    case Handling::kBase64:
      return attachment(name, f, base64_encode(bytes), false);
    case Handling::kText: {
      // Each character takes at most four bytes, and a byte that is not UTF-8 becomes one
      // character: the first bytes hold every character that can be kept, decoded as they would
      // be in the whole file.
      const size_t enough = (kTextLimit + 2) * 4;
      const std::string_view head = std::string_view(bytes).substr(0, enough);
      text = decode_utf8_lossy(head);
      if (trim_unicode_space(text).empty()) {
        blank = bytes.size() <= enough || trim_unicode_space(decode_utf8_lossy(bytes)).empty();
      }
      break;
    }
    case Handling::kDocx: {
      TRY_ASSIGN(text, docx_text(bytes, kTextLimit));
      break;
    }
    case Handling::kPptx: {
      TRY_ASSIGN(text, pptx_text(bytes, kTextLimit));
      break;
    }
    case Handling::kSheet: {
      TRY_ASSIGN(text, sheet_text(bytes, attachment_extension(name), kTextLimit));
      break;
    }
    case Handling::kOldOffice:
    case Handling::kUnsupported:
      break;
  }
  bytes = std::string();
  if (f.handling != Handling::kText) blank = trim_unicode_space(text).empty();
  if (blank) return fail(name + ": không có nội dung chữ để đọc");
  const size_t cut = utf8_prefix_bytes(text, kTextLimit);
  const bool truncated = cut != std::string_view::npos;
  if (truncated) text.resize(cut);
  return attachment(name, f, std::move(text), truncated);
}

// The number of bytes a standard base64 text decodes to, or nothing when its length cannot be one.
std::optional<uint64_t> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  uint64_t size = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  return size;
}

}  // namespace

Result<json> read_attachment(const fs::path& path) {
  const std::string name = attachment_name(path);

  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return fail("Không đọc được " + name + ": " + os_error_text(ec));
  // A FIFO would block the read until someone writes to it and a device ("/dev/zero") never ends:
  // only regular files are read (a folder fails at the read, with the system's text).
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return fail("Không đọc được " + name +
                ": không phải tệp thông thường, hãy lưu nội dung thành tệp rồi đính kèm (" +
                platform::special_file_kind(status.type()).value_or("loại khác") + ")");
  }
  uint64_t size = 0;
  if (fs::is_regular_file(status)) {
    size = fs::file_size(path, ec);
    if (ec) return fail("Không đọc được " + name + ": " + os_error_text(ec));
  }
  TRY_ASSIGN(const Format f, checked_format(name, size));
  TRY_ASSIGN(std::string bytes, read_file(path, kOtherLimit));
  return convert(name, f, std::move(bytes));
}

std::string pasted_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string last =
      decode_utf8_lossy(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (trim_unicode_space(last).empty() || last == "." || last == "..") return "file";
  return last;
}

Result<void> check_pasted(std::string_view name, uint64_t size) {
  auto checked = checked_format(pasted_name(name), size);
  if (!checked.ok()) return std::move(checked).take_error();
  return {};
}

Result<json> pasted_attachment(std::string_view name, std::string_view base64) {
  const std::string shown = pasted_name(name);
  const auto size = decoded_size(base64);
  if (!size) return fail("Không đọc được " + shown + ": dữ liệu dán bị hỏng (base64 sai độ dài)");
  TRY_ASSIGN(const Format f, checked_format(shown, *size));
  auto bytes = base64_decode(base64);
  if (!bytes)
    return fail("Không đọc được " + shown + ": dữ liệu dán bị hỏng (base64 không hợp lệ)");
  return convert(shown, f, std::move(*bytes));
}

}  // namespace tandor::store
