#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::update {

// Standard base64 (with or without padding); fails on any other character.
Result<std::string> base64_decode(std::string_view text);

// Checks a Minisign signature over `data`.
//   signature: base64 of the whole .minisig text, as update manifests carry it;
//   public_key: the key's base64 line from the .pub file, or base64 of the whole .pub file.
// Both the plain Ed25519 form and the prehashed form (Ed25519 over BLAKE2b-512 of the data) are
// accepted; the trusted comment's global signature must verify too. Gives the trusted comment,
// which the signer vouches for together with the data.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature,
                                    std::string_view public_key);

}  // namespace tandor::update
