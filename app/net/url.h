#pragma once
// A small WHATWG URL parser: absolute URLs only (no base), as far as the
// program needs them to judge outside addresses: scheme, credentials, host
// (domains to ASCII, IPv4 in all its number forms, IPv6), port without the
// scheme's default, path with dot segments resolved, query and fragment, the
// serialised form, the origin, and the query's form-decoded pairs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::net {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; IPv6 in brackets
  HostKind host_kind = HostKind::None;
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  std::string path;              // serialised ("/a/b", or an opaque path)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;
  // host[:port] as the host getter gives it ("" without a host).
  std::string host_and_port() const;
  // The port a connection uses: the explicit one or the scheme's default.
  std::optional<uint16_t> effective_port() const;
  // The query's pairs decoded as form data ("+" a space, escapes decoded).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

// Nothing when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view input);

// application/x-www-form-urlencoded pairs of a text.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

// True when both are tuple origins (http, https, ws, wss, ftp) with the same
// scheme, host and port; opaque origins are never the same.
bool same_origin(const Url& a, const Url& b);
// The same for an address given as text; text that is not an absolute URL
// is never the same origin.
bool is_same_web_origin(std::string_view text, const Url& known);

}  // namespace vantora::net
