// The signed-in user's record (/v1/me) and the scripted model behind /v1/chat, which streams its
// answers as server-sent events.
//
// The answer is chosen from the last user message (Vietnamese or English keywords): "tìm"/"search"
// searches the web (tool_start/tool_end, cited sources), "lịch"/"calendar" runs a tool round
// (tool_use/tool_result in new_messages), "công cụ hỏng"/"tool fail" has a failing tool, "nhớ"/
// "remember" stores a memory entry and sends a notice, "dài"/"long" stops at max_tokens, "lỗi"/
// "error" ends with an error event, "từ chối"/"refuse" with a refusal; anything else gets a long
// Markdown answer (headings, lists, a table, code, links). A spent budget ends with an error event.
//
// Script keys: "chat_pace_ms" (pause before each event, default 25); "chat_reply" forces one of
// markdown|search|tool_round|tool_error|memory|max_tokens|error|refusal; "chat_fault" (a text or a
// list of them): "401", "500" (with an "error" text), "drop" (the connection breaks mid-answer),
// "no_terminal" (the body ends without done/error/refusal), "crlf" (CR LF line ends), "comments"
// (comment, event-name and id lines), "multiline" (each event's JSON over several data lines);
// "budget_usd" (default 20); "me_features" (replaces the features object); "chat_text" (a list of
// texts: the answer streams them, one text event each, instead of the chosen reply).
// Counters: me, chat. Data: "last_chat_request" (the body of the latest accepted chat request);
// "chat_timing" of the latest answer, for the benchmarks: "written" (when each event was written)
// and "closed" (when the client was seen to close the connection before the end, or null), in
// milliseconds since the Unix epoch, so they compare with the program's clocks on the same machine.
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "devgateway/state.h"
#include "devgateway/tokens.h"

namespace devgateway {

namespace {

const json kModels = json::array({
    {{"id", "veltrim-fast"}, {"label", "Veltrim Nhanh — trả lời nhanh cho việc hằng ngày"}},
    {{"id", "veltrim-pro"}, {"label", "Veltrim Pro — suy luận kỹ, hợp với tài liệu dài"}},
    {{"id", "veltrim-mini"}, {"label", "Veltrim Mini"}},
});

const char* const kMarkdown = R"(# Kế hoạch triển khai trợ lý AI

Dưới đây là bản tóm tắt **ngắn gọn** cho nhóm của bạn, kèm *ví dụ* và `mã nguồn`.

## Các bước chính

1. Chuẩn bị tài khoản cho nhân viên
2. Bật các kết nối cần thiết:
   - Microsoft 365 (thư, lịch, Teams)
   - Google (Gmail, Drive)
3. Hướng dẫn sử dụng trong buổi họp đầu tuần

## Chi phí dự kiến

| Hạng mục | Số lượng | Đơn giá (USD) | Thành tiền |
|---|---:|---:|---:|
| Giấy phép | 25 | 12,00 | 300,00 |
| Đào tạo | 2 buổi | 150,00 | 300,00 |
| **Tổng** | | | **600,00** |

## Ví dụ gọi API

```python
import requests

def hoi_tro_ly(cau_hoi: str) -> str:
    r = requests.post("https://ai.congty.com.vn/v1/chat", json={"messages": [cau_hoi]})
    return r.text
```

> Lưu ý: không chia sẻ mã truy cập với người khác.

Xem thêm [hướng dẫn nội bộ](https://wiki.congty.com.vn/tro-ly-ai) hoặc https://example.com/faq.

- [x] Đã có ngân sách
- [ ] Chờ phê duyệt

)";

const char* const kLongParagraph =
    "Trợ lý AI dùng chung giúp nhân viên soạn thư, tóm tắt cuộc họp, tìm tài liệu trên SharePoint "
    "và "
    "trả lời câu hỏi về quy trình nội bộ. Mỗi câu trả lời được tạo ra từ mô hình ngôn ngữ của công "
    "ty, "
    "chạy trên máy chủ riêng, nên dữ liệu không rời khỏi hạ tầng đã được phê duyệt. ";

std::string random_id(const char* prefix) {
  return std::string(prefix) + random_token(9);
}

// The text of the last user message: a text content, or its typed text blocks joined (an attached
// file's text, wrapped in an <attachment> element, is not part of what the user asked).
std::string last_user_text(const json& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object() || it->value("role", "") != "user") continue;
    const auto& content = field(*it, "content");
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    if (content.is_array()) {
      for (const auto& block : content) {
        const auto& typed = field(block, "text");
        if (field(block, "type") == "text" && typed.is_string() &&
            !typed.get<std::string>().starts_with("<attachment ")) {
          text += typed.get<std::string>() + "\n";
        }
      }
    }
    if (!text.empty()) return text;
  }
  return {};
}

