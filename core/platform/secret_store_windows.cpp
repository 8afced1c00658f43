// Windows Credential Manager: generic credentials with Enterprise persistence, target name
// "{user part}.vn.tandor.app", user name = user part, secret = the text in UTF-16LE.
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/platform/secret_store.h"

namespace tandor::platform {

namespace {

// A first call measures and a second converts into a string of exactly that many units, with no
// terminator.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

Result<std::string> narrow(const wchar_t* text, int length) {
  // With WC_ERR_INVALID_CHARS, an unpaired surrogate makes the conversion return zero instead of
  // substituting a character, and that becomes the error below.
  if (length == 0) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr,
                                  nullptr);
  if (bytes <= 0) return fail("Mật khẩu trong kho không phải UTF-16 hợp lệ");
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), bytes, nullptr,
                      nullptr);
  return utf8;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which is freed with LocalFree below. "Windows error N" stays
  // when no text is found or the text does not convert.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = "Windows error " + std::to_string(code);
  // Trailing CR and LF are trimmed from the system text before it is used.
  if (length > 0 && buffer != nullptr) {
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
    if (auto text = narrow(buffer, static_cast<int>(length)); text.ok()) message = *text;
  }
  if (buffer != nullptr) LocalFree(buffer);
  return message;
}

class CredentialManagerStore final : public SecretStore {
 public:
  // The Credential Manager is part of the user's session; there is nothing to connect to.
  Result<void> open() override { return {}; }

  Result<void> write(const std::string& target, const std::string& secret) override {
    // Checked first, so an oversized secret never reaches CredWriteW and gets the same message the
    // other stores give.
    TRY_VOID(check_secret_size(secret));
    // The credential only points into these three strings, so they must live until CredWriteW
    // returns.
    std::wstring wide_target = widen(target);
    std::wstring user = widen(credential_user_part(target));
    std::wstring blob = widen(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide_target.data();
    credential.UserName = user.data();
    // Writing a generic credential with the same target name replaces the existing one, as the
    // replace test expects.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    // The size is in bytes with no terminator: "Mật khẩu" is 8 UTF-16 units, so 16 bytes. An empty
    // secret gives a zero-size blob.
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    if (!CredWriteW(&credential, 0)) return fail(system_message(GetLastError()));
    return {};
  }

  Result<std::optional<std::string>> read(const std::string& target) override {
    std::wstring wide_target = widen(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD code = GetLastError();
      // A missing credential means absence, not failure. Any other code becomes the system's
      // message.
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return fail(system_message(code));
    }
    // Starts as the invalid-text error, which is kept when the blob has an odd byte count and so
    // cannot hold whole UTF-16 units.
    Result<std::string> text = fail("Mật khẩu trong kho không phải UTF-16 hợp lệ");
    if (credential->CredentialBlobSize % 2 == 0) {
      text = narrow(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                    static_cast<int>(credential->CredentialBlobSize / 2));
    }
    // Freed on every path, after the blob has been copied into text.
    CredFree(credential);
    if (!text.ok()) return std::move(text).take_error();
    return std::optional<std::string>(std::move(*text));
  }

  Result<std::vector<std::string>> targets_starting_with(const std::string& prefix) override {
    // The filter is a prefix followed by an asterisk; other programs' targets may match it, so
    // only those of this service are kept.
    const std::wstring filter = widen(prefix) + L"*";
    DWORD count = 0;
    PCREDENTIALW* credentials = nullptr;
    // ERROR_NOT_FOUND here means nothing matched the filter, so the result is an empty listing.
    if (!CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::vector<std::string>();
      return fail(system_message(code));
    }
    const std::string suffix = "." + std::string(kSecretService);
    std::vector<std::string> targets;
    for (DWORD i = 0; i < count; ++i) {
      // Only generic credentials with a name are considered.
      if (credentials[i]->Type != CRED_TYPE_GENERIC || credentials[i]->TargetName == nullptr)
        continue;
      auto name = narrow(credentials[i]->TargetName,
                         static_cast<int>(std::wcslen(credentials[i]->TargetName)));
      // A kept name must decode to UTF-8, start with the prefix and end with ".vn.tandor.app".
      // Names that fail to decode are skipped.
      if (name.ok() && name->starts_with(prefix) && name->ends_with(suffix))
        targets.push_back(std::move(*name));
    }
    // One CredFree releases the array and every credential in it.
    CredFree(credentials);
    return targets;
  }

  Result<bool> remove(const std::string& target) override {
    std::wstring wide_target = widen(target);
    if (!CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      // Deleting a missing credential answers false, as the other stores do.
      if (code == ERROR_NOT_FOUND) return false;
      return fail(system_message(code));
    }
    return true;
  }
};

}  // namespace

Result<std::shared_ptr<SecretStore>> make_system_secret_store() {
  return std::shared_ptr<SecretStore>(std::make_shared<CredentialManagerStore>());
}

}  // namespace tandor::platform
