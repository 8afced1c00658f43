// Any gateway reply (a byte choosing the request form, two bytes of status, the rest the body)
// read by the real request forms: each answers a JSON value or a text, and every text that
// leaves the core is valid UTF-8 and not empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.h"
#include "core/net/fuzz/canned_reply.h"
#include "core/net/request.h"

namespace {

void check_text(std::string_view text) {
  if (text.empty() || !tandor::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  tandor::net::Response reply;
  reply.status = tandor::net::fuzz::status_of(data[1], data[2]);
  reply.body.assign(reinterpret_cast<const char*>(data + 3), size - 3);
  if (data[0] & 0x80) reply.body_error = "transfer closed with outstanding read data remaining";
  tandor::net::fuzz::CannedReply client(reply);

  check_text(tandor::net::status_line(reply.status));
  if (reply.status < 200 || reply.status > 299) check_text(tandor::net::response_error(reply));

  const std::string url = "https://gateway.example/v1/me";
  tandor::Result<nlohmann::json> answer = nlohmann::json();
  switch (data[0] % 4) {
    case 0:
      answer = tandor::net::request_json(client, "POST", url, "token", nlohmann::json::object());
      break;
    case 1:
      answer = tandor::net::get_json(client, url, "token");
      break;
    case 2:
      answer = tandor::net::delete_json(client, url, "token");
      break;
    default:
      answer = tandor::net::post_public(client, url, nlohmann::json::object());
      break;
  }
  if (!answer.ok()) check_text(answer.error());
  return 0;
}
