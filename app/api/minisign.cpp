/*
 * Reads minisign public keys and checks a package against its signature text with OpenSSL.
 * verify_minisign needs the key from parse_minisign_public_key and passes only when two Ed25519
 * signatures hold: one over the package's BLAKE2b-512 hash, and one over that signature together
 * with the trusted comment. Each refusal returns its own short reason.
 */
#include "app/api/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "app/base/base64.h"

namespace vantora::api {

using base::base64_decode;

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Drops the carriage return, so files with Windows line ends parse and the trusted comment is
    // checked without it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so a last line without a line end would be read
    // forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text: given as is, or Base64 of it.
std::optional<std::string> file_text(std::string_view given) {
  if (given.starts_with("untrusted comment:")) return std::string(given);
  return base64_decode(given);
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch returns 0 and other errors may be negative, so only 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, EVP_blake2b512(),
                 nullptr) != 1 || n != 64)
    return std::nullopt;
  return out;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  std::optional<std::string> raw;
  // A bare key line may be valid Base64 too, but what it decodes to doesn't start with the
  // comment, so it falls to the branch below.
  if (auto file = file_text(text); file && file->starts_with("untrusted comment:")) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return std::unexpected("the public key is malformed");
    raw = base64_decode(lines[1]);
  } else {
    raw = base64_decode(text);  // the key line alone
  }
  // 42 bytes: the two letters "Ed", 8 of key id and 32 of key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected("the public key is malformed");
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 const MinisignPublicKey& key) {
  auto file = file_text(signature);
  if (!file) return std::unexpected("the signature is malformed");
  // The lines are views into file, which has to outlive them.
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return std::unexpected("the signature is malformed");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of kind, 8 of key id and 64 of signature; the second signature is 64 bytes with
  // nothing in front. The fixed sizes make the offsets used below valid.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected("the signature is malformed");
  // Capital "ED" marks a signature over the hash; the public key's own mark is "Ed".
  if (sig->compare(0, 2, "ED") != 0) return std::unexpected("the signature is not of the prehashed kind");
  // Compared before hashing, so a package signed with another key gets its own message and costs
  // no hash.
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0)
    return std::unexpected("the package was signed with another key");
  auto digest = blake2b512(data);
  if (!digest) return std::unexpected("the package could not be hashed");
  const std::string_view sig_bytes = std::string_view(*sig).substr(10, 64);
  if (!ed25519_verify(key.key, sig_bytes, *digest)) return std::unexpected("the signature does not match the package");
  // The 17 characters skipped are "trusted comment: "; only the text after them is signed.
  const std::string trusted = std::string(sig_bytes) + std::string(lines[2].substr(17));
  if (!ed25519_verify(key.key, *global, trusted)) return std::unexpected("the signature's trusted comment is forged");
  return {};
}

}  // namespace vantora::api