bool mentions(const std::string& text, std::initializer_list<const char*> words) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(words.begin(), words.end(),
                     [&](const char* w) { return lower.find(w) != std::string::npos; });
}

std::string choose_reply(const json& request, const std::string& text) {
  if (mentions(text, {"từ chối", "refuse"})) return "refusal";
  if (mentions(text, {"công cụ hỏng", "tool fail"})) return "tool_error";
  if (mentions(text, {"lỗi", "error"})) return "error";
  if (mentions(text, {"dài", "long"})) return "max_tokens";
  if (mentions(text, {"tìm", "search"}) && request.value("web_search", false)) return "search";
  if (mentions(text, {"lịch", "calendar"})) return "tool_round";
  if (mentions(text, {"nhớ", "remember"}) && request.value("memory", false)) return "memory";
  return "markdown";
}

// Cuts a text into the small pieces a model streams.
std::vector<std::string> pieces_of(const std::string& text, size_t size = 24) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      ++end;  // whole characters
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// One answer: its events, the messages "done" carries, and what it costs.
struct Answer {
  std::vector<json> events;
  json new_messages = json::array();
  std::string stop_reason = "end_turn";
  json terminal;  // error or refusal instead of done
  double cost = 0.0;
};

// The typed text, trimmed and cut to at most 80 bytes without splitting a UTF-8 sequence.
std::string search_query(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::string query = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
  if (query.size() > 80) {
    size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80) --cut;
    query.resize(cut);
  }
  return query;
}

void stream_text(Answer& answer, const std::string& text) {
  for (auto& piece : pieces_of(text)) answer.events.push_back({{"type", "text"}, {"text", piece}});
}

