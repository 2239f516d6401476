/*
 * Pairs a phone with the desktop over a small HTTP server. Starting makes a random ticket and puts
 * it with the port and addresses into a QR payload; a POST to /pair that brings the ticket back
 * with a code completes the pairing. One slot holds the running server, and a further start keeps
 * that server and only rotates the ticket. The handler and the slot share a context, whose mutex
 * guards the tickets. Where locks nest, the slot's is taken first. Stopping closes the ticket
 * state before the server, so a request still under way is refused.
 */
#include "app/phone/pairing.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <limits.h>

#include <nlohmann/json.hpp>

#include "app/base/mutex.h"
#include "app/base/utf8.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::phone {

using records::field;

VANTORA_RECORD(PairedPhone) {
  static const records::RecordDesc<PairedPhone> d("PairedPhone", {
      field<&PairedPhone::address>("address"),
      field<&PairedPhone::port>("port"),
      field<&PairedPhone::code>("code"),
      field<&PairedPhone::name>("name"),
      field<&PairedPhone::platform>("platform"),
  });
  return d;
}

VANTORA_RECORD(PhonePairingOffer) {
  static const records::RecordDesc<PhonePairingOffer> d("PhonePairingOffer", {
      field<&PhonePairingOffer::payload>("payload"),
      field<&PhonePairingOffer::port>("port"),
      field<&PhonePairingOffer::addresses>("addresses"),
      field<&PhonePairingOffer::desktop_name>("desktopName"),
      field<&PhonePairingOffer::expires_in_ms>("expiresInMs"),
  });
  return d;
}

