/*
 * Tests the vault's piece layout against an in-memory secret store. Values are written with
 * vault_write, then checked two ways: through vault_read, and by reading the raw targets
 * "{entry}.{n}.vn.tandor.app" and "{entry}.count.vn.tandor.app". The cases cover splitting by
 * Unicode characters, strict parsing of the count, entries made absent by a missing piece, and
 * deletion of damaged entries. They also cover skipping the rewrite of an equal value and the
 * error texts of failed writes.
 */
#include "core/auth/vault.h"

#include <gtest/gtest.h>

#include "core/platform/secret_store_memory.h"

namespace tandor::auth {
namespace {

using platform::MemorySecretStore;

// Builds multibyte texts whose character count differs from their byte count.
std::string repeat(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(Vault, PieceLayoutRoundTrips) {
  struct Case {
    const char* label;
    std::string value;
    std::vector<size_t> piece_characters;
  };
  // Each case lists the expected character size of each piece. The empty value still writes a
  // count of 0, so it reads back as an empty string, not as absent. Emoji are four bytes but one
  // character each, so 600 of them fit in one piece.
  const Case cases[] = {
      {"empty value: count 0, no pieces", "", {}},
      {"one character", "x", {1}},
      {"exactly one piece", std::string(1000, 'a'), {1000}},
      {"one over", std::string(1001, 'a'), {1000, 1}},
      {"2,500 characters", std::string(2500, 't'), {1000, 1000, 500}},
      // Counted in characters, not bytes: "ệ" is three UTF-8 bytes.
      {"Vietnamese letters", repeat("ệ", 1500), {1000, 500}},
      {"characters outside the basic plane", repeat("😀", 600), {600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySecretStore store;
    ASSERT_TRUE(vault_write(&store, kLocalTokenEntry, c.value).ok());
    EXPECT_EQ(*store.read("local_token.count.vn.tandor.app"),
              std::to_string(c.piece_characters.size()));
    std::string joined;
    for (size_t i = 0; i < c.piece_characters.size(); ++i) {
      auto piece = store.read("local_token." + std::to_string(i) + ".vn.tandor.app");
      ASSERT_TRUE(piece.ok() && piece->has_value());
      // Splitting with no limit gives one piece, and splitting by 1 gives one piece per character.
      // Together they count the piece's characters, not its bytes.
      EXPECT_EQ(split_pieces(**piece, SIZE_MAX).size(), 1U);
      EXPECT_EQ(split_pieces(**piece, 1).size(), c.piece_characters[i]);
      joined += **piece;
    }
    EXPECT_EQ(joined, c.value);
    // The count plus one target per piece, and nothing else.
    EXPECT_EQ(store.targets().size(), c.piece_characters.size() + 1);
    EXPECT_EQ(vault_read(&store, kLocalTokenEntry), std::optional<std::string>(c.value));
  }
}

TEST(Vault, CountCredentialParsing) {
  struct Case {
    std::string count;
    std::optional<std::string> read;
  };
  // Only decimal digits with one optional leading plus are accepted; leading zeros pass. A count
  // of 3 names a piece never written, and 2^64 exceeds uint64_t, so both read as absent.
  const Case cases[] = {
      {"2", "ab"},
      {"+2", "ab"},
      {"02", "ab"},
      {"0", ""},
      {"2 ", std::nullopt},
      {" 2", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++2", std::nullopt},
      {"0x2", std::nullopt},
      {"3", std::nullopt},                     // piece 2 missing
      {"18446744073709551616", std::nullopt},  // 2^64 overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count \"" + c.count + "\"");
    MemorySecretStore store;
    ASSERT_TRUE(store.write("account.0.vn.tandor.app", "a").ok());
    ASSERT_TRUE(store.write("account.1.vn.tandor.app", "b").ok());
    ASSERT_TRUE(store.write("account.count.vn.tandor.app", c.count).ok());
    EXPECT_EQ(vault_read(&store, kAccountEntry), c.read);
  }
}

TEST(Vault, MissingMiddlePieceMakesEntryAbsent) {
  MemorySecretStore store;
  ASSERT_TRUE(vault_write(&store, kRefreshTokenEntry, std::string(2500, 'r')).ok());
  // With one piece of three gone, the whole entry must read as absent, not as a shortened token.
  ASSERT_TRUE(*store.remove("refresh_token.1.vn.tandor.app"));
  EXPECT_EQ(vault_read(&store, kRefreshTokenEntry), std::nullopt);
  EXPECT_EQ(vault_read(&store, kLocalTokenEntry), std::nullopt);  // never written
}

TEST(Vault, ShorterValueLeavesNoStalePieces) {
  MemorySecretStore store;
  ASSERT_TRUE(vault_write(&store, kLocalTokenEntry, std::string(2500, 'o')).ok());
  ASSERT_TRUE(vault_write(&store, kLocalTokenEntry, "new").ok());
  // The 2,500-character value had pieces 0 to 2. The shorter write deletes them all first, leaving
  // one piece and its count.
  EXPECT_EQ(store.targets(), (std::vector<std::string>{"local_token.0.vn.tandor.app",
                                                       "local_token.count.vn.tandor.app"}));
  EXPECT_EQ(vault_read(&store, kLocalTokenEntry), std::optional<std::string>("new"));

  vault_delete(&store, kLocalTokenEntry);
  EXPECT_TRUE(store.targets().empty());
}

TEST(Vault, DeleteWithCountBeyondPiecesEnds) {
  MemorySecretStore store;
  ASSERT_TRUE(store.write("account.0.vn.tandor.app", "a").ok());
  // Either delete path ends. A listing never consults the count, and without one the walk stops
  // after 16 consecutive missing pieces inside the count.
  ASSERT_TRUE(store.write("account.count.vn.tandor.app", "18446744073709551615").ok());
  vault_delete(&store, kAccountEntry);  // must not walk 2^64 pieces
  EXPECT_TRUE(store.targets().empty());
}

// Deleting removes every piece a damaged entry still has: after a missing middle piece, past the
// count, and without any count at all.
TEST(Vault, DeleteLeavesNoPieceBehind) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // the piece numbers present
    std::optional<std::string> count;
  };
  // A piece numbered 100 with a count of 1 lies beyond the four-miss run of the walk used without
  // a listing. That case can pass only through the store's listing.
  const Case cases[] = {
      {"middle piece missing", {"0", "2", "3"}, "4"},
      {"first piece missing", {"1", "2"}, "3"},
      {"pieces past the count (a longer write that stopped partway)", {"0", "1", "2", "3"}, "1"},
      {"no count", {"0", "1"}, std::nullopt},
      {"invalid count", {"0", "1", "2"}, "x"},
      {"a gap shorter than the run past the count", {"0", "3"}, "1"},
      {"pieces after a gap and no count (a write cut before its count)",
       {"0", "1", "7"},
       std::nullopt},
      {"a piece far past the count", {"0", "100"}, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySecretStore store;
    for (const auto& i : c.pieces) {
      ASSERT_TRUE(store.write("refresh_token." + i + ".vn.tandor.app", "p").ok());
    }
    if (c.count) {
      ASSERT_TRUE(store.write("refresh_token.count.vn.tandor.app", *c.count).ok());
    }
    // Other entries, names that are no piece of this one, and other services' stay.
    const std::vector<std::string> others = {"account.0.vn.tandor.app", "refresh_token.7.other.app",
                                             "refresh_token.note.vn.tandor.app"};
    // These share the entry's prefix, yet vault_delete keeps them: one belongs to another service,
    // and the other's suffix is not all digits.
    for (const auto& other : others) ASSERT_TRUE(store.write(other, "x").ok());
    vault_delete(&store, kRefreshTokenEntry);
    EXPECT_EQ(store.targets(), others);
  }
}

// Writing the value an entry already holds touches nothing, so a reader never finds it missing
// for that moment (the store below refuses the piece: a rewrite would fail and lose it).
TEST(Vault, WritingTheStoredValueAgainTouchesNothing) {
  MemorySecretStore store;
  ASSERT_TRUE(vault_write(&store, kAccountEntry, R"({"name":"An"})").ok());
  store.refuse("account.0.vn.tandor.app");
  // Piece 0 is refused now, so this success shows vault_write compared and returned before
  // deleting or writing.
  EXPECT_TRUE(vault_write(&store, kAccountEntry, R"({"name":"An"})").ok());
  EXPECT_EQ(vault_read(&store, kAccountEntry), std::optional<std::string>(R"({"name":"An"})"));
  // A different value does reach the refused piece, and fails.
  EXPECT_FALSE(vault_write(&store, kAccountEntry, R"({"name":"Bình"})").ok());
}

TEST(Vault, WriteFailures) {
  {
    SCOPED_TRACE("store cannot be opened");
    MemorySecretStore store;
    store.set_unreachable(true);
    auto written = vault_write(&store, kLocalTokenEntry, "secret-token");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Không mở được kho mật khẩu hệ thống: kho thử nghiệm đang tắt");
    EXPECT_EQ(written.error().find("secret-token"), std::string::npos);
  }
  {
    SCOPED_TRACE("no store at all");
    auto written = vault_write(nullptr, kLocalTokenEntry, "x");
    ASSERT_FALSE(written.ok());
    // rfind at position 0 checks only the prefix; the rest of the text is left open.
    EXPECT_EQ(written.error().rfind("Không mở được kho mật khẩu hệ thống: ", 0), 0U);
    EXPECT_EQ(vault_read(nullptr, kLocalTokenEntry), std::nullopt);
  }
  {
    SCOPED_TRACE("store refuses the second piece: the store's text, and the entry stays absent");
    MemorySecretStore store;
    store.refuse("local_token.1.vn.tandor.app");
    // 1,500 characters make pieces 0 and 1. The failure on piece 1 stops before the count is
    // written, so the entry reads as absent even though piece 0 remains.
    auto written = vault_write(&store, kLocalTokenEntry, std::string(1500, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "kho thử nghiệm từ chối local_token.1.vn.tandor.app");
    EXPECT_EQ(vault_read(&store, kLocalTokenEntry), std::nullopt);
  }
}

}  // namespace
}  // namespace tandor::auth
