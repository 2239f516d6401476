/*
 * Probes the service's health path and compares the computer's clock with the Date header of the
 * answer. The checks share health_request, so they differ only in timeout and in what they read
 * from the answer. For the clock, check_system_time takes the local time around the request,
 * parse_http_date_ms turns the header into Unix milliseconds, and system_time_check_from compares
 * the two. Failures come back as plain values: false, or a record that says the service wasn't
 * reached.
 */
#include "app/api/health.h"

#include <cmath>
#include <limits>
#include <thread>

#include "app/shell/text.h"

namespace vantora::api {
namespace {

net::ClientRequest health_request(const ApiClient& client, std::chrono::milliseconds timeout) {
  net::ClientRequest r;
  r.method = "GET";
  r.url = client.base_url + "/health";
  r.timeout = timeout;
  r.max_body_bytes = 1 << 20;
  return r;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A small cursor over the date text (RFC 2822 section 3.3, with the
// obsolete zone names).
struct Cursor {
  std::string_view s;
  size_t i = 0;
  void skip_space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool eat(char c) {
    skip_space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Reads between min_digits and max_digits digits and fails when another digit follows, so a long
  // number is refused, not split: number(2, 4) takes "1994" but not "19945". The small maximum
  // also keeps v from overflowing.
  std::optional<int> number(size_t min_digits, size_t max_digits) {
    skip_space();
    size_t start = i;
    int v = 0;
    while (i < s.size() && is_digit(s[i]) && i - start < max_digits) v = v * 10 + (s[i++] - '0');
    if (i - start < min_digits || (i < s.size() && is_digit(s[i]))) return std::nullopt;
    return v;
  }
  std::string_view word() {
    skip_space();
    size_t start = i;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    return s.substr(start, i - start);
  }
  bool at_end() {
    skip_space();
    return i == s.size();
  }
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Minutes east of UTC, so EST is -300. The letter J and an empty name give none, which makes a
// zone compulsory in the date.
std::optional<int> zone_minutes(std::string_view name) {
  struct Z {
    const char* n;
    int m;
  };
  static constexpr Z ZONES[] = {{"UT", 0},       {"UTC", 0},      {"GMT", 0},      {"Z", 0},
                                {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
                                {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
  for (const auto& z : ZONES)
    if (equal_ignoring_ascii_case(name, z.n)) return z.m;
  // Military zones other than Z are read as UTC, as RFC 2822 advises.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'I') || (name[0] >= 'K' && name[0] <= 'Y') ||
                           (name[0] >= 'a' && name[0] <= 'i') || (name[0] >= 'k' && name[0] <= 'y')))
    return 0;
  return std::nullopt;
}

}  // namespace

using records::field;
VANTORA_RECORD(SystemTimeCheck) {
  static const records::RecordDesc<SystemTimeCheck> d("SystemTimeCheck", {
      field<&SystemTimeCheck::valid>("valid"),
      field<&SystemTimeCheck::offset_seconds>("offsetSeconds"),
      field<&SystemTimeCheck::reached>("reached"),
  });
  return d;
}

std::optional<int64_t> parse_http_date_ms(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  static constexpr std::string_view DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Cursor c{value};
  // Optional day of the week followed by a comma.
  size_t save = c.i;
  std::string_view w = c.word();
  if (!w.empty()) {
    bool known = false;
    // The day's name must be a known one, but it isn't compared with the date that follows.
    for (auto d : DAYS) known = known || equal_ignoring_ascii_case(w, d);
    if (!known || !c.eat(',')) return std::nullopt;
  } else {
    c.i = save;
  }
  auto day = c.number(1, 2);
  if (!day) return std::nullopt;
  std::string_view mon = c.word();
  unsigned month = 0;
  for (unsigned k = 0; k < 12; ++k)
    if (equal_ignoring_ascii_case(mon, MONTHS[k])) month = k + 1;
  if (month == 0) return std::nullopt;
  // Spaces are skipped before the position is taken, so the difference after the read is the
  // number of digits alone.
  auto year_start = (c.skip_space(), c.i);
  auto year = c.number(2, 4);
  if (!year) return std::nullopt;
  // The width decides, not the value: 49 becomes 2049, 94 becomes 1994, and a three-digit 103
  // becomes 2003. A year written with four digits is kept as it is.
  if (c.i - year_start == 2) *year += *year < 50 ? 2000 : 1900;
  else if (c.i - year_start == 3) *year += 1900;
  auto hour = c.number(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (c.eat(':')) {
    auto s = c.number(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  c.skip_space();
  int offset_min = 0;
  if (c.i < value.size() && (value[c.i] == '+' || value[c.i] == '-')) {
    const bool neg = value[c.i] == '-';
    ++c.i;
    size_t start = c.i;
    while (c.i < value.size() && is_digit(value[c.i])) ++c.i;
    // The sign must be followed by exactly four digits, which also keeps the four reads below
    // inside the text.
    if (c.i - start != 4) return std::nullopt;
    int hh = (value[start] - '0') * 10 + (value[start + 1] - '0');
    int mm = (value[start + 2] - '0') * 10 + (value[start + 3] - '0');
    if (mm > 59) return std::nullopt;
    offset_min = (neg ? -1 : 1) * (hh * 60 + mm);
  } else {
    auto z = zone_minutes(c.word());
    if (!z) return std::nullopt;
    offset_min = *z;
  }
  if (!c.at_end()) return std::nullopt;
  static constexpr int MDAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs the widened year, since the leap rule looks at the century.
  int max_day = MDAYS[month - 1] + (month == 2 && leap(*year) ? 1 : 0);
  // Second 60 is let through for leap seconds and counted as 59 below.
  if (*day < 1 || *day > max_day || *hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  // The zone is subtracted to get UTC: 09:49:37 +0100 has an offset of 60 minutes and becomes
  // 08:49:37.
  int64_t secs = days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
                 *minute * 60 + std::min(second, 59) - offset_min * 60;
  return secs * 1000;
}

SystemTimeCheck system_time_check_from(int64_t t0_ms, int64_t t1_ms, std::optional<std::string_view> date_header) {
  // No header, or one that doesn't parse, gives the default record: valid, offset 0, not reached.
  // An unknown service time is thus never reported as a wrong clock.
  if (!date_header) return {};
  auto server_ms = parse_http_date_ms(*date_header);
  if (!server_ms) return {};
  // The midpoint is the best guess for the moment the service wrote its date, as it cancels the
  // travel time when both ways take equally long.
  const int64_t mid = (t0_ms + t1_ms) / 2;
  // Rounds to whole seconds, halves away from zero: 90,400 ms gives 90 and is still valid, 90,500
  // ms gives 91 and isn't.
  const double q = std::round(static_cast<double>(mid - *server_ms) / 1000.0);
  int64_t offset;
  // As a double, the largest int64_t rounds up to 2^63, which no longer fits; hence the comparison
  // includes equality and the cast is reached only by values in range.
  if (q >= static_cast<double>(std::numeric_limits<int64_t>::max())) offset = std::numeric_limits<int64_t>::max();
  else if (q <= static_cast<double>(std::numeric_limits<int64_t>::min())) offset = std::numeric_limits<int64_t>::min();
  else offset = static_cast<int64_t>(q);
  const bool valid = offset >= -CLOCK_TOLERANCE_SECONDS && offset <= CLOCK_TOLERANCE_SECONDS;
  return {valid, offset, true};
}

SystemTimeCheck check_system_time(const ApiClient& client, const base::Clock& clock,
                                  std::chrono::milliseconds timeout) {
  auto now_ms = [&] { return std::max<int64_t>(0, clock.unix_ms()); };
  const int64_t t0 = now_ms();
  int64_t t1 = t0;
  net::ClientRequest req = health_request(client, timeout);
  // Taken when the head arrives, so a slow body doesn't push the midpoint later.
  req.on_head = [&] { t1 = now_ms(); };
  auto answer = client.http->send(req);
  // Only a failed send stops here. The status isn't looked at, because an error answer can carry a
  // usable Date too.
  if (!answer) return {};
  return system_time_check_from(t0, t1, answer->header("Date"));
}

bool check_backend_health(const ApiClient& client, std::chrono::milliseconds timeout) {
  auto answer = client.http->send(health_request(client, timeout));
  return answer && answer->status >= 200 && answer->status <= 299;
}

bool probe_backend(const ApiClient& client, uint32_t tries, const PauseFn& pause,
                   std::chrono::milliseconds try_timeout) {
  for (uint32_t n = 0; n < tries; ++n) {
    // Waits between tries only, not before the first or after the last. With the default timeout,
    // three failing tries take at most about 3 * 3 s + 2 * 1.5 s = 12 s. Zero tries send nothing
    // and return false.
    if (n > 0) {
      if (pause) pause(PROBE_PAUSE);
      else std::this_thread::sleep_for(PROBE_PAUSE);
    }
    auto answer = client.http->send(health_request(client, try_timeout));
    if (answer && answer->status >= 200 && answer->status <= 299) return true;
  }
  return false;
}

}  // namespace vantora::api
