#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::auth {

// The signed-in account, as the interface shows it.
struct Account {
  std::string name;      // display name, "" when unknown
  std::string username;  // preferred user name (company) or e-mail (personal), "" when unknown
  std::string kind;      // "company" or "personal"
  bool operator==(const Account&) const = default;
};

// {"name","username","kind"} in this order, compact: the form kept in the vault entry `account`.
std::string account_text(const Account& account);
nlohmann::json account_json(const Account& account);
// "name" and "username" are required texts; a missing "kind" reads as "company". nullopt when the
// text does not parse.
std::optional<Account> parse_account(std::string_view text);

// The name of the folder that keeps the account's own conversations and projects: its kind, then
// 32 hex digits of SHA-256 over the kind and the ASCII-lower-cased username, e.g.
// "personal-3f0c…". The same account always gets the same name whatever the case it signed in
// with, two accounts never share one, and no username can make it anything but a plain folder name.
std::string account_folder_name(const Account& account);

}  // namespace tandor::auth
