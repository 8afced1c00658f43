/*
 * Checks a Minisign signature over a downloaded file against the configured public key and gives
 * back the signed trusted comment. The key setting is base64 of either the raw key packet or a
 * whole .pub file, and the signature is base64 of a whole .minisig text. verify_minisign reads the
 * key, splits the signature into its four lines and compares key ids. It then verifies the file
 * signature and finally the global signature, which covers that file signature plus the trusted
 * comment. OpenSSL does the Ed25519 and BLAKE2b work.
 */
#include "core/update/update_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace tandor::update {

namespace {

constexpr size_t kKeyIdLength = 8;
constexpr size_t kPublicKeyLength = 32;
constexpr size_t kSignatureLength = 64;

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  std::string key;
};

Result<PublicKey> read_public_key(std::string_view setting) {
  TRY_ASSIGN(std::string decoded, base64_decode(setting));
  // 2 + 8 + 32 = 42 bytes: the two-letter algorithm, the key id and the raw Ed25519 key. Any other
  // length is taken to be an encoded .pub file and decoded once more from its second line.
  if (decoded.size() != 2 + kKeyIdLength + kPublicKeyLength) {
    // Base64 of the whole .pub file: its second line is the key.
    auto lines = lines_of(decoded);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
      return fail("the update public key is not a Minisign public key");
    }
    TRY_ASSIGN(decoded, base64_decode(lines[1]));
  }
  if (decoded.size() != 2 + kKeyIdLength + kPublicKeyLength || !decoded.starts_with("Ed")) {
    return fail("the update public key is not a Minisign public key");
  }
  // Bytes 2 to 9 are the key id and bytes 10 to 41 are the key; the "Ed" tag is dropped.
  return PublicKey{decoded.substr(2, kKeyIdLength), decoded.substr(2 + kKeyIdLength)};
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const std::string& public_key, std::string_view signature,
                    std::string_view message) {
  // A key of the wrong length gives a null key, which answers false rather than failing.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  // Sized for the largest digest and cut down to the length OpenSSL reports, 64 bytes for
  // BLAKE2b-512.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1) {
    return fail("BLAKE2b-512 is not available");
  }
  digest.resize(length);
  return digest;
}

}  // namespace

// Strips trailing '=' and takes 6 bits per character, emitting a byte whenever 8 are held. For
// example, "TWE=" gives 'M' then 'a' and leaves 2 spare bits. Whitespace or '=' inside the text is
// refused.
Result<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) return fail("invalid base64 text");
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Six or more spare bits mean a lone dangling character: five characters make 30 bits, which is
  // 3 bytes with 6 left over.
  if (bits >= 6) return fail("invalid base64 text");
  return out;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature,
                                    std::string_view public_key) {
  TRY_ASSIGN(PublicKey key, read_public_key(public_key));
  auto text = base64_decode(signature);
  if (!text.ok()) return fail("the signature is not base64 text");
  auto lines = lines_of(*text);
  // Line order: untrusted comment, signature packet, trusted comment, global signature.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return fail("the signature is not a Minisign signature");
  }
  auto packet = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The packet must be 2 + 8 + 64 = 74 bytes and the global signature 64.
  if (!packet.ok() || !global.ok() || packet->size() != 2 + kKeyIdLength + kSignatureLength ||
      global->size() != kSignatureLength) {
    return fail("the signature is not a Minisign signature");
  }
  const std::string algorithm = packet->substr(0, 2);
  const std::string key_id = packet->substr(2, kKeyIdLength);
  const std::string file_signature = packet->substr(2 + kKeyIdLength);
  if (key_id != key.key_id) return fail("the file was signed with another key");

  bool valid = false;
  // "Ed" signs the file itself, while "ED" signs its BLAKE2b-512 digest.
  if (algorithm == "Ed") {
    valid = ed25519_verify(key.key, file_signature, data);
  } else if (algorithm == "ED") {
    TRY_ASSIGN(std::string digest, blake2b512(data));
    valid = ed25519_verify(key.key, file_signature, digest);
  } else {
    return fail("unknown signature algorithm");
  }
  if (!valid) return fail("the signature does not match the file");
  // The trusted comment is signed together with the file's signature.
  std::string comment(lines[2].substr(17));
  // 17 is the length of "trusted comment: ". The message is the raw 64 file-signature bytes
  // followed by the comment text, so an altered comment fails here even when the file signature
  // matched.
  if (!ed25519_verify(key.key, *global, file_signature + comment))
    return fail("the signature's trusted comment does not verify");
  return comment;
}

}  // namespace tandor::update
