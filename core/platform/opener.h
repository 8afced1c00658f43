#pragma once

#include <memory>
#include <string>

#include "core/base/result.h"

namespace tandor::platform {

// Opens a web address in the user's default browser. The runtime hands commands this system
// opener behind the check of which addresses may be opened (core/app/opener_policy.h).
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_url(const std::string& url) = 0;
};

// Hands the address to the desktop's opener (xdg-open on Linux, which honours BROWSER;
// ShellExecute on Windows) as a single argument, never through a shell.
std::shared_ptr<Opener> make_system_opener();

}  // namespace tandor::platform
