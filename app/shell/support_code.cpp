#include "app/shell/support_code.h"

#include <cctype>
#include <mutex>
#include <optional>

#include "app/shell/digest.h"
#include "app/shell/time_text.h"

#ifndef VANTORA_SUPPORT_KEY
#define VANTORA_SUPPORT_KEY "4fe9430e824a5e9b8fb7023ec71022095f61e750a977e3d554c6e8a26c17ffc8"
#endif

namespace vantora {
namespace {

std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& key_override() {
  static std::optional<std::string> k;
  return k;
}

std::string upper8(std::string hex) {
  hex.resize(8);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace

std::string support_key() {
  std::lock_guard<std::mutex> l(key_mutex());
  return key_override() ? *key_override() : std::string(VANTORA_SUPPORT_KEY);
}

void set_support_key(std::string key) {
  std::lock_guard<std::mutex> l(key_mutex());
  key_override() = std::move(key);
}

std::string support_id_for(std::string_view machine_id) { return upper8(sha256_hex(machine_id)); }

std::string display_support_id(std::string_view id) {
  if (id.size() != 8) return std::string(id);
  return std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4));
}

std::string normalize_support_code(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) out += static_cast<char>(std::toupper(u));
  }
  return out;
}

std::string support_code_for(std::string_view key, std::string_view support_id, std::string_view date) {
  std::string message(support_id);
  message += ':';
  message += date;
  return upper8(hmac_sha256_hex(key, message));
}

bool support_code_matches_day(int64_t today_days, int offset, std::string_view key, std::string_view support_id,
                              std::string_view normalized) {
  return support_code_for(key, support_id, date_text_from_days(today_days + offset)) == normalized;
}

bool verify_support_code(std::string_view typed, std::string_view machine_id, int64_t now_unix_ms,
                         std::string_view key) {
  std::string code = normalize_support_code(typed);
  if (code.size() != 8) return false;
  std::string id = support_id_for(machine_id);
  int64_t today = unix_days_from_ms(now_unix_ms);
  for (int offset : {-1, 0, 1}) {
    if (support_code_matches_day(today, offset, key, id, code)) return true;
  }
  return false;
}

}  // namespace vantora
