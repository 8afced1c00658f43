// Application updates: the manifest at /v1/app/update/{target}/{arch}/{version} and the download.
// Tests script them through the control endpoint:
//   "update": {"version", "notes"?, "archive": file path, "signature_file": .minisig path}
//             (absent: 204, no update);
//   "update_fault": "refuse" (403 on the download) | "no_length" (chunked, no Content-Length)
//                   | "tamper" (one byte of the file flipped);
//   "update_manifest" / "update_status": an answer to send instead, as it stands.
#include <fstream>
#include <iterator>

#include "devgateway/state.h"
#include "devgateway/tokens.h"

namespace devgateway {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void mount_updates(httplib::Server& server, State& state) {
  server.Get(R"(/v1/app/update/([^/]+)/([^/]+)/([^/]+))", [&state](const httplib::Request& req,
                                                                   httplib::Response& res) {
    state.count("update_check");
    {
      std::lock_guard lock(state.mutex);
      state.data["updates"]["last_check"] = {
          {"target", req.matches[1].str()},
          {"arch", req.matches[2].str()},
          {"current_version", req.matches[3].str()},
          {"authorization", req.get_header_value("Authorization")}};
    }
    if (auto manifest = state.scripted("update_manifest"); !manifest.is_null()) {
      return send_json(res, state.scripted("update_status", 200).get<int>(), manifest);
    }
    if (auto status = state.scripted("update_status"); !status.is_null()) {
      res.status = status.get<int>();
      return;
    }
    auto update = state.scripted("update");
    if (!update.is_object()) {
      res.status = 204;
      return;
    }
    const std::string platform = req.matches[1].str() + "-" + req.matches[2].str();
    json manifest = {{"version", update.value("version", "")},
                     {"pub_date", "2026-12-01T08:00:00Z"},
                     {"platforms",
                      {{platform,
                        {{"url", state.origin() + "/downloads/update.tar.gz"},
                         {"signature", base64(read_file(update.value("signature_file", "")))}}}}}};
    if (update.contains("notes")) manifest["notes"] = update["notes"];
    send_json(res, 200, manifest);
  });

  server.Get("/downloads/update.tar.gz", [&state](const httplib::Request&, httplib::Response& res) {
    state.count("update_download");
    const auto update = state.scripted("update");
    const std::string fault = state.scripted("update_fault", "").get<std::string>();
    if (!update.is_object() || fault == "refuse") {
      res.status = 403;
      return;
    }
    auto file = std::make_shared<std::string>(read_file(update.value("archive", "")));
    if (fault == "tamper" && !file->empty()) (*file)[file->size() / 2] ^= 0x01;
    if (fault == "no_length") {
      res.set_chunked_content_provider(
          "application/gzip", [file](size_t offset, httplib::DataSink& sink) {
            // Small pieces, so a client sees several chunks.
            const size_t piece = std::min<size_t>(4096, file->size() - offset);
            if (piece > 0) sink.write(file->data() + offset, piece);
            if (offset + piece >= file->size()) sink.done();
            return true;
          });
      return;
    }
    res.set_content(*file, "application/gzip");
  });
}

}  // namespace devgateway
