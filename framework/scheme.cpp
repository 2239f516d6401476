#include "framework/scheme.h"

#include <algorithm>
#include <mutex>

namespace vantora::framework {

SchemeResponse SchemeResponse::text(int status, std::string_view body, std::string mime) {
  SchemeResponse r;
  r.status = status;
  r.mime = std::move(mime);
  r.body.assign(body.begin(), body.end());
  return r;
}

Bytes response_body_bytes(const SchemeResponse& response) {
  if (!response.file || !response.file->file) return response.body;
  Bytes bytes(response.file->length);
  auto got = response.file->file->read_at(response.file->offset, bytes.data(), bytes.size());
  bytes.resize(got ? *got : 0);
  return bytes;
}

namespace {
std::optional<uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

ByteRangeAsk byte_range_ask(std::string_view header, uint64_t size) {
  using Kind = ByteRangeAsk::Kind;
  header = trimmed(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || lower_ascii(std::string(trimmed(header.substr(0, eq)))) != "bytes") return {};
  std::string_view spec = trimmed(header.substr(eq + 1));
  // Several ranges would need a multipart answer; the whole body serves.
  if (spec.find(',') != std::string_view::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view from = trimmed(spec.substr(0, dash));
  std::string_view to = trimmed(spec.substr(dash + 1));
  if (from.empty()) {
    auto suffix = decimal(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable, 0, 0};
    return {Kind::Part, size - std::min(*suffix, size), size - 1};
  }
  auto first = decimal(from);
  if (!first) return {};
  std::optional<uint64_t> last;
  if (!to.empty()) {
    last = decimal(to);
    if (!last || *last < *first) return {};
  }
  if (*first >= size) return {Kind::Unsatisfiable, 0, 0};
  return {Kind::Part, *first, last ? std::min(*last, size - 1) : size - 1};
}

struct SchemeResponder::State {
  std::mutex m;
  bool answered = false;
  Sink sink;
  ~State() {
    if (!answered && sink) sink(SchemeResponse::text(500, "the handler gave no answer"));
  }
};

SchemeResponder::SchemeResponder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool SchemeResponder::respond(SchemeResponse response) const {
  if (!state_) return false;
  Sink s;
  {
    std::lock_guard<std::mutex> l(state_->m);
    if (state_->answered) return false;
    state_->answered = true;
    s = std::move(state_->sink);
  }
  if (s) s(std::move(response));
  return true;
}

bool SchemeResponder::answered() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> l(state_->m);
  return state_->answered;
}

namespace {

bool valid_scheme_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return s[0] >= 'a' && s[0] <= 'z';
}

void split_path_query(std::string_view rest, SchemeAddress& out) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  out.path = path.empty() ? "/" : std::string(path);
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
}

}  // namespace

std::optional<SchemeAddress> parse_scheme_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = lower_ascii(std::string(url.substr(0, colon)));
  std::string_view rest = url.substr(colon + 3);
  auto slash = rest.find_first_of("/?#");
  std::string host = lower_ascii(std::string(rest.substr(0, slash)));
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  SchemeAddress out;
  if (scheme == "http" || scheme == "https") {
    constexpr std::string_view suffix = ".localhost";
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::nullopt;
    out.scheme = host.substr(0, host.size() - suffix.size());
  } else {
    if (host != "localhost") return std::nullopt;
    out.scheme = scheme;
  }
  if (!valid_scheme_name(out.scheme)) return std::nullopt;
  split_path_query(rest, out);
  return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::string percent_encode_component(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace vantora::framework
