#pragma once
// Where the cloud service is: VANTORA_API_URL, then TESSAVO_API_URL, then
// the same keys in "<app data>/.env", then the built-in address. Read again
// for every client, so a change takes effect at the next command.
//
// Only https addresses are taken from outside, plus plain http on the
// loopback host for development; anything else is refused (and logged once)
// as if it were unset, so a stray setting cannot send the sign-in to another
// host in the clear.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::api {

inline constexpr const char* BUILT_IN_API_BASE_URL = "https://api.vantora.app";

// The keys and values of a .env text: lines split at LF (a CR before it
// dropped), trimmed; blank lines, "#" lines and lines without "=" skipped;
// key and value trimmed at the first "="; a later key wins.
std::map<std::string, std::string> parse_env_text(std::string_view text);

// True for an address the client may be pointed at: https://, or http:// to
// 127.0.0.1, localhost or [::1].
bool acceptable_base_url(std::string_view url);

// The first non-empty, acceptable value of `key` (and, for VANTORA_API_URL,
// of TESSAVO_API_URL) in the environment and then in the folder's .env.
std::optional<std::string> read_env_api_url(const std::optional<std::filesystem::path>& data_dir,
                                            std::string_view key);

// The base address for a client made now (the built-in one when nothing is
// set). An address other than the built-in one is logged once per run.
std::string resolve_api_base_url(const std::optional<std::filesystem::path>& data_dir);

}  // namespace vantora::api
