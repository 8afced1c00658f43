#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandor::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the URL standard serialises it: a space becomes "+",
// everything outside A-Z a-z 0-9 * - . _ is percent-encoded.
std::string form_encode(const FormPairs& pairs);
// Form decoding of a query: "+" is a space, percent escapes decoded, invalid UTF-8 replaced;
// the last value of a repeated name wins.
std::map<std::string, std::string> form_decode(std::string_view query);

}  // namespace tandor::net
