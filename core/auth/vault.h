#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/platform/secret_store.h"

namespace tandor::auth {

// The logical entries kept in the credential store.
inline constexpr std::string_view kLocalTokenEntry = "local_token";
inline constexpr std::string_view kRefreshTokenEntry = "refresh_token";
inline constexpr std::string_view kAccountEntry = "account";
// The company access token with its calendar expiry, so the program's other processes (the window
// and the command runner) use one refresh instead of one each.
inline constexpr std::string_view kAccessTokenEntry = "access_token";

// Characters (Unicode scalar values) per credential; 1000 characters fit the store's 2,560 bytes
// of UTF-16 for any text of the basic plane.
inline constexpr size_t kPieceLength = 1000;

// A text longer than one credential holds is kept as pieces: E.count holds the number N of pieces
// (written last, so a write that stops partway leaves the entry absent), E.0 … E.(N-1) the pieces.
// Target names are "{user part}.vn.tandor.app". `store` may be null (no system store reachable).

// nullopt when the count or any piece is missing or unreadable.
std::optional<std::string> vault_read(platform::SecretStore* store, std::string_view entry);
// "Không mở được kho mật khẩu hệ thống: {error}" when the store cannot be opened; the store's own
// description when it refuses a secret. A value equal to the stored one is not written again.
Result<void> vault_write(platform::SecretStore* store, std::string_view entry,
                         std::string_view text);
// Never fails; errors are ignored.
void vault_delete(platform::SecretStore* store, std::string_view entry);

// Helpers of the layout, exposed for tests.
std::string credential_target(std::string_view user_part);
// Unsigned decimal with an optional leading "+"; nothing else, no overflow.
std::optional<uint64_t> parse_piece_count(std::string_view text);
// Pieces of at most `length` Unicode scalar values.
std::vector<std::string> split_pieces(std::string_view text, size_t length = kPieceLength);

}  // namespace tandor::auth
