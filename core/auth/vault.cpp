#include "core/auth/vault.h"

#include <algorithm>

namespace tandor::auth {

namespace {

// Consecutive missing pieces after which deleting stops, inside and past the recorded count.
constexpr uint64_t kMissingRunInCount = 16;
constexpr uint64_t kMissingRunPastCount = 4;

std::string piece_name(std::string_view entry, std::string_view suffix) {
  std::string name(entry);
  name += '.';
  name += suffix;
  return credential_target(name);
}

std::optional<uint64_t> read_count(platform::SecretStore& store, std::string_view entry) {
  auto secret = store.read(piece_name(entry, "count"));
  if (!secret.ok() || !secret->has_value()) return std::nullopt;
  return parse_piece_count(**secret);
}

Result<void> write_credential(platform::SecretStore& store, const std::string& target,
                              const std::string& secret) {
  if (auto opened = store.open(); !opened.ok()) {
    return fail("Không mở được kho mật khẩu hệ thống: " + opened.error());
  }
  return store.write(target, secret);
}

}  // namespace

std::string credential_target(std::string_view user_part) {
  std::string target(user_part);
  target += '.';
  target += platform::kSecretService;
  return target;
}

std::optional<uint64_t> parse_piece_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string> split_pieces(std::string_view text, size_t length) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes stay with their character
    if (characters == length) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      characters = 0;
    }
    ++characters;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::optional<std::string> vault_read(platform::SecretStore* store, std::string_view entry) {
  if (store == nullptr) return std::nullopt;
  auto count = read_count(*store, entry);
  if (!count) return std::nullopt;
  std::string text;
  for (uint64_t i = 0; i < *count; ++i) {
    auto piece = store->read(piece_name(entry, std::to_string(i)));
    if (!piece.ok() || !piece->has_value()) return std::nullopt;
    text += **piece;
  }
  return text;
}

Result<void> vault_write(platform::SecretStore* store, std::string_view entry,
                         std::string_view text) {
  if (store == nullptr)
    return fail("Không mở được kho mật khẩu hệ thống: không tìm thấy kho mật khẩu nào");
  // A value that is already stored is left alone: rewriting it would leave the entry absent for a
  // moment to readers that do not take the vault's turn (the account, after every refresh).
  if (vault_read(store, entry) == text) return {};
  vault_delete(store, entry);
  const auto pieces = split_pieces(text);
  for (size_t i = 0; i < pieces.size(); ++i) {
    TRY_VOID(write_credential(*store, piece_name(entry, std::to_string(i)), pieces[i]));
  }
  return write_credential(*store, piece_name(entry, "count"), std::to_string(pieces.size()));
}

void vault_delete(platform::SecretStore* store, std::string_view entry) {
  if (store == nullptr) return;
  // Every piece the store holds goes, whatever a count says: a write cut before its count, or
  // after a gap, leaves pieces no count names. The count goes last, so a delete that stops partway
  // leaves an entry that reads as absent.
  const std::string prefix = std::string(entry) + ".";
  if (auto listed = store->targets_starting_with(prefix); listed.ok()) {
    for (const auto& target : *listed) {
      const std::string user = platform::credential_user_part(target);
      // Another service's target, or no piece of this entry.
      if (credential_target(user) != target || user.size() <= prefix.size()) continue;
      const std::string_view number = std::string_view(user).substr(prefix.size());
      if (!number.empty() &&
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        (void)store->remove(target);
      }
    }
    (void)store->remove(piece_name(entry, "count"));
    return;
  }
  // A store that cannot list its entries: the counted pieces, then on until a run of missing ones.
  const uint64_t count = read_count(*store, entry).value_or(0);
  // Every piece goes, also after a missing one and past the count (pieces a write that stopped
  // partway left behind), until a run of missing pieces says there are no more. The run is longer
  // inside the count, yet bounded, so a damaged or hostile count cannot keep us looping.
  uint64_t missing = 0;
  for (uint64_t i = 0;; ++i) {
    auto removed = store->remove(piece_name(entry, std::to_string(i)));
    missing = removed.ok() && *removed ? 0 : missing + 1;
    if (missing >= (i < count ? kMissingRunInCount : kMissingRunPastCount)) break;
  }
  (void)store->remove(piece_name(entry, "count"));
}

}  // namespace tandor::auth
