/*
 * Masks stream keys in log text, passes diagnostic lines to two installable day-log writers, and
 * packs the written logs into one gzip bundle of limited size. Registered keys are looked up by
 * redact_stream_keys, which then also masks the tail of RTMP addresses. A line's tag picks the
 * handoff slot it goes to, and an empty slot drops the line. The folder slots, filled once, are
 * what export_logs_task passes on to export_log_bundle. The key register, handoffs and folders are
 * process-wide and shared between threads, behind mutexes or atomic pointers.
 */
#include "app/shell/day_log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/base/mutex.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora {
namespace {

// Never destroyed: threads may still log while the process exits.
base::Mutex<std::vector<std::string>>& stream_keys() {
  static auto* keys = new base::Mutex<std::vector<std::string>>("stream key register");
  return *keys;
}

// Held as a shared pointer to a const function, so one thread can swap the handoff while another
// is still calling the old one.
std::atomic<std::shared_ptr<const DayLogHandoff>>& broadcast_handoff() {
  static auto* h = new std::atomic<std::shared_ptr<const DayLogHandoff>>();
  return *h;
}
std::atomic<std::shared_ptr<const DayLogHandoff>>& service_handoff() {
  static auto* h = new std::atomic<std::shared_ptr<const DayLogHandoff>>();
  return *h;
}

struct OnceDir {
  std::mutex m;
  std::optional<std::filesystem::path> dir;
  void fill(const std::filesystem::path& p) {
    std::lock_guard<std::mutex> l(m);
    // The first path wins and later ones are silently ignored, so a folder once read stays the
    // same until the process ends.
    if (!dir) dir = p;
  }
  std::optional<std::filesystem::path> get() {
    std::lock_guard<std::mutex> l(m);
    return dir;
  }
};
OnceDir& broadcast_dir_slot() {
  static OnceDir d;
  return d;
}
OnceDir& service_dir_slot() {
  static OnceDir d;
  return d;
}

void install(std::atomic<std::shared_ptr<const DayLogHandoff>>& slot, DayLogHandoff h) {
  // An empty function is stored as a null pointer, so hand_to needs a single test and passing an
  // empty handoff removes the writer.
  slot.store(h ? std::make_shared<const DayLogHandoff>(std::move(h)) : nullptr);
}

void hand_to(std::atomic<std::shared_ptr<const DayLogHandoff>>& slot, const DiagLine& line) {
  // The local pointer keeps the function alive for the whole call. A handoff that was just
  // replaced may therefore still be running after install has returned.
  if (auto h = slot.load()) {
    try {
      (*h)(line);
    } catch (...) {
      // A day log that fails loses its line, never the caller's work.
    }
  }
}

// A missing or unreadable file counts as 0 bytes instead of throwing, so callers cannot tell it
// from an empty one.
uint64_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}


constexpr std::string_view STREAM_KEY_MASK = "[stream key]";
constexpr size_t MIN_STREAM_KEY_CHARS = 6;


// One pass from left to right; inserted text is not searched again. The key must not be empty,
// since an empty one would match at the same place for ever; the minimum length in
// register_stream_key keeps such keys out.
std::string replace_all(std::string message, std::string_view key, std::string_view with) {
  size_t at = message.find(key);
  if (at == std::string::npos) return message;
  std::string out;
  size_t pos = 0;
  for (; at != std::string::npos; at = message.find(key, pos)) {
    out.append(message, pos, at - pos);
    out += with;
    pos = at + key.size();
  }
  out.append(message, pos);
  return out;
}

bool ends_address(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == ',';
}

// A full publishing address is "rtmp[s]://host/app/<key>": its last path
// part is masked even when the key was never registered (typed into a field
// and logged before the destinations were saved).
std::string mask_rtmp_address_keys(std::string message) {
  std::string lower(message.size(), '\0');
  std::transform(message.begin(), message.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string out;
  size_t pos = 0;
  size_t from = 0;
  while (true) {
    const size_t at = lower.find("rtmp", from);
    if (at == std::string::npos) break;
    // Moved on before any continue below, so every round makes progress even when "rtmp" is just
    // part of a word.
    from = at + 4;
    const size_t scheme_end = lower.compare(at, 7, "rtmp://") == 0    ? at + 7
                              : lower.compare(at, 8, "rtmps://") == 0 ? at + 8
                                                                      : std::string::npos;
    if (scheme_end == std::string::npos) continue;
    size_t end = scheme_end;
    while (end < message.size() && !ends_address(message[end])) ++end;
    from = end;
    std::string_view address(message.data() + scheme_end, end - scheme_end);
    const size_t host_end = address.find('/');
    if (host_end == std::string_view::npos) continue;
    const size_t last = address.rfind('/');
    // A mask put in earlier contains a space, which ends the address, so the key then reads
    // "[stream" without the rest. That is why the test below compares only this beginning.
    std::string_view key = address.substr(last + 1);
    // Only past the application part, and not a key masked already.
    if (last == host_end || key.empty() || key.starts_with("[stream")) continue;
    // Copies everything since the last masked key, up to and including the slash before this one;
    // pos then jumps over the key itself.
    out.append(message, pos, scheme_end + last + 1 - pos);
    out += STREAM_KEY_MASK;
    pos = end;
  }
  if (pos == 0) return message;
  out.append(message, pos);
  return out;
}

}  // namespace

