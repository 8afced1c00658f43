#pragma once

#include <memory>
#include <string>

#include "core/platform/opener.h"

namespace tandor::host {

// Accepts only web and mail addresses: "http" and "https" with a host, and "mailto". Anything else
// (files, other programs' schemes) is refused with a text for the user.
Result<void> check_openable_url(const std::string& url);

// The opener the window hands to the core: checks the address, then passes it to the system's
// default browser.
std::shared_ptr<platform::Opener> make_host_opener(std::shared_ptr<platform::Opener> system);

}  // namespace tandor::host
