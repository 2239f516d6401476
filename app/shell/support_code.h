#pragma once
// Support id and support codes: the support id names this computer (eight
// hex characters from the machine id); a support code for a date is derived
// by the support side with the shared support key, and is accepted from the
// day before that date to the day after it (UTC).
#include <cstdint>
#include <string>
#include <string_view>

namespace vantora {

// The key of the code derivation: the build's configured value unless set
// here. Used as its 64 ASCII characters, not the bytes they spell.
std::string support_key();
void set_support_key(std::string key);

// First 8 characters of the upper-case hex SHA-256 of the machine id.
std::string support_id_for(std::string_view machine_id);

// "ABCD1234" shown as "ABCD-1234"; any other length unchanged.
std::string display_support_id(std::string_view id);

// ASCII letters and digits only, letters upper-cased; everything else dropped.
std::string normalize_support_code(std::string_view typed);

// First 8 upper-case hex characters of HMAC-SHA-256(key, id + ":" + date).
std::string support_code_for(std::string_view key, std::string_view support_id, std::string_view date);

// Whether `normalized` is the code of the date `today_days + offset`
// (days since 1970-01-01).
bool support_code_matches_day(int64_t today_days, int offset, std::string_view key, std::string_view support_id,
                              std::string_view normalized);

// The whole check: normalise, then try yesterday, today and tomorrow (UTC)
// as seen at `now_unix_ms`.
bool verify_support_code(std::string_view typed, std::string_view machine_id, int64_t now_unix_ms,
                         std::string_view key);

}  // namespace vantora
