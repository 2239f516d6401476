/*
 * Turns address text into its parts, each stored in the escaped, normalised form that href() joins
 * again, and compares two results by origin. parse_url cuts the text with views into a cleaned
 * local copy: the scheme first, then fragment and query off the end, then credentials, host and
 * port, and last the path. The scheme decides most later choices, such as whether a backslash is a
 * slash, how hosts are read and which characters are escaped. Hosts go through parse_host, which
 * picks IPv6, opaque text, IPv4 or a domain. The helpers report bad input as an empty optional,
 * and parse_url then gives up on the whole address.
 */
#include "app/net/url.h"

#include <unicode/uidna.h>

#include "app/base/ascii.h"

#include <array>
#include <cstring>

namespace vantora::net {

namespace {

// This table also drives is_special and same_origin, so adding a scheme here changes how its
// addresses are parsed and lets them share an origin, not just which port is left out.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The character must already have passed ascii_hex; anything else gives a meaningless number.
int hex_value(char c) { return ascii_digit(c) ? c - '0' : (base::ascii_lower(c) - 'a' + 10); }

// The sets name what must be escaped in each part of the address. SpecialQuery differs from Query
// by the apostrophe alone.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and bytes of 0x80 and above are escaped in all sets. This test must also come
  // first because strchr finds the terminating NUL, so a zero byte would otherwise count as a
  // listed character.
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](const char* chars) { return std::strchr(chars, static_cast<char>(c)) != nullptr; };
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>");
    case EncodeSet::SpecialQuery: return any(" \"#<>'");
    case EncodeSet::Path: return any(" \"#<>?`{}^");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Escapes byte by byte, so a UTF-8 character becomes one escape per byte. '%' is in none of the
// sets, so escapes already in the input pass unchanged: "a%20b c" as a path gives "a%20b%20c", not
// "%2520".
std::string encode(std::string_view s, EncodeSet set) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Without the unsigned cast a byte above 0x7F could be negative, and the shift below would
    // index outside HEX.
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is. Decoded bytes are not looked at again,
    // so "%2541" gives "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && ascii_hex(s[i + 1]) && ascii_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal; nothing when invalid.
std::optional<uint64_t> ipv4_number(std::string_view p) {
  if (p.empty()) return std::nullopt;
  int radix = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    radix = 8;
    p.remove_prefix(1);
  }
  // A bare "0x" counts as zero.
  if (p.empty()) return 0;
  uint64_t v = 0;
  for (char c : p) {
    int d;
    if (radix == 16 && ascii_hex(c)) d = hex_value(c);
    else if (ascii_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Stopping here keeps the multiplication from overflowing 64 bits on long digit runs; a value
    // this large fails the range checks in parse_ipv4 anyway.
    if (v > 0xFFFFFFFFFFull) return v;  // far too large already; keep it large
  }
  return v;
}

// Returns at least one part, even for empty text, so callers may use back() without a check.
// Neighbouring separators give empty parts. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. A yes is binding: parse_host then fails if
// parse_ipv4 does, so "foo.1" is an error and not a domain. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where ipv4_number would refuse them: "09" is not valid octal,
  // yet a host ending in it must be treated as a broken address.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && ascii_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

// Nothing: failure.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  // All parts but the last stand for one byte each.
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return std::nullopt;
  uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Takes the text between the brackets and returns the shortened form with brackets. Pieces are
// stored from the left as they come; where a "::" stood is remembered in `compress`, and the
// pieces after it are moved to the right end once their number is known.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> addr{};
  int piece = 0;
  int compress = -1;
  size_t i = 0;
  // Looking past the end gives NUL, which is neither a digit, a dot nor a colon, so the look-ahead
  // below needs no length checks of its own.
  auto at = [&](size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    // The "::" takes up one zero piece for now; `compress` is the index of the first piece after
    // it.
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && ascii_hex(at(i))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(i)));
      ++i;
      ++length;
    }
    // A dot means the digits just read began an embedded IPv4 address. The index steps back so
    // they can be read again as decimal. The address fills two pieces, so at most six may come
    // before it.
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      i -= static_cast<size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (i < in.size()) {
        // -1 means no digit yet. A value of 0 followed by another digit is refused, which rules
        // out leading zeros such as "01".
        int v4 = -1;
        if (seen > 0) {
          if (at(i) == '.' && seen < 4) ++i;
          else return std::nullopt;
        }
        if (!ascii_digit(at(i))) return std::nullopt;
        while (ascii_digit(at(i))) {
          int n = at(i) - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++i;
        }
        addr[piece] = static_cast<uint16_t>(addr[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(i) == ':') {
      ++i;
      // A single colon must be followed by something, so "1:" fails, while in "1::" the second
      // colon is handled by the next round.
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    addr[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end, last one first, swapping zeros into their place.
    // For "::1", piece is 2 and compress is 1, so one swap exchanges addr[7] and addr[1], leaving
    // the 1 last.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[piece], addr[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // The strict comparison below keeps the first of two equally long runs, and starting best_len at
  // 1 leaves a lone zero piece written as "0".
  for (int k = 0; k < 8;) {
    int len = 0;
    while (k + len < 8 && addr[k + len] == 0) ++len;
    if (len > best_len) {
      best = k;
      best_len = len;
    }
    k += len ? len : 1;
  }
  static const char* HEX = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int k = 0; k < 8; ++k) {
    if (ignore0 && addr[k] == 0) continue;
    ignore0 = false;
    if (k == best) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // at the very start both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    uint16_t v = addr[k];
    // The do-while writes one digit even for zero; larger values get no leading zeros.
    do {
      h.insert(h.begin(), HEX[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (k != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
// On top of the host set this refuses control characters, DEL and '%'. It is applied after
// decoding, so a '%' found here was not part of a valid escape, or came out of one.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Returns the lower-case ASCII form of a domain. Plain ASCII names without an "xn--" label are
// just lower-cased; the rest goes through ICU, which also validates the punycode.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // The ASCII fast path still lets IDNA check "xn--" labels.
    bool punycode = false;
    std::string low;
    for (char c : domain) low += base::ascii_lower(c);
    for (auto label : split(low, '.')) punycode = punycode || label.substr(0, 4) == "xn--";
    if (!punycode) return low;
  }
  UErrorCode err = U_ZERO_ERROR;
  // Opened once, on the first call, and shared by later calls. If opening fails, the null pointer
  // stays, and names that need ICU keep failing.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
  if (!idna) return std::nullopt;
  // ICU functions return at once when handed a failed status, so it starts clean for the
  // conversion.
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  // This covers failures of the call itself, including a result too long for `out`. Problems with
  // the name are reported separately in info.errors.
  if (U_FAILURE(err)) return std::nullopt;
  // Hyphen placement is not checked by the URL standard.
  uint32_t errors = info.errors & ~static_cast<uint32_t>(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  if (errors) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Host {
  std::string text;
  HostKind kind;
};

// `special` selects between two readings of a host without brackets: an opaque one, escaped and
// otherwise kept, and a domain, which is decoded, converted to ASCII and then tested for being an
// IPv4 address.
std::optional<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return Host{*v6, HostKind::Ipv6};
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
    return Host{encode(input, EncodeSet::C0), input.empty() ? HostKind::Empty : HostKind::Opaque};
  }
  // Decoding comes before the character checks, so an escaped delimiter cannot slip into the host:
  // "a%2Fb" becomes "a/b" and is refused. The number test comes last because conversion can turn
  // other digit forms into ASCII digits.
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{*v4, HostKind::Ipv4};
  }
  return Host{*ascii, HostKind::Domain};
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, so "%2e." climbs a level just like "..".
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += base::ascii_lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool windows_drive(std::string_view s) { return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// The segments of a hierarchical path, dot segments resolved.
std::string parse_path(std::string_view in, bool special, bool file) {
  std::vector<std::string> segs;
  std::string cur;
  // Ends the current segment. A dot segment at the end of the path leaves an empty segment, which
  // keeps the trailing slash: "a/b/.." gives "/a/" and "a/." gives "/a/".
  auto flush = [&](bool last) {
    if (double_dot(cur)) {
      // Going up from the root stays at the root, and a file path never climbs above its drive
      // letter.
      if (!segs.empty() && !(file && segs.size() == 1 && windows_drive(segs[0]))) segs.pop_back();
      if (last) segs.emplace_back();
    } else if (single_dot(cur)) {
      if (last) segs.emplace_back();
    } else {
      if (file && segs.empty() && windows_drive(cur)) cur[1] = ':';
      segs.push_back(encode(cur, EncodeSet::Path));
    }
    cur.clear();
  };
  // Runs one step past the end so that the last segment is flushed too. Callers pass the path
  // without its first slash; empty input therefore yields "/".
  for (size_t i = 0; i <= in.size(); ++i) {
    bool end = i == in.size();
    char c = end ? '\0' : in[i];
    if (end || c == '/' || (special && c == '\\')) {
      flush(end);
    } else {
      cur += c;
    }
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  return out;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::optional<uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

std::string Url::host_and_port() const {
  if (!host) return {};
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a user name is still written, as ":password@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path beginning with "//" would be read back as an authority; the "/." in
    // front prevents that and is dropped again as a dot segment.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  return query ? parse_form_pairs(*query) : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto piece : split(text, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Plus signs must go before the escapes are decoded, or a "%2B" would end up as a space:
    // "1+2%2B3" gives "1 2+3".
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    out.emplace_back(percent_decode(name), percent_decode(value));
  }
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere are dropped.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  // `s` and the views cut from it point into `text`; the Url receives its own strings, so nothing
  // refers to the local copy after the return.
  std::string_view s = text;

  if (s.empty() || !ascii_alpha(s[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < s.size() && (ascii_alpha(s[colon]) || ascii_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  Url u;
  for (char c : s.substr(0, colon)) u.scheme += base::ascii_lower(c);
  std::string_view rest = s.substr(colon + 1);
  const bool special = u.special();
  const bool file = u.scheme == "file";

  // Fragment and query come off the end first.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  if (special && !file) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    // The last '@' separates the credentials, so "a@b@host" has the user name "a%40b". Within them
    // the first colon starts the password, and later colons are escaped into it.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (file) return std::nullopt;
      std::string_view creds = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t c = creds.find(':');
      u.username = encode(creds.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos) u.password = encode(creds.substr(c + 1), EncodeSet::Userinfo);
      if (authority.empty()) return std::nullopt;
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      // Colons inside brackets belong to an IPv6 address and do not start the port.
      if (authority[i] == '[') in_brackets = true;
      else if (authority[i] == ']') in_brackets = false;
      else if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    bool drive_in_host = false;
    if (file) {
      if (port_text) return std::nullopt;
      if (windows_drive(host_text)) {
        // file://C:/x: the drive letter starts the path.
        rest = std::string_view(authority.data(), rest.data() + rest.size() - authority.data());
        drive_in_host = true;
        u.host = "";
        u.host_kind = HostKind::Empty;
      } else if (host_text.empty()) {
        u.host = "";
        u.host_kind = HostKind::Empty;
      } else {
        auto h = parse_host(host_text, true);
        if (!h) return std::nullopt;
        u.host = h->text == "localhost" ? "" : h->text;
        u.host_kind = u.host->empty() ? HostKind::Empty : h->kind;
      }
    } else {
      if (host_text.empty()) {
        if (special || port_text || !u.username.empty() || !u.password.empty()) return std::nullopt;
        u.host = "";
        u.host_kind = HostKind::Empty;
      } else {
        auto h = parse_host(host_text, special);
        if (!h) return std::nullopt;
        u.host = h->text;
        u.host_kind = h->kind;
      }
      // A colon with no digits after it counts as no port.
      if (port_text && !port_text->empty()) {
        uint32_t p = 0;
        for (char c : *port_text) {
          if (!ascii_digit(c)) return std::nullopt;
          p = p * 10 + static_cast<uint32_t>(c - '0');
          // Checking after each digit keeps `p` far from overflowing, however many digits follow.
          if (p > 65535) return std::nullopt;
        }
        if (default_port(u.scheme) != p) u.port = static_cast<uint16_t>(p);
      }
    }
    // Outside the drive case `rest` still begins with the slash that ended the authority, and
    // parse_path expects it removed. A non-special address with nothing after its authority keeps
    // an empty path.
    if (drive_in_host) u.path = parse_path(rest, true, true);
    else if (special || !rest.empty()) u.path = parse_path(rest.empty() ? std::string_view() : rest.substr(1), special, file);
    if (special && u.path.empty()) u.path = "/";
  } else if (file) {
    u.host = "";
    u.host_kind = HostKind::Empty;
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    u.path = parse_path(rest, true, true);
    if (u.path.empty()) u.path = "/";
  } else if (!rest.empty() && rest[0] == '/') {
    // A path that starts with a slash has its dot segments resolved; the opaque one below keeps
    // them as text.
    u.path = parse_path(rest.substr(1), false, false);
  } else {
    u.path = encode(rest, EncodeSet::C0);  // an opaque path
  }
  if (query) u.query = encode(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  return u;
}

bool same_origin(const Url& a, const Url& b) {
  // A file address has no origin to share, and neither has a scheme without a known default port,
  // even when both addresses are equal.
  auto tuple = [](const Url& u) { return u.scheme != "file" && default_port(u.scheme).has_value() && u.host; };
  if (!tuple(a) || !tuple(b)) return false;
  return a.scheme == b.scheme && *a.host == *b.host && a.effective_port() == b.effective_port();
}

bool is_same_web_origin(std::string_view text, const Url& known) {
  auto parsed = parse_url(text);
  return parsed && same_origin(*parsed, known);
}

}  // namespace vantora::net