namespace {

struct PairingTicket {
  std::string value;
  int64_t created = 0;
  bool used = false;
};

struct LastPairing {
  std::string ticket;
  std::string code;
  int64_t at = 0;
};

// The ticket before the current one stays usable until its own lifetime ends, so a phone that
// scanned just before a new start can still pair. The one before that is forgotten and counts as
// wrong.
struct PairingState {
  PairingTicket current;
  std::optional<PairingTicket> previous;
  std::optional<LastPairing> last;
  // Set on stop and not cleared again: a later start builds a new context.
  bool closed = false;
};

// Everything but the state is const, so the handler reads it without the lock.
struct PairingContext {
  PairingContext(std::string name, std::function<void(const PairedPhone&)> paired, std::shared_ptr<base::Clock> c,
                 PairingState initial)
      : desktop_name(std::move(name)), on_paired(std::move(paired)), clock(std::move(c)),
        state("pairing", std::move(initial)) {}
  const std::string desktop_name;
  const std::function<void(const PairedPhone&)> on_paired;
  const std::shared_ptr<base::Clock> clock;
  base::Mutex<PairingState> state;
};

struct Serving {
  std::shared_ptr<PairingContext> context;
  net::HttpServerHandle server;
  uint16_t port = 0;
  net::HttpHandler handler;
};

base::Mutex<PairingEnvironment>& environment() {
  static base::Mutex<PairingEnvironment> env("pairing environment");
  return env;
}

base::Mutex<std::optional<Serving>>& pairing_server() {
  static base::Mutex<std::optional<Serving>> slot("pairing_server");
  return slot;
}

// Fills the gaps in a copy; the stored environment keeps its empty members.
PairingEnvironment current_environment() {
  PairingEnvironment env = *environment().lock_ignoring_poison();
  if (!env.clock) env.clock = std::make_shared<base::SystemClock>();
  if (!env.network) env.network = system_network_probe();
  return env;
}

// getrandom may be interrupted or return fewer bytes than asked, so it is called until all 16 are
// there. Any other failure gives nothing rather than a partly filled array.
std::optional<std::array<uint8_t, 16>> system_random() {
  std::array<uint8_t, 16> out{};
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return out;
}

std::string system_host_name() {
  // gethostname need not terminate a name it cuts short; the zeroed spare byte at the end does.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Invisible or direction-changing characters, such as U+200B and U+202E, which could make a shown
// name misleading. Both ends of a range are included.
bool is_dropped_format(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range RANGES[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xEFFFF},
  };
  for (const Range& r : RANGES)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

// Keeps at most `max_chars` characters of `s` that `drop` does not refuse.
template <class Drop>
std::string filter_chars(std::string_view s, size_t max_chars, Drop drop) {
  std::string out;
  size_t kept = 0;
  size_t i = 0;
  while (i < s.size() && kept < max_chars) {
    char32_t c = utf8_next(s, i);
    // Dropped characters do not count towards the limit: with a limit of 3, "a", a dropped
    // character, "bcd" gives "abc".
    if (drop(c)) continue;
    base::append_utf8(out, static_cast<uint32_t>(c));
    ++kept;
  }
  return out;
}

bool is_private(uint32_t a) {
  return (a >> 24) == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u;
}

net::HttpResponse pairing_response(uint16_t status, bool ok, const std::string& word_or_desktop) {
  nlohmann::json body = {{"ok", ok}};
  body[ok ? "desktop" : "error"] = word_or_desktop;
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD there instead.
  auto response = net::http_response_new(status, "application/json",
                                         body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  net::http_response_header(response, "Cache-Control", "no-store");
  return response;
}

net::HttpResponse bad(uint16_t status = 400) { return pairing_response(status, false, "bad"); }

// Without a question mark find gives npos, and substr then keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

enum class Decision { Success, Repeat, Expired, Used, Wrong };

// Decides a ticket that matched; `used` or too old refuses it.
Decision take_ticket(PairingTicket& ticket, int64_t now) {
  if (ticket.used) return Decision::Used;
  // A ticket exactly TICKET_LIFETIME_MS old is still taken. An expired one is not marked used, so
  // asking again gives Expired again.
  if (now - ticket.created <= TICKET_LIFETIME_MS) {
    ticket.used = true;
    return Decision::Success;
  }
  return Decision::Expired;
}

// The caller holds the state lock. The last paired ticket is looked at first because its own entry
// is marked used by then, and checking that entry first would answer a phone's retry with Used. A
// retry needs the same code and must come within REPEAT_WINDOW_MS of the success; repeats do not
// extend that window.
Decision decide(PairingState& s, const std::string& t, const std::string& code, int64_t now) {
  if (s.closed) return Decision::Expired;
  if (s.last && tickets_equal(t, s.last->ticket)) {
    if (code == s.last->code && now - s.last->at <= REPEAT_WINDOW_MS) return Decision::Repeat;
    return Decision::Used;
  }
  if (tickets_equal(t, s.current.value)) return take_ticket(s.current, now);
  if (s.previous && tickets_equal(t, s.previous->value)) return take_ticket(*s.previous, now);
  return Decision::Wrong;
}

// The fields are checked before the ticket is decided, so a malformed request cannot use a ticket
// up. Ticket, code and port are required; a missing name becomes "Phone Camera", and a missing or
// unknown platform an empty string.
net::HttpResponse handle_pairing_request(PairingContext& context, const net::HttpRequest& request) {
  const int64_t now = context.clock->monotonic_ms();
  if (request.method != "POST" || path_of(request.target) != "/pair") return bad(404);
  auto parsed = records::parse_json(request.body);
  if (!parsed || !parsed->is_object()) return bad();
  const records::Json& body = *parsed;

  auto t = body.find("t");
  if (t == body.end() || !t->is_string()) return bad();
  const std::string ticket = t->get<std::string>();
  if (ticket.empty() || ticket.size() > MAX_TICKET_BYTES) return bad();

  auto c = body.find("code");
  if (c == body.end() || !c->is_string()) return bad();
  auto code = normalise_pairing_code(c->get_ref<const std::string&>());
  if (!code) return bad();

  auto p = body.find("port");
  // Negative numbers, fractions and numbers in quotes are refused here. The range test must come
  // before the later cast to uint16_t, which would turn 65537 into 1.
  if (p == body.end() || !p->is_number_unsigned()) return bad();
  const uint64_t port = p->get<uint64_t>();
  if (port < 1 || port > 65535) return bad();

  auto n = body.find("name");
  const std::string name = phone_display_name(n != body.end() && n->is_string() ? n->get_ref<const std::string&>()
                                                                               : std::string_view{});
  std::string platform;
  if (auto pl = body.find("platform"); pl != body.end() && pl->is_string()) {
    const auto& v = pl->get_ref<const std::string&>();
    if (v == "ios" || v == "android") platform = v;
  }
  // The peer address is what on_paired receives as the phone's address, so it has to be plain
  // IPv4; the body has no say in it.
  if (!parse_ipv4(request.peer)) return bad();

  Decision decision;
  {
    // Deciding and recording share one lock, so of two simultaneous requests with the same ticket
    // only one gets Success. The lock ends with this block, and on_paired runs without it.
    auto state = context.state.lock_ignoring_poison();
    decision = decide(*state, ticket, *code, now);
    if (decision == Decision::Success) state->last = LastPairing{ticket, *code, now};
  }
  switch (decision) {
    case Decision::Success:
      if (context.on_paired)
        context.on_paired(PairedPhone{request.peer, static_cast<uint16_t>(port), *code, name, platform});
      [[fallthrough]];
    // A retry, perhaps after a lost reply, gets the same answer as the first success without a
    // second on_paired call.
    case Decision::Repeat:
      return pairing_response(200, true, context.desktop_name);
    case Decision::Expired:
      return pairing_response(403, false, "expired");
    case Decision::Used:
      return pairing_response(403, false, "used");
    case Decision::Wrong:
      break;
  }
  return pairing_response(403, false, "wrong");
}

}  // namespace

void pairing_configure(PairingEnvironment env) { *environment().lock_ignoring_poison() = std::move(env); }

// The ".local" suffix goes before the cut to MAX_NAME_CHARS, because a cut through the suffix
// would leave part of it behind. The second trim takes spaces that dropped characters or the cut
// have left at the ends. " studio.local " becomes "studio".
std::string clean_desktop_name(std::string_view host_name) {
  std::string text = utf8_lossy(host_name);
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.ends_with(".local")) trimmed.remove_suffix(6);
  std::string kept = filter_chars(trimmed, MAX_NAME_CHARS, [](char32_t c) { return is_control(c) || is_dropped_format(c); });
  std::string out(trim_unicode(kept));
  return out.empty() ? "Vantora" : out;
}

std::string desktop_display_name() {
  auto env = current_environment();
  return clean_desktop_name(env.host_name ? env.host_name() : system_host_name());
}

// Control characters go first, then the outer spaces, and only then is the length counted, so
// neither uses up the limit. The cut can end on a space, hence the last trim.
std::string phone_display_name(std::string_view name) {
  std::string text = utf8_lossy(name);
  std::string kept = filter_chars(text, SIZE_MAX, is_control);
  std::string cut = filter_chars(trim_unicode(kept), MAX_NAME_CHARS, [](char32_t) { return false; });
  std::string out(trim_unicode(cut));
  return out.empty() ? "Phone Camera" : out;
}

// Dashes and spaces may stand anywhere and are skipped; exactly 8 characters of CODE_ALPHABET must
// remain. Lower-case letters are raised before the lookup.
std::optional<std::string> normalise_pairing_code(std::string_view code) {
  std::string out;
  size_t i = 0;
  while (i < code.size()) {
    char32_t c = utf8_next(code, i);
    if (c == U'-' || is_unicode_space(c)) continue;
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    // The test against 0x7f must precede the cast: U+0141 narrowed to a char would pass for "A".
    if (c > 0x7f || CODE_ALPHABET.find(static_cast<char>(c)) == std::string_view::npos) return std::nullopt;
    out.push_back(static_cast<char>(c));
    if (out.size() > 8) return std::nullopt;
  }
  if (out.size() != 8) return std::nullopt;
  return out;
}

std::string url_safe_base64(const uint8_t* bytes, size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The length without padding, rounded up: 16 bytes give (64 + 2) / 3 = 22 characters, 20 from
  // five full groups and 2 from the byte left over.
  out.reserve((size * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(ALPHABET[(v >> shift) & 63]);
  }
  if (size - i == 1) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
  }
  return out;
}

bool tickets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, so the time taken says nothing of where a guess
  // went wrong.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Refuses 0.x, loopback, link-local 169.254.x.x and everything from 224 up. Public addresses pass;
// pairing_addresses ranks them behind the private ones.
bool is_lan_address(uint32_t a) {
  const uint32_t first = a >> 24;
  if (first == 127 || first < 1 || first > 223) return false;
  if ((a & 0xFFFF0000u) == 0xA9FE0000u) return false;
  return a != 0 && a != 0xFFFFFFFFu;
}

bool is_lan_interface(const InterfaceAddress& interface) {
  if (!is_lan_address(interface.ipv4)) return false;
  // With no name to go by, the address alone decides.
  if (interface.name.empty()) return true;
  std::string lower = interface.name;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // Interfaces of containers and virtual machines are left out by prefix, in any case of letters:
  // "br-1a2b" goes, "br0" stays.
  for (std::string_view prefix : {"docker", "veth", "br-", "vmnet", "vmware", "vboxnet", "virtualbox"})
    if (lower.starts_with(prefix)) return false;
  return true;
}

std::vector<std::string> pairing_addresses(NetworkProbe& network) {
  const std::vector<InterfaceAddress> listed = network.interfaces();
  std::vector<uint32_t> chosen;
  if (auto route = network.route_address(); route && is_lan_address(*route)) {
    for (const auto& i : listed)
      if (i.ipv4 == *route) {
        chosen.push_back(*route);
        break;
      }
  }
  auto add = [&](uint32_t a) {
    for (uint32_t c : chosen)
      if (c == a) return;
    chosen.push_back(a);
  };
  for (const auto& i : listed)
    if (is_lan_interface(i) && is_private(i.ipv4)) add(i.ipv4);
  for (const auto& i : listed)
    if (is_lan_interface(i) && !is_private(i.ipv4)) add(i.ipv4);
  // The cut takes from the end, where the least preferred addresses are.
  if (chosen.size() > MAX_ADDRESSES) chosen.resize(MAX_ADDRESSES);
  std::vector<std::string> out;
  for (uint32_t a : chosen) out.push_back(ipv4_text(a));
  return out;
}

std::string escape_non_ascii(std::string_view json) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size());
  auto unit = [&](uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(u >> shift) & 15]);
  };
  size_t i = 0;
  while (i < json.size()) {
    const unsigned char b = static_cast<unsigned char>(json[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    uint32_t c = static_cast<uint32_t>(utf8_next(json, i));
    // JSON escapes are UTF-16 units, so a character above U+FFFF needs a surrogate pair. U+1F600
    // less 0x10000 is 0xF600; its high bits 0x3D give d83d and its low ten bits 0x200 give de00.
    if (c > 0xFFFF) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

PhonePairingOffer build_pairing_payload(uint16_t port, const std::string& ticket, const std::string& desktop_name,
                                        NetworkProbe& network) {
  PhonePairingOffer offer;
  offer.addresses = pairing_addresses(network);
  nlohmann::json qr = {{"vnpair", 1}, {"n", desktop_name}, {"p", port}, {"a", offer.addresses}, {"t", ticket}};
  offer.payload = escape_non_ascii(qr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  offer.port = port;
  offer.desktop_name = desktop_name;
  offer.expires_in_ms = TICKET_LIFETIME_MS;
  return offer;
}

Result<PhonePairingOffer> phone_pairing_start(std::function<void(const PairedPhone&)> emit_paired) {
  // Held to the end, so two starts at once cannot both open a server, and a stop waits until the
  // start has finished.
  auto slot = pairing_server().lock_ignoring_poison();
  const PairingEnvironment env = current_environment();
  // Drawn before anything changes: if it fails, a running server keeps its present ticket.
  auto bytes = env.random ? env.random() : system_random();
  if (!bytes) return fail(AppError::msg("no randomness for a pairing ticket"));
  const std::string ticket = url_safe_base64(bytes->data(), bytes->size());

  if (*slot) {
    Serving& serving = **slot;
    {
      auto state = serving.context->state.lock_ignoring_poison();
      // The server, port, name and callback of the first start stay in use. The new ticket is
      // dated by the context's clock because the handler measures its age with that same clock.
      state->previous = std::move(state->current);
      state->current = PairingTicket{ticket, serving.context->clock->monotonic_ms(), false};
    }
    return build_pairing_payload(serving.port, ticket, serving.context->desktop_name, *env.network);
  }

  std::string name = clean_desktop_name(env.host_name ? env.host_name() : system_host_name());
  auto on_paired = [emit = std::move(emit_paired)](const PairedPhone& phone) {
    write_diag_log("broadcast", "phone paired by QR: " + phone.name + " (" + phone.platform + ")", "info");
    if (!emit) return;
    try {
      emit(phone);
    } catch (...) {
      // The phone has paired; the page missing the news does not undo that.
    }
  };
  auto context = std::make_shared<PairingContext>(
      name, std::move(on_paired), env.clock, PairingState{PairingTicket{ticket, env.clock->monotonic_ms(), false}, {}, {}, false});
  const net::HttpLimits limits{.max_body_bytes = 1024,
                               .max_head_bytes = 4096,
                               .max_connections = 16,
                               .max_per_address = 4,
                               .request_timeout = std::chrono::seconds(5)};
  // The handler holds its own share of the context, so the tickets outlive the slot for as long as
  // a copy of the handler exists.
  auto handler = net::make_http_handler([context](const net::HttpRequest& request, const std::atomic<bool>&) {
    return handle_pairing_request(*context, request);
  });
  const net::ServeOptions options{.bind_address = env.bind_address};
  auto server = net::mini_http_serve(env.port, limits, handler, options);
  // If the configured port fails for whatever reason, port 0 lets the system pick a free one. The
  // payload therefore carries the port the server reports, not the configured one.
  if (!server) server = net::mini_http_serve(0, limits, handler, options);
  if (!server) return fail(AppError::msg("phone pairing could not listen: " + server.error().message));
  const uint16_t port = server->port;
  *slot = Serving{context, std::move(*server), port, handler};
  return build_pairing_payload(port, ticket, name, *env.network);
}

void phone_pairing_stop() {
  std::optional<Serving> serving;
  // Swapping empties the slot and releases its lock within this statement, so the server is
  // stopped without blocking other users of the slot. A second stop finds nothing and returns.
  pairing_server().lock_ignoring_poison()->swap(serving);
  if (!serving) return;
  // From here decide answers Expired for every ticket, even one that would otherwise count as a
  // repeat.
  serving->context->state.lock_ignoring_poison()->closed = true;
  net::stop_http_server(std::move(serving->server));
}

net::HttpHandler pairing_handler() {
  auto slot = pairing_server().lock_ignoring_poison();
  return *slot ? (*slot)->handler : nullptr;
}

// Gives 0 while no server runs; otherwise the real port, which differs from the configured one
// after the fallback.
uint16_t pairing_bound_port() {
  auto slot = pairing_server().lock_ignoring_poison();
  return *slot ? (*slot)->port : 0;
}

}  // namespace vantora::phone