void register_stream_key(std::string_view key) {
  std::string_view trimmed = trim_unicode(key);
  // A key of a few characters would be masked inside every ordinary word
  // ("co[stream key]ection"); such keys are not kept.
  if (utf8_length(trimmed) < MIN_STREAM_KEY_CHARS) return;
  std::vector<std::string> forms{std::string(trimmed)};
  // The two encodings can equal each other or the plain key, and each distinct form is kept once.
  for (bool upper : {true, false}) {
    std::string encoded = percent_encode(trimmed, upper);
    if (std::find(forms.begin(), forms.end(), encoded) == forms.end()) forms.push_back(std::move(encoded));
  }
  // Taken only after the forms are built, so encoding does not hold up threads that are redacting.
  auto guard = stream_keys().lock_ignoring_poison();
  for (auto& form : forms) {
    if (std::find(guard->begin(), guard->end(), form) != guard->end()) continue;
    // Longest first, so a key that holds a shorter one is masked whole;
    // among equal lengths the earlier registration stays first.
    auto at = std::find_if(guard->begin(), guard->end(), [&](const std::string& k) { return k.size() < form.size(); });
    guard->insert(at, std::move(form));
  }
}

void register_stream_keys(const std::vector<std::string>& keys) {
  for (const auto& k : keys) register_stream_key(k);
}

std::string redact_stream_keys(std::string message) {
  {
    auto guard = stream_keys().lock_ignoring_poison();
    // Relies on the register's order. With "abcdef" and "abcdefgh" both held, starting with the
    // shorter would leave "gh" readable after the mask.
    for (const auto& key : *guard) message = replace_all(std::move(message), key, STREAM_KEY_MASK);
  }
  return mask_rtmp_address_keys(std::move(message));
}

void set_broadcast_log_handoff(DayLogHandoff handoff) { install(broadcast_handoff(), std::move(handoff)); }
void set_service_log_handoff(DayLogHandoff handoff) { install(service_handoff(), std::move(handoff)); }

// The line is passed on as it is, without redact_stream_keys, so masking has to happen before this
// call.
void forward_to_broadcast_log(const DiagLine& line) {
  if (is_broadcast_log_target(line.tag)) hand_to(broadcast_handoff(), line);
}
void service_log_accepts(const DiagLine& line) {
  if (is_service_log_target(line.tag)) hand_to(service_handoff(), line);
}

// Exact, case-sensitive matches. No tag is in both lists, so a line reaches at most one of the two
// day logs.
bool is_service_log_target(std::string_view t) {
  return t == "stt" || t == "token" || t == "sidecar" || t == "pipeline" || t == "scripture";
}

bool is_broadcast_log_target(std::string_view t) {
  return t == "ndi" || t == "perf" || t == "vcam" || t == "audio" || t == "output" || t == "ndi-ext" ||
         t == "broadcast" || t == "ndi-output" || t == "room-sound";
}

void set_broadcast_log_dir(const std::filesystem::path& dir) { broadcast_dir_slot().fill(dir); }
void set_service_log_dir(const std::filesystem::path& dir) { service_dir_slot().fill(dir); }
std::optional<std::filesystem::path> broadcast_log_dir() { return broadcast_dir_slot().get(); }
std::optional<std::filesystem::path> service_log_dir() { return service_dir_slot().get(); }

std::optional<std::chrono::year_month_day> service_day_of_name(std::string_view name) {
  // 22 is 8 for "service-", 10 for the date and 4 for ".log"; the fixed offsets below depend on
  // this check.
  if (name.size() != 22 || !name.starts_with("service-") || !name.ends_with(".log")) return std::nullopt;
  std::string_view date = name.substr(8, 10);
  for (size_t i = 0; i < date.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return std::nullopt;
  }
  // Needs no error path because the loop above has already proved these places to be digits.
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  std::chrono::year_month_day day{std::chrono::year(number(0, 4)), std::chrono::month(number(5, 2)),
                                  std::chrono::day(number(8, 2))};
  // Turns down dates that have the right shape but do not exist, such as 2023-02-29.
  if (!day.ok()) return std::nullopt;
  return day;
}

