/*
 * Converts an Account to and from the compact JSON text kept in the vault, and derives the name of
 * the account's own folder. account_text writes the fields in a fixed order, and parse_account
 * reads that text back. account_folder_name hashes the kind and the lower-cased username with
 * SHA-256.
 */
#include "core/auth/account.h"

#include <openssl/sha.h>

#include <array>

#include "core/base/json.h"

namespace tandor::auth {

std::string account_text(const Account& account) {
  nlohmann::ordered_json object;
  object["name"] = account.name;
  object["username"] = account.username;
  object["kind"] = account.kind;
  // The replace handler writes invalid UTF-8 in a name as U+FFFD instead of throwing, so dumping
  // never fails.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::json account_json(const Account& account) {
  return {{"name", account.name}, {"username", account.username}, {"kind", account.kind}};
}

std::optional<Account> parse_account(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto& value = *parsed;
  auto name = value.find("name");
  auto username = value.find("username");
  if (name == value.end() || !name->is_string() || username == value.end() ||
      !username->is_string()) {
    return std::nullopt;
  }
  // The kind defaults to "company"; a "kind" that is present but not a string rejects the whole
  // text.
  Account account{name->get<std::string>(), username->get<std::string>(), "company"};
  if (auto kind = value.find("kind"); kind != value.end()) {
    if (!kind->is_string()) return std::nullopt;
    account.kind = kind->get<std::string>();
  }
  return account;
}

std::string account_folder_name(const Account& account) {
  // The newline keeps the kind apart from the username inside the hashed key.
  std::string key = account.kind + '\n';
  // ASCII only: the locale must not change which folder an account gets.
  for (const char c : account.username) key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  // An unknown kind is still hashed, but it gets the prefix "account-", so its own text never
  // appears in the folder name.
  const bool known = account.kind == "company" || account.kind == "personal";
  std::string name = known ? account.kind + "-" : std::string("account-");
  constexpr char kHex[] = "0123456789abcdef";
  // The first 16 of the 32 digest bytes give 32 hex digits, the high nibble first; for example,
  // the byte 0x3f adds "3f".
  for (size_t i = 0; i < 16; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

}  // namespace tandor::auth
