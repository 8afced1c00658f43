#pragma once

#include <string>
#include <string_view>

namespace tandor {

// A user's text with its technical detail after it in parentheses ("Ổ đĩa đã đầy (No space left on
// device)"), then `after` (the sentence's full stop, for instance). A detail that is empty or only
// white space is left out with its parentheses: "()" tells the user nothing.
std::string with_detail(std::string_view text, std::string_view detail,
                        std::string_view after = {});

}  // namespace tandor
