#pragma once

#include <string>
#include <string_view>

namespace tandor::http {

// The host of an absolute URL in lower case; empty when the text does not parse or has no host.
std::string url_host(std::string_view url);

}  // namespace tandor::http
