// Runs against a real Secret Service; secret_store_test_session.sh provides a throwaway one.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/secret_store.h"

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
  EXPECT_TRUE(*(*store)->remove("big.vn.tandor.app"));
}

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

}  // namespace
}  // namespace tandor::platform
