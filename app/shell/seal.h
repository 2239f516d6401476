#pragma once
// Sealed log lines: messages of the sealed targets are encrypted to the
// support team's X25519 public key (HKDF-SHA-256, ChaCha20-Poly1305). The
// program can seal but never open them; each line carries its own one-time
// key and nonce so lines open one by one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

inline constexpr std::string_view SEAL_PREFIX = "\xF0\x9F\x94\x92 vns1:";
inline constexpr size_t SEAL_MAX_PLAIN_BYTES = 1400;
inline constexpr std::string_view SEAL_NOTICE = "\xF0\x9F\x94\x92 (a line that could not be sealed was left out)";
inline constexpr std::string_view SEAL_INFO = "vantora diag seal v1";

// `message` sealed to the configured recipient key, or SEAL_NOTICE when that
// is impossible. Keeps no state; any thread.
std::string seal_diag_line(std::string_view message);

// The same with an explicit recipient key (43 characters of base64url).
std::string seal_diag_line_to(std::string_view message, std::string_view recipient_key_b64);

// X25519 agreement of the ephemeral private key with the recipient's public
// key, then HKDF-SHA-256 (extract with `salt`, expand with SEAL_INFO) to 32 bytes.
std::optional<std::array<uint8_t, 32>> derive_seal_key(const std::array<uint8_t, 32>& ephemeral_private,
                                                       const std::array<uint8_t, 32>& recipient_public,
                                                       const std::vector<uint8_t>& salt);

// The recipient key in use: the build's key unless one was set here (tests,
// or a deployment that reads sealed lines with its own key pair).
void set_seal_recipient_key(std::string key_b64);
std::string seal_recipient_key();
// The key compiled into the program.
std::string_view default_seal_recipient_key();

// Base64 with the URL-safe alphabet and no padding.
std::string base64url_encode(const uint8_t* data, size_t size);
// Strict: no padding, no other characters, no stray bits.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

}  // namespace vantora
