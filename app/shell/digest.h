#pragma once
// SHA-256 and HMAC-SHA-256 as lower- or upper-case hex texts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

// SHA-256 of the whole file as 64 lower-case hex characters; none when the
// file cannot be opened or a read fails (a folder included).
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Lower-case hex of bytes.
std::string hex_lower(const unsigned char* data, size_t size);

}  // namespace vantora
