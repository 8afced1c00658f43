/*
 * Helpers the stores share: the user part taken from a target name, and the UTF-16 size check each
 * store runs before writing.
 */
#include "core/platform/secret_store.h"

namespace tandor::platform {

std::string credential_user_part(const std::string& target) {
  const std::string suffix = "." + std::string(kSecretService);
  // The name must be strictly longer than the suffix, so "an.0.vn.tandor.app" gives "an.0", while
  // a bare ".vn.tandor.app" or any other name comes back unchanged.
  if (target.size() > suffix.size() &&
      target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return target.substr(0, target.size() - suffix.size());
  }
  return target;
}

size_t utf16_byte_length(std::string_view utf8) {
  size_t bytes = 0;
  for (unsigned char c : utf8) {
    // Only lead bytes add to the count: "ệ" adds 2 and "😀" adds 4.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A four-byte sequence is a character outside the basic plane: a surrogate pair in UTF-16.
    bytes += c >= 0xF0 ? 4 : 2;
  }
  return bytes;
}

Result<void> check_secret_size(std::string_view utf8) {
  const size_t bytes = utf16_byte_length(utf8);
  if (bytes > SecretStore::kMaxSecretBytes) {
    return fail("Mật khẩu quá dài cho kho mật khẩu hệ thống (" + std::to_string(bytes) +
                " byte, tối đa " + std::to_string(SecretStore::kMaxSecretBytes) + " byte)");
  }
  return {};
}

}  // namespace tandor::platform
