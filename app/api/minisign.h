#pragma once
// Minisign signatures of update packages: Ed25519 over the BLAKE2b-512 of
// the package (the prehashed "ED" form), and the trusted comment's global
// signature, both checked against the configured public key.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::api {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// A public key as configured: the Base64 of a minisign public-key file, the
// file's text itself, or the bare Base64 line of the key.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `data` against a signature as the update information carries it
// (the Base64 of a .minisig file, or the file's text). The error says why.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 const MinisignPublicKey& key);

}  // namespace vantora::api
