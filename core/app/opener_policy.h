#pragma once

#include <memory>
#include <string>

#include "core/platform/opener.h"

namespace tandor::app {

// Accepts only web and mail addresses, read as a browser reads them: "http" and "https" with a
// host spelled as the browser writes it back (see net::spells_origin_plainly), and "mailto",
// without spaces or control characters. Anything else (files, other programs'
// schemes) is refused with a text for the user.
Result<void> check_openable_url(const std::string& url);

// The opener every command and the window use, in the desktop program as in the command runner:
// checks the address, then passes it to `system` (the default browser).
std::shared_ptr<platform::Opener> make_checked_opener(std::shared_ptr<platform::Opener> system);

}  // namespace tandor::app
