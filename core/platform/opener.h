#pragma once

#include <chrono>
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

// Hands the address to the desktop's opener (`program`, xdg-open on Linux, which honours BROWSER;
// ShellExecute on Windows) as a single argument, never through a shell. The opener is started, not
// waited for: it may run the browser in the foreground. A failure to start it is reported, and so
// is its failure within `grace` (no browser found); past that the address counts as handed over.
inline constexpr std::chrono::milliseconds kOpenerGrace{1000};
std::shared_ptr<Opener> make_system_opener(std::string program = "xdg-open",
                                           std::chrono::milliseconds grace = kOpenerGrace);

}  // namespace tandor::platform
