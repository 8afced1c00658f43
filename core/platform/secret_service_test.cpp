// Runs against the system's store: a real Secret Service on Linux (secret_store_test_session.sh
// provides a throwaway one), the Credential Manager on Windows (Wine's, in the tests' prefix).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/secret_store.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>
#endif

namespace tandor::platform {
namespace {

TEST(SecretService, WriteReadReplaceRemove) {
  auto store = make_system_secret_store();
  ASSERT_TRUE(store.ok());
  SecretStore& s = **store;
  ASSERT_TRUE(s.open().ok()) << s.open().error();

  const std::string target = "probe.0.vn.tandor.app";
  const std::string other = "probe.1.vn.tandor.app";
  ASSERT_TRUE(s.write(target, "Tiếng Việt có dấu 😀").ok());
  ASSERT_TRUE(s.write(other, "").ok());
  EXPECT_EQ(*s.read(target), std::optional<std::string>("Tiếng Việt có dấu 😀"));
  EXPECT_EQ(*s.read(other), std::optional<std::string>(""));  // empty secret is present, not absent

  ASSERT_TRUE(s.write(target, "thay thế").ok());  // replaces, does not add a second item
  EXPECT_EQ(*s.read(target), std::optional<std::string>("thay thế"));
  EXPECT_EQ(*s.remove(target), true);
  EXPECT_EQ(*s.read(target), std::nullopt);
  EXPECT_EQ(*s.remove(target), false);  // already gone: not an error
  EXPECT_EQ(*s.read(other), std::optional<std::string>(""));
  EXPECT_TRUE(*s.remove(other));
}

// Listing finds what is there, whatever a count says, and only under the prefix.
TEST(SecretService, ListsTheTargetsUnderAPrefix) {
  auto store = make_system_secret_store();
  ASSERT_TRUE(store.ok());
  SecretStore& s = **store;
  for (const char* target :
       {"probe.0.vn.tandor.app", "probe.7.vn.tandor.app", "probelong.0.vn.tandor.app"}) {
    ASSERT_TRUE(s.write(target, "x").ok());
  }
  auto listed = s.targets_starting_with("probe.");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{"probe.0.vn.tandor.app", "probe.7.vn.tandor.app"}));
  for (const char* target :
       {"probe.0.vn.tandor.app", "probe.7.vn.tandor.app", "probelong.0.vn.tandor.app"}) {
    EXPECT_TRUE(*s.remove(target));
  }
  EXPECT_TRUE(s.targets_starting_with("probe.")->empty());
}

TEST(SecretService, RefusesOversizedSecretLikeCredentialManager) {
  auto store = make_system_secret_store();
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE((*store)->write("big.vn.tandor.app", std::string(1280, 'x')).ok());
  auto refused = (*store)->write("big.vn.tandor.app", std::string(1281, 'x'));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(*(*store)->read("big.vn.tandor.app"),
            std::optional<std::string>(std::string(1280, 'x')));
  // The limit counts UTF-16 bytes: "ệ" is 3 bytes of UTF-8 but one UTF-16 unit, an emoji two.
  std::string marks;
  for (int i = 0; i < 1280; ++i) marks += "ệ";
  EXPECT_TRUE((*store)->write("big.vn.tandor.app", marks).ok());
  EXPECT_EQ(*(*store)->read("big.vn.tandor.app"), std::optional<std::string>(marks));
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "😀";
  EXPECT_FALSE((*store)->write("big.vn.tandor.app", emoji).ok());
  EXPECT_TRUE(*(*store)->remove("big.vn.tandor.app"));
}

#ifdef _WIN32
// What other Windows programs see: a generic credential, the secret in UTF-16LE, kept with the
// user's profile across machines (Enterprise), the user part as its user name.
TEST(SecretService, CredentialManagerHoldsUtf16GenericCredential) {
  auto store = make_system_secret_store();
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->write("an.0.vn.tandor.app", "Mật khẩu").ok());
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"an.0.vn.tandor.app", CRED_TYPE_GENERIC, 0, &credential));
  const std::wstring blob(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                          credential->CredentialBlobSize / sizeof(wchar_t));
  EXPECT_EQ(blob, L"M\u1EADt kh\u1EA9u");
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(credential->UserName), L"an.0");
  CredFree(credential);
  EXPECT_TRUE(*(*store)->remove("an.0.vn.tandor.app"));
}
#else

TEST(SecretService, UnreachableServiceFailsToOpen) {
  // No bus at all: opening must fail with the system's description rather than fall back.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string address = saved != nullptr ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandor-no-bus", 1);
  auto store = make_system_secret_store();
  ASSERT_TRUE(store.ok());
  auto opened = (*store)->open();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_FALSE(opened.ok());
}
#endif

}  // namespace
}  // namespace tandor::platform
