#include "app/overlay/overlay.h"

#include <fmt/format.h>

#include "app/base/file.h"
#include "app/base/mutex.h"
#include "app/net/tcp.h"
#include "app/overlay/query.h"
#include "app/shell/log.h"

namespace vantora::overlay {

namespace {
// The pushed snapshot is kept whole and shared, so a request takes it
// without copying it; nothing inside means a poisoned display.
using SharedSnapshot = std::shared_ptr<const std::optional<OverlayDisplaySnapshot>>;

struct Sources {
  SharedSnapshot snapshot = std::make_shared<const std::optional<OverlayDisplaySnapshot>>(OverlayDisplaySnapshot{});
  OverlayDisplaySource display;  // empty: serve `snapshot`
  OverlayThemeSource theme;      // empty: no settings known, theme null
};

base::Mutex<Sources>& sources() {
  static base::Mutex<Sources> s{"overlay sources"};
  return s;
}

base::Mutex<OverlayListen>& listen_config() {
  static base::Mutex<OverlayListen> l{"overlay listen"};
  return l;
}

base::Mutex<std::optional<net::HttpServerHandle>>& overlay_slot() {
  static base::Mutex<std::optional<net::HttpServerHandle>> slot{"overlay server"};
  return slot;
}

// What the display shows: the pushed snapshot as it is shared, or what the
// pull source gives now.
SharedSnapshot read_display() {
  OverlayDisplaySource source;
  {
    auto g = sources().lock_ignoring_poison();
    if (!g->display) return g->snapshot;
    source = g->display;
  }
  return std::make_shared<const std::optional<OverlayDisplaySnapshot>>(source());
}

OverlayTheme read_theme() {
  OverlayThemeSource source;
  {
    auto g = sources().lock_ignoring_poison();
    source = g->theme;
  }
  if (!source) return nullptr;
  auto theme = source();
  if (theme && !theme->is_object()) return nullptr;
  return theme;
}

// The machine's address on the local network, so the link works from the
// video mixer's own computer too; loopback only when there is no network.
std::string address_for(uint16_t port) {
  std::string host = net::local_network_ipv4();
  if (host.empty()) host = "127.0.0.1";
  return fmt::format("http://{}:{}/overlay", host, port);
}

net::HttpResponse no_background() { return net::http_response_text(404, "text/plain", "no background"); }

std::optional<std::string> image_path_of(const nlohmann::json& background) {
  auto it = background.find("backgroundImage");
  if (it == background.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

net::HttpResponse answer_background(std::string_view target) {
  std::string_view kind = "verse";
  for (auto [name, value] : query_params(target_query(target))) {
    if (name == "kind") {
      kind = value;
      break;
    }
  }
  auto theme = read_theme();
  if (!theme) return no_background();
  auto path = theme_background_image(*theme, kind);
  if (!path) return no_background();
  // The picture is sent from the open file while it is written: sixteen
  // video mixers fetching a 20 MB picture cost no more memory than one.
  auto file = base::RegularFile::open(*path);
  if (!file || file->size() > MAX_BACKGROUND_BYTES) return no_background();
  // The type comes from the bytes: a file that is not one of the picture
  // types is never sent, whatever its name says.
  char signature[12];
  auto got = file->read_at(0, signature, sizeof signature);
  if (!got) return no_background();
  auto type = sniff_image_type(std::string_view(signature, *got));
  if (!type) return no_background();
  auto shared = std::make_shared<const base::RegularFile>(std::move(*file));
  return net::http_response_header(net::http_response_file(200, std::string(*type), std::move(shared)),
                                   "Cache-Control", "no-store");
}
}  // namespace

void overlay_set_display_snapshot(std::optional<OverlayDisplaySnapshot> snapshot) {
  auto shared = std::make_shared<const std::optional<OverlayDisplaySnapshot>>(std::move(snapshot));
  auto g = sources().lock_ignoring_poison();
  g->snapshot = std::move(shared);
}

void overlay_set_display_source(OverlayDisplaySource source) {
  auto g = sources().lock_ignoring_poison();
  g->display = std::move(source);
}

void overlay_set_theme_source(OverlayThemeSource source) {
  auto g = sources().lock_ignoring_poison();
  g->theme = std::move(source);
}

void overlay_set_listen_for_tests(OverlayListen listen) { *listen_config().lock_ignoring_poison() = std::move(listen); }

std::optional<std::string_view> sniff_image_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> theme_background_image(const nlohmann::json& theme, std::string_view kind) {
  if (!theme.is_object()) return std::nullopt;
  const char* own = kind == "note" ? "noteBackground" : kind == "lyric" ? "songBackground" : nullptr;
  if (own) {
    auto it = theme.find(own);
    if (it != theme.end() && it->is_object()) {
      auto mode = it->find("backgroundMode");
      if (mode == it->end() || *mode != "image") return std::nullopt;
      return image_path_of(*it);
    }
  }
  return image_path_of(theme);
}

std::string served_background_address(std::string_view kind, std::string_view path) {
  // The version changes with the picture chosen, so a page fetches the new
  // one; it names no folder or file.
  return fmt::format("/bg?kind={}&v={:016x}", kind, std::hash<std::string_view>{}(path));
}

namespace {
// The theme as any client on the network may see it: a picture is named by
// the address this server sends it at, never by its place on this computer.
nlohmann::json theme_for_clients(const nlohmann::json& theme) {
  nlohmann::json out = theme;
  auto serve = [](nlohmann::json& background, std::string_view kind) {
    auto it = background.find("backgroundImage");
    if (it == background.end() || it->is_null()) return;
    if (it->is_string() && !it->get_ref<const std::string&>().empty())
      *it = served_background_address(kind, it->get_ref<const std::string&>());
    else
      background.erase(it);
  };
  serve(out, "verse");
  for (auto [key, kind] : {std::pair{"songBackground", "lyric"}, std::pair{"noteBackground", "note"}}) {
    auto it = out.find(key);
    if (it != out.end() && it->is_object()) serve(*it, kind);
  }
  return out;
}

std::string write_state_document(const OverlayTheme& theme, const std::optional<OverlayDisplaySnapshot>& display) {
  nlohmann::json doc = nlohmann::json::object();  // keys sorted at every level
  doc["theme"] = theme ? theme_for_clients(*theme) : nlohmann::json(nullptr);
  if (display) {
    doc["mode"] = display->mode;
    doc["verse"] = display->verse;
    doc["lyric"] = display->lyric;
    nlohmann::json ranges = nlohmann::json::array();
    for (const auto& r : display->highlights) ranges.push_back({r[0], r[1]});
    doc["highlights"] = std::move(ranges);
  } else {
    doc["mode"] = nullptr;
    doc["verse"] = nullptr;
    doc["lyric"] = nullptr;
    doc["highlights"] = nullptr;
  }
  // Texts that are not UTF-8 are mended rather than failing the whole answer.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether two inputs are the same: the same shared object first, which is
// what a request finds while nothing changes, else the same value. (JSON
// equality takes 1 and 1.0 as one number; every reader of the document does
// too.)
template <typename T>
bool same_input(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// The last document written and what it was written from. Every mixer polls
// /state several times a second while the display changes a few times a
// minute: comparing the inputs costs far less than writing the text again.
struct WrittenState {
  OverlayTheme theme;
  SharedSnapshot display;
  std::shared_ptr<const std::string> text;
};

base::Mutex<WrittenState>& written_state() {
  static base::Mutex<WrittenState> w{"overlay state document"};
  return w;
}

std::shared_ptr<const std::string> state_document() {
  auto theme = read_theme();
  auto display = read_display();
  {
    auto g = written_state().lock_ignoring_poison();
    if (g->text && same_input(g->theme, theme) && same_input(g->display, display)) {
      // Kept from now on: the next request finds these very objects.
      g->theme = std::move(theme);
      g->display = std::move(display);
      return g->text;
    }
  }
  auto text = std::make_shared<const std::string>(write_state_document(theme, *display));
  auto g = written_state().lock_ignoring_poison();
  g->theme = std::move(theme);
  g->display = std::move(display);
  g->text = text;
  return text;
}
}  // namespace

std::string overlay_state_document() { return *state_document(); }

net::HttpResponse handle_overlay_request(std::string_view target) {
  std::string_view path = target_path(target);
  if (path == "/state") {
    auto r = net::http_response_new(200, "application/json", overlay_state_document());
    net::http_response_header(r, "Access-Control-Allow-Origin", "*");
    return net::http_response_header(std::move(r), "Cache-Control", "no-store");
  }
  if (path == "/bg") return answer_background(target);
  return net::http_response_header(net::http_response_new(200, "text/html; charset=utf-8", overlay_page_html()),
                                   "Cache-Control", "no-store");
}

Result<std::string> overlay_start(std::optional<uint16_t> port) {
  auto slot = overlay_slot().lock();
  if (!slot) return fail(from_poison(slot.error()));
  if (**slot) return address_for((**slot)->port);
  OverlayListen listen;
  {
    auto l = listen_config().lock_ignoring_poison();
    if (port) l->port = *port;
    listen = *l;
  }
  net::HttpLimits limits{.max_body_bytes = 0,
                         .max_head_bytes = 8192,
                         .max_connections = 64,
                         .max_per_address = 16,
                         .request_timeout = std::chrono::seconds(5)};
  auto handler = net::make_http_handler(
      [](const net::HttpRequest& request, const std::atomic<bool>&) { return handle_overlay_request(request.target); });
  auto server = net::mini_http_serve(listen.port, limits, std::move(handler), {.bind_address = listen.bind_address});
  if (!server)
    return fail(AppError::msg(fmt::format("overlay server bind failed on port {}: {}", listen.port, server.error().message)));
  std::string address = address_for(server->port);
  write_diag_log("overlay", "web overlay serving at " + address, "info");
  **slot = std::move(*server);
  return address;
}

void overlay_stop() {
  std::optional<net::HttpServerHandle> handle;
  {
    auto slot = overlay_slot().lock_ignoring_poison();
    handle.swap(*slot);
  }
  if (!handle) return;
  net::stop_http_server(std::move(*handle));
  write_diag_log("overlay", "web overlay stopped", "info");
}

bool overlay_status() { return overlay_slot().lock_ignoring_poison()->has_value(); }

OverlayPorts overlay_free_port() {
  const OverlayListen listen = *listen_config().lock_ignoring_poison();
  OverlayPorts out{listen.port, std::nullopt};
  if (listen.port == 0) return out;
  for (uint32_t p = uint32_t{listen.port} + 1; p <= uint32_t{listen.port} + 100 && p <= 65535; ++p) {
    if (auto probe = net::TcpListener::bind(listen.bind_address, static_cast<uint16_t>(p))) {
      out.free = static_cast<uint16_t>(p);
      break;
    }
  }
  return out;
}

std::optional<std::string> overlay_status_address() {
  auto slot = overlay_slot().lock_ignoring_poison();
  if (!*slot) return std::nullopt;
  return address_for((*slot)->port);
}

uint16_t overlay_bound_port() {
  auto slot = overlay_slot().lock_ignoring_poison();
  return *slot ? (*slot)->port : 0;
}

}  // namespace vantora::overlay
