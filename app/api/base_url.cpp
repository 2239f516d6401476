#include "app/api/base_url.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/net/url.h"
#include "app/shell/error.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::api {
namespace {

constexpr size_t ENV_FILE_LIMIT_BYTES = 64 * 1024;

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Logs each refused or overriding value once per run.
void log_once(const std::string& line, std::string_view level) {
  static std::mutex m;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> l(m);
    if (!said.insert(line).second) return;
  }
  write_diag_log("app", line, level);
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> checked(std::optional<std::string> value, std::string_view source) {
  if (!value) return std::nullopt;
  if (acceptable_base_url(*value)) return value;
  log_once("ignoring the cloud address in " + std::string(source) + " (" + strip_url_secrets(*value) +
               "): only https addresses, or http on this computer, are used",
           "warn");
  return std::nullopt;
}

std::map<std::string, std::string> read_env_file(const std::filesystem::path& dir) {
  std::ifstream in(dir / ".env", std::ios::binary);
  if (!in) return {};
  std::string text(ENV_FILE_LIMIT_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > ENV_FILE_LIMIT_BYTES || !is_valid_utf8(text)) return {};
  return parse_env_text(text);
}

}  // namespace

std::map<std::string, std::string> parse_env_text(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim_space(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out[std::string(trim_space(line.substr(0, eq)))] = std::string(trim_space(line.substr(eq + 1)));
  }
  return out;
}

bool acceptable_base_url(std::string_view url) {
  const bool https = starts_with_nocase(url, "https://");
  if (!https && !starts_with_nocase(url, "http://")) return false;
  // The address is judged by its parsed host, never by its leading text:
  // "http://localhost:1@other-host/" names other-host. User-info is refused
  // outright, since the HTTP library and this check could read it apart.
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  if (https) {
    auto parsed = net::parse_url(url);
    return parsed && parsed->host && !parsed->host->empty() && parsed->username.empty() && parsed->password.empty();
  }
  // Plain http goes only to this computer. The text must be a plain
  // RFC 3986 address (no backslash, space or control character), so that
  // every URL reader finds the same host in it.
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host || parsed->fragment || !parsed->username.empty() || !parsed->password.empty())
    return false;
  const std::string& host = *parsed->host;
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::optional<std::string> read_env_api_url(const std::optional<std::filesystem::path>& data_dir,
                                            std::string_view key) {
  const bool main_key = key == "VANTORA_API_URL";
  const std::string k(key);
  if (auto v = checked(env_value(k.c_str()), k)) return v;
  if (main_key)
    if (auto v = checked(env_value("TESSAVO_API_URL"), "TESSAVO_API_URL")) return v;
  if (!data_dir) return std::nullopt;
  auto table = read_env_file(*data_dir);
  auto from_file = [&](const std::string& name) -> std::optional<std::string> {
    auto it = table.find(name);
    if (it == table.end() || it->second.empty()) return std::nullopt;
    return checked(it->second, ".env " + name);
  };
  if (auto v = from_file(k)) return v;
  if (main_key) return from_file("TESSAVO_API_URL");
  return std::nullopt;
}

std::string resolve_api_base_url(const std::optional<std::filesystem::path>& data_dir) {
  auto v = read_env_api_url(data_dir, "VANTORA_API_URL");
  if (!v) return BUILT_IN_API_BASE_URL;
  if (*v != BUILT_IN_API_BASE_URL) log_once("using the cloud service at " + strip_url_secrets(*v), "info");
  return *v;
}

}  // namespace vantora::api
