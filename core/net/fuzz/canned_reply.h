#pragma once

// An HTTP client for fuzz targets: every request gets the one reply the input describes, so the
// reply mapping of the real request forms runs on it.
#include <string>
#include <utility>

#include "core/net/http_client.h"

namespace tandor::net::fuzz {

class CannedReply final : public HttpClient {
 public:
  explicit CannedReply(Response reply) : reply_(std::move(reply)) {}

  Result<Response> send(const Request&) override { return reply_; }
  Result<StreamEnd> stream(const Request&, const StreamCallbacks& callbacks,
                           Cancellation*) override {
    if (callbacks.on_headers && !callbacks.on_headers(reply_.status, reply_.headers)) {
      return StreamEnd::kStoppedByCallback;
    }
    if (callbacks.on_body && !callbacks.on_body(reply_.body)) return StreamEnd::kStoppedByCallback;
    if (reply_.body_error) return fail(*reply_.body_error);
    return StreamEnd::kComplete;
  }

 private:
  Response reply_;
};

// A status between 100 and 599 from two bytes of input.
inline int status_of(unsigned char high, unsigned char low) {
  return 100 + ((high << 8) | low) % 500;
}

}  // namespace tandor::net::fuzz
