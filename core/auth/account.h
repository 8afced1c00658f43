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

}  // namespace tandor::auth