// The zero padding matters: service_day_of_name accepts only the full-width form, so
// "service-2024-3-9.log" would not be listed.
std::string service_day_file_name(std::chrono::year_month_day date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "service-%04d-%02u-%02u.log", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

std::vector<ServiceDayFile> list_service_log_days(const std::filesystem::path& dir) {
  std::vector<ServiceDayFile> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened gives an empty list, and an error midway keeps the files found
  // so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (auto day = service_day_of_name(utf8_lossy(it->path().filename().string())))
      files.push_back({*day, it->path()});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
  return files;
}

std::optional<uint64_t> service_log_total_size(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  uint64_t total = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (service_day_of_name(utf8_lossy(it->path().filename().string()))) total += size_or_zero(it->path());
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<uint64_t> broadcast_log_size(const std::filesystem::path& dir) {
  uint64_t total = size_or_zero(dir / "broadcast.log");
  for (int n = 1; n <= 4; ++n) total += size_or_zero(dir / ("broadcast." + std::to_string(n) + ".log"));
  if (total == 0) return std::nullopt;
  return total;
}

namespace {

// Limits the day files before compression; LOG_BUNDLE_MAX_BYTES limits the result after it.
constexpr uint64_t BUNDLE_DAY_FILES_BYTES = 20'971'520;

std::filesystem::path broadcast_file(const std::filesystem::path& dir, int index) {
  return dir / (index == 0 ? std::string("broadcast.log") : "broadcast." + std::to_string(index) + ".log");
}

// The title line is written only once the content has been read, so an unreadable file leaves no
// trace in the text. The closing newline keeps the next title on a line of its own.
void append_log_file(std::string& out, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return;
  std::string text = utf8_lossy(content.str());
  out += "===== " + utf8_lossy(file.filename().string()) + " =====\n";
  out += text;
  if (!text.ends_with('\n')) out += '\n';
}

std::optional<std::string> gzip_level6(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // Room for the worst case, so the single deflate call with Z_FINISH can complete without a loop.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Runs before rc is tested, so the zlib state is freed on failure as well.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LogBundle> export_log_bundle(const std::optional<std::filesystem::path>& service_dir,
                                           const std::optional<std::filesystem::path>& broadcast_dir) {
  const auto days = service_dir ? list_service_log_days(*service_dir) : std::vector<ServiceDayFile>{};
  // Counts the newest days that fit together. Sizes of 8, 9 and 5 MiB add up to 8, 17 and 22, so l
  // is 2. A newest day of 30 MiB gives 0, which is raised to 1 below.
  int l = 0;
  uint64_t total = 0;
  for (const auto& f : days) {
    total += size_or_zero(f.path);
    if (total > BUNDLE_DAY_FILES_BYTES) break;
    ++l;
  }
  if (!days.empty()) l = std::max(l, 1);
  int k = 0;
  if (broadcast_dir) {
    // k is one past the highest index with content, so gaps are covered: if only broadcast.2.log
    // has bytes, k is 3 and missing files are skipped when read.
    for (int i = 0; i < 5; ++i)
      if (size_or_zero(broadcast_file(*broadcast_dir, i)) > 0) k = i + 1;
  }

  // Pairs of day files and broadcast files, in the order tried. With l = 3 and k = 2: (3,2),
  // (3,1), (2,1), (1,1), (3,0), (2,0), (1,0). Extra broadcast files are given up first, then days,
  // and the last broadcast file only after that.
  std::vector<std::pair<int, int>> attempts;
  for (int b = k; b >= 1; --b) attempts.emplace_back(l, b);
  if (k >= 1)
    for (int d = l - 1; d >= 1; --d) attempts.emplace_back(d, 1);
  for (int d = l; d >= 1; --d) attempts.emplace_back(d, 0);

  for (const auto& [d, b] : attempts) {
    std::string text;
    if (service_dir) {
      // Listed again for each attempt, as files may have come or gone since the count. Walking the
      // newest-first list backwards puts the oldest day first in the text.
      auto now = list_service_log_days(*service_dir);
      const size_t take = std::min<size_t>(static_cast<size_t>(d), now.size());
      for (size_t i = take; i-- > 0;) append_log_file(text, now[i].path);
    }
    if (broadcast_dir && b > 0) {
      std::string part;
      // A rotation during the read shrinks broadcast.log: read again, twice at most.
      for (int round = 0; round < 3; ++round) {
        // Drops the previous round's text so that no file is added twice. The third round's text
        // is kept whatever the sizes say.
        part.clear();
        const uint64_t before = size_or_zero(broadcast_file(*broadcast_dir, 0));
        for (int i = b - 1; i >= 0; --i) append_log_file(part, broadcast_file(*broadcast_dir, i));
        if (size_or_zero(broadcast_file(*broadcast_dir, 0)) >= before) break;
      }
      text += part;
    }
    if (text.empty()) continue;
    auto gz = gzip_level6(text);
    // A compression failure ends the export, whereas a bundle that is too large only moves on to
    // the next selection.
    if (!gz) return std::nullopt;
    if (gz->size() <= LOG_BUNDLE_MAX_BYTES) {
      // Named after the selection that fitted, not the request: asking for both logs can still end
      // in "service-log.log.gz".
      std::string name = d == 0 ? "broadcast-log.log.gz" : b == 0 ? "service-log.log.gz" : "vantora-logs.log.gz";
      return LogBundle{std::move(*gz), std::move(name)};
    }
  }
  return std::nullopt;
}

std::optional<LogBundle> export_logs_task(bool include_service_log, bool include_broadcast_log) {
  return export_log_bundle(include_service_log ? service_log_dir() : std::nullopt,
                           include_broadcast_log ? broadcast_log_dir() : std::nullopt);
}

}  // namespace vantora