Answer compose(State& state, const std::string& kind, const json& request, const std::string& text,
               const std::string& username) {
  Answer a;
  a.cost = 0.0125 + static_cast<double>(text.size()) * 0.00001;
  if (kind == "search") {
    const std::string id = random_id("srv_");
    const std::string query = search_query(text);
    a.events.push_back({{"type", "tool_start"},
                        {"id", id},
                        {"name", "web_search"},
                        {"input", {{"query", query}}}});
    a.events.push_back({{"type", "tool_end"}, {"id", id}, {"is_error", false}});
    const std::string first =
        "Theo kết quả tìm kiếm, giá vé máy bay Hà Nội – Đà Nẵng tháng này dao động 1,2–2,1 triệu "
        "đồng.";
    const std::string second = " Các hãng thường giảm giá vào thứ Ba.";
    stream_text(a, first + second);
    a.new_messages.push_back(
        {{"role", "assistant"},
         {"content",
          json::array({{{"type", "server_tool_use"},
                        {"id", id},
                        {"name", "web_search"},
                        {"input", {{"query", query}}}},
                       {{"type", "text"},
                        {"text", first},
                        {"citations",
                         json::array({{{"url", "https://vnexpress.net/du-lich/gia-ve"},
                                       {"title", "Giá vé máy bay nội địa"}},
                                      {{"url", "https://www.vietnamairlines.com/vn/vi/offers"}}})}},
                       {{"type", "text"},
                        {"text", second},
                        {"citations", json::array({{{"url", "https://tuoitre.vn/ve-re"},
                                                    {"title", "Mẹo săn vé rẻ"}}})}}})}});
    return a;
  }
  if (kind == "tool_round") {
    const std::string id = random_id("toolu_");
    const json input = {{"query", "lịch tuần này"}};
    const std::string intro = "Để tôi xem lịch của bạn.";
    stream_text(a, intro);
    a.events.push_back(
        {{"type", "tool_start"}, {"id", id}, {"name", "calendar_search"}, {"input", input}});
    a.events.push_back({{"type", "tool_end"}, {"id", id}, {"is_error", false}});
    const std::string answer =
        "\n\nTuần này bạn có **3 cuộc họp**: thứ Hai 9:00 (giao ban), thứ Tư 14:00 (khách hàng), "
        "thứ Sáu 16:00 (tổng kết).";
    stream_text(a, answer);
    a.new_messages = json::array(
        {{{"role", "assistant"},
          {"content", json::array({{{"type", "text"}, {"text", intro}},
                                   {{"type", "tool_use"},
                                    {"id", id},
                                    {"name", "calendar_search"},
                                    {"input", input}}})}},
         {{"role", "user"},
          {"content",
           json::array(
               {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "3 sự kiện"}}})}},
         {{"role", "assistant"},
          {"content", json::array({{{"type", "text"}, {"text", answer}}})}}});
    return a;
  }
  if (kind == "tool_error") {
    const std::string id = random_id("toolu_");
    a.events.push_back({{"type", "tool_start"},
                        {"id", id},
                        {"name", "sharepoint_search"},
                        {"input", {{"query", "quy trình mua hàng"}}}});
    a.events.push_back({{"type", "tool_end"}, {"id", id}, {"is_error", true}});
    a.events.push_back(
        {{"type", "notice"},
         {"message", "Không truy cập được SharePoint, câu trả lời dựa trên kiến thức chung."}});
    const std::string answer =
        "Tôi không đọc được tài liệu trên SharePoint lúc này. Thông thường quy trình mua hàng gồm: "
        "đề xuất, phê duyệt, đặt hàng và nghiệm thu.";
    stream_text(a, answer);
    a.new_messages.push_back(
        {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", answer}}})}});
    return a;
  }
  if (kind == "memory") {
    const std::string content = text.substr(0, std::min<size_t>(text.size(), 200));
    {
      std::lock_guard lock(state.mutex);
      state.data["memory"][username].push_back({{"id", random_id("mem_")}, {"content", content}});
    }
    a.events.push_back({{"type", "notice"}, {"message", "Đã lưu vào bộ nhớ: " + content}});
    const std::string answer = "Tôi đã ghi nhớ điều này cho các cuộc trò chuyện sau.";
    stream_text(a, answer);
    a.new_messages.push_back(
        {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", answer}}})}});
    return a;
  }
  if (kind == "error") {
    stream_text(a, "Đang xử lý yêu cầu của bạn");
    a.terminal = {{"type", "error"},
                  {"message", "Mô hình gặp lỗi khi tạo câu trả lời, hãy thử lại."}};
    return a;
  }
  if (kind == "refusal") {
    a.cost = 0.001;
    a.terminal = {{"type", "refusal"},
                  {"message", "Tôi không thể hỗ trợ yêu cầu này theo chính sách của công ty."}};
    return a;
  }
  if (kind == "text") {
    std::string answer;
    for (const auto& piece : state.scripted("chat_text", json::array())) {
      if (!piece.is_string()) continue;
      answer += piece.get<std::string>();
      a.events.push_back({{"type", "text"}, {"text", piece}});
    }
    a.new_messages.push_back(
        {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", answer}}})}});
    return a;
  }
  std::string answer = kMarkdown;
  if (kind == "max_tokens") {
    for (int i = 0; i < 6; ++i) answer += kLongParagraph;
    a.stop_reason = "max_tokens";
  } else {
    answer += kLongParagraph;
  }
  if (request.contains("project") && request["project"].is_object()) {
    answer = "_Dự án: " + request["project"].value("name", std::string()) + "_\n\n" + answer;
  }
  stream_text(a, answer);
  a.new_messages.push_back(
      {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", answer}}})}});
  return a;
}

// The server-sent-event frame of one event, shaped as the faults ask.
std::string frame(const json& event, bool crlf, bool comments, bool multiline) {
  std::string out;
  if (comments) out += ": keep-alive\nevent: message\nid: " + random_token(4) + "\n";
  const std::string body = multiline ? event.dump(2) : event.dump();
  size_t at = 0;
  while (at <= body.size()) {
    const auto end = body.find('\n', at);
    out +=
        "data: " + body.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  out += "\n";
  if (comments) out += ": ping\n\n";
  if (!crlf) return out;
  std::string converted;
  for (char c : out) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

bool has_fault(const json& faults, const char* name) {
  if (faults.is_string()) return faults == name;
  return faults.is_array() && std::find(faults.begin(), faults.end(), json(name)) != faults.end();
}

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Notes in the answer's timing that the client closed the connection (only the first time).
void note_closed(State& state) {
  std::lock_guard lock(state.mutex);
  auto& closed = state.data["chat_timing"]["closed"];
  if (closed.is_null()) closed = epoch_ms();
}

double spent_of(State& state, const std::string& username) {
  std::lock_guard lock(state.mutex);
  const auto& spending = state.data["spending"];
  return spending.is_object() ? spending.value(username, 0.0) : 0.0;
}

}  // namespace

void mount_assistant(httplib::Server& server, State& state) {
  server.Get("/v1/me", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("me");
    const json account = bearer_account(state, req);
    if (account.is_null()) return send_json(res, 401, {{"error", "Phiên đăng nhập không hợp lệ"}});
    const std::string username = account.value("username", "");
    const bool company = account.value("kind", "") == "company";
    json connected = json::array();
    {
      std::lock_guard lock(state.mutex);
      if (auto it = state.data["connections"].find(username);
          it != state.data["connections"].end()) {
        for (const auto& c : *it)
          connected.push_back({{"provider", c["provider"]}, {"account_email", c["account_email"]}});
      }
    }
    send_json(
        res, 200,
        {{"name", account.value("name", "")},
         {"username", username},
         {"models", kModels},
         {"default_model", "veltrim-fast"},
         {"features",
          state.scripted(
              "me_features",
              {{"projects", true}, {"memory", true}, {"web_search", true}, {"share", true}})},
         {"connections",
          {{"available", json::array({{{"provider", "microsoft"}}, {{"provider", "google"}}})},
           {"connected", connected},
           {"company_m365", company}}},
         {"m365_available", company},
         {"month_spent_usd", spent_of(state, username)},
         {"budget_usd", state.scripted("budget_usd", 20.0)}});
  });

  server.Post("/v1/chat", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("chat");
    const json faults = state.scripted("chat_fault", json::array());
    const json account = bearer_account(state, req);
    if (account.is_null() || has_fault(faults, "401")) {
      return send_json(res, 401, {{"error", "Phiên đăng nhập đã hết hạn"}});
    }
    if (has_fault(faults, "500"))
      return send_json(res, 500, {{"error", "Máy chủ AI đang quá tải, hãy thử lại sau ít phút."}});
    const json request = json::parse(req.body, nullptr, false);
    if (!field(request, "messages").is_array() || request["messages"].empty()) {
      return send_json(res, 400, {{"error", "Yêu cầu trò chuyện không hợp lệ"}});
    }
    const std::string model = request.value("model", "");
    if (std::none_of(kModels.begin(), kModels.end(),
                     [&](const json& m) { return m["id"] == model; })) {
      return send_json(res, 400, {{"error", "Mô hình \"" + model + "\" không có trên máy chủ"}});
    }
    const std::string username = account.value("username", "");
    {
      std::lock_guard lock(state.mutex);
      state.data["last_chat_request"] = request;
    }
    const std::string text = last_user_text(request["messages"]);
    const json forced = state.scripted("chat_reply");
    const double budget = state.scripted("budget_usd", 20.0).get<double>();
    Answer answer;
    if (spent_of(state, username) >= budget) {
      answer.terminal = {{"type", "error"},
                         {"message", "Bạn đã dùng hết ngân sách AI của tháng này."}};
    } else {
      const std::string kind = forced.is_string() ? forced.get<std::string>()
                               : state.scripted("chat_text").is_array()
                                   ? "text"
                                   : choose_reply(request, text);
      answer = compose(state, kind, request, text, username);
    }
    double spent = 0;
    {
      std::lock_guard lock(state.mutex);
      auto& spending = state.data["spending"];
      if (!spending.is_object()) spending = json::object();
      spent = spending.value(username, 0.0) + answer.cost;
      state.data["spending"][username] = spent;
    }
    json last = answer.terminal.is_null()
                    ? json{{"type", "done"},
                           {"new_messages", answer.new_messages},
                           {"usage", {{"month_spent_usd", spent}, {"budget_usd", budget}}},
                           {"stop_reason", answer.stop_reason}}
                    : answer.terminal;
    if (!answer.terminal.is_null()) last["usage"] = {{"month_spent_usd", spent}};
    if (!has_fault(faults, "no_terminal")) answer.events.push_back(last);

    auto frames = std::make_shared<std::vector<std::string>>();
    for (const auto& event : answer.events) {
      frames->push_back(frame(event, has_fault(faults, "crlf"), has_fault(faults, "comments"),
                              has_fault(faults, "multiline")));
    }
    const size_t drop_at = has_fault(faults, "drop") ? frames->size() / 2 : frames->size() + 1;
    const auto pace = std::chrono::milliseconds(state.scripted("chat_pace_ms", 25).get<int>());
    {
      std::lock_guard lock(state.mutex);
      state.data["chat_timing"] = {{"written", json::array()}, {"closed", nullptr}};
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [frames, drop_at, pace, &state, i = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (i == drop_at) return false;  // the connection breaks without the end of the body
          if (i == frames->size()) {
            sink.done();
            return true;
          }
          // The pause is spent in short steps that watch the connection, so a client that stops
          // reading is seen within a millisecond rather than at the next write.
          const auto until = std::chrono::steady_clock::now() + pace;
          do {
            if (!sink.is_writable()) {
              note_closed(state);
              return false;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(1), until - std::chrono::steady_clock::now()));
          } while (std::chrono::steady_clock::now() < until);
          const auto& bytes = (*frames)[i++];
          if (!sink.write(bytes.data(), bytes.size())) {
            note_closed(state);
            return false;
          }
          std::lock_guard lock(state.mutex);
          state.data["chat_timing"]["written"].push_back(epoch_ms());
          return true;
        });
  });
}

}  // namespace devgateway
