/*
 * Carries each call from a page to the code that answers it, and runs windows, events and the exit
 * sequence around that. Calls arrive as script messages in bridge_message or as requests in
 * scheme_request. Both forms have their invoke key checked, become an Invocation and meet in
 * dispatch, which applies the access rules and picks a plugin or the app's own handler. Other
 * schemes serve app pages, files in the asset scope or registered handlers. The order of a run is
 * start, the backend's loop, then finish; request_exit only asks the loop to stop. Handlers and
 * listeners run inside catch_panic, so one that fails does not take the loop down.
 */
#include "framework/core.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/base/file.h"
#include "app/base/panic.h"
#include "app/records/json.h"
#include "framework/bridge.h"

// Handed to posix_spawn in spawn_self, so a restarted copy inherits this process's environment.
extern char** environ;

namespace vantora::framework {

namespace {

std::mutex g_sink_mutex;
// Guarded by g_sink_mutex; while it is empty, fw_log writes to stderr.
LogSink g_sink;

// Wraps the text as a JSON string, so dump() adds the quotes and escapes: a message holding a
// quote mark still reaches the page as valid JSON.
Json error_text(std::string text) { return Json(std::move(text)); }

// Sets all four headers, replacing values already there. Exposing every header lets a page's
// script read ones such as content-range, which a cross-origin fetch otherwise hides.
SchemeResponse cors(SchemeResponse r) {
  r.headers["access-control-allow-origin"] = std::string(APP_ORIGIN);
  r.headers["access-control-allow-headers"] = "*";
  r.headers["access-control-allow-methods"] = "POST, GET, OPTIONS";
  r.headers["access-control-expose-headers"] = "*";
  return r;
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> l(g_sink_mutex);
  g_sink = std::move(sink);
}

void fw_log(std::string_view target, std::string message, std::string_view level) {
  LogSink s;
  {
    std::lock_guard<std::mutex> l(g_sink_mutex);
    // The sink is copied out and called after the lock is released. Called under it, a sink that
    // logs or sets another sink would wait on a mutex its own thread holds.
    s = g_sink;
  }
  if (s) {
    s(target, std::move(message), level);
  } else {
    // A string_view need not end in a zero byte, so target and level are printed with explicit
    // lengths.
    std::fprintf(stderr, "[%.*s] %.*s: %s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(target.size()), target.data(), message.c_str());
  }
}

// An address that does not parse counts as not the app's.
bool is_app_url(std::string_view url) {
  auto a = parse_scheme_url(url);
  return a && a->scheme == APP_SCHEME;
}

// Turns a page name into a full address and leaves full addresses alone: "settings.html",
// "/settings.html" and "//settings.html" all give APP_ORIGIN + "/settings.html", while
// "about:blank" comes back unchanged.
std::string page_url(std::string_view page) {
  if (page.find("://") != std::string_view::npos || page.starts_with("about:") ||
      page.starts_with("data:")) {
    return std::string(page);
  }
  std::string_view p = page;
  while (p.starts_with('/')) p.remove_prefix(1);
  return std::string(APP_ORIGIN) + "/" + std::string(p);
}

FwResult<void> Plugin::initialize(AppHandle&, const Json&) { return {}; }
void Plugin::on_run_event(AppHandle&, const RunEvent&) {}

AppCore::~AppCore() {
  // The states go one at a time while the table stays whole: a state's own
  // teardown that looks another one up finds it or nothing, never a freed
  // entry of a table half taken down.
  for (auto& entry : state) {
    // The move leaves a null pointer in the table before the state goes at the end of this pass,
    // so a lookup made from its destructor meets null rather than a half-destroyed object.
    std::shared_ptr<void> gone = std::move(entry.second);
  }
}

void Backend::emitted(const std::optional<std::string>&, const std::string&) {}

// The backend asks this for a page's address; a page that is not the app's gets an empty string
// instead of the key.
std::string AppCore::invoke_key_for_page(const std::string& page_url) const {
  return is_app_url(page_url) ? invoke_key : std::string();
}

// ---------------------------------------------------------------- calls

void AppCore::bridge_message(const PageSource& source, std::string_view message, ReplySink reply) {
  // Each early return answers through the raw sink, because the Responder that would otherwise
  // carry the answer is not built until the message has passed both checks.
  auto parsed = parse_bridge_message(message);
  if (!parsed) {
    fw_log("ipc", "refused a malformed message from window " + source.window_label + ": " +
                      parsed.error(), "warn");
    reply(Reply{false, error_text("invalid IPC message: " + parsed.error()).dump()});
    return;
  }
  // Compared before the command name is used for anything but the log line, so a wrong key gets
  // the same answer whether or not the command exists.
  if (parsed->key != invoke_key) {
    fw_log("ipc", "refused a call of " + parsed->cmd + " with a wrong invoke key from window " +
                      source.window_label, "warn");
    reply(Reply{false, error_text("invalid invoke key").dump()});
    return;
  }
  Invocation inv;
  inv.name = std::move(parsed->cmd);
  inv.payload = std::move(parsed->payload);
  inv.headers = std::move(parsed->headers);
  inv.window_label = source.window_label;
  inv.webview_label = source.webview_label;
  // Labels and origin come from what the backend knows of the view, not from the message, so a
  // page cannot name itself as another window.
  inv.origin = CallerOrigin{is_app_url(source.page_url), source.page_url};
  inv.responder = Responder(inv.name, std::move(reply));
  dispatch(std::move(inv));
}

// Both call forms end here. A "plugin:" name needs a grant for every caller; any other name goes
// to invoke_handler, and a local caller needs a grant for it only when checks_own_commands is set.
void AppCore::dispatch(Invocation&& inv) {
  inv.app = handle;
  // The responder, name and caller are copied first because inv is moved into the handler. They
  // are still needed afterwards to reject a call that panicked or was not known.
  Responder responder = inv.responder;
  const std::string name = inv.name;
  Caller caller{inv.window_label, inv.webview_label, inv.origin.local, inv.origin.url};
  auto refused = [&] { responder.reject_text("Command " + name + " not allowed by ACL"); };

  if (name.starts_with("plugin:")) {
    // Access is decided before the plugin is looked up, so a refused caller does not learn which
    // plugins exist.
    if (!context.access.resolve(name, caller)) return refused();
    // "plugin:event|listen" loses its 7-character prefix and is cut at the bar into module "event"
    // and operation "listen". With no bar the whole rest becomes the module name, which the test
    // below rejects.
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    std::string module(rest.substr(0, bar));
    auto it = plugins.find(module);
    if (bar == std::string_view::npos || it == plugins.end()) {
      responder.reject_text("plugin " + module + " not found");
      return;
    }
    std::string op(rest.substr(bar + 1));
    Plugin* p = it->second;
    // A return without an answer is accepted here: only a panic makes dispatch reply for the
    // plugin, so the operation has to answer the Invocation itself.
    bool ok = base::catch_panic([&] { p->invoke(op, std::move(inv)); });
    if (!ok) responder.reject_text("command " + name + " panicked");
    return;
  }

  // A caller that is not local needs a grant for the app's own commands whatever
  // checks_own_commands says.
  if (!caller.local || context.access.checks_own_commands) {
    if (!context.access.resolve(name, caller)) return refused();
  }
  bool known = false;
  bool ok = base::catch_panic([&] {
    // The handler returns whether it knows the name. With no handler set, known stays false and
    // the call ends as "not found".
    if (invoke_handler) known = invoke_handler(std::move(inv));
  });
  if (!ok) {
    responder.reject_text("command " + name + " panicked");
    return;
  }
  // The answered() test keeps a handler that replied but returned false from being answered a
  // second time.
  if (!known && !responder.answered()) responder.reject_text("Command " + name + " not found");
}

// ---------------------------------------------------------------- schemes

void AppCore::scheme_request(const PageSource& source, SchemeRequest request,
                             SchemeResponder responder) {
  // Both the page in the view and the request's Origin header must be the app's; an absent header
  // is no objection. A foreign frame inside an app page sends its own Origin and so fails although
  // the view's page passes.
  bool local = is_app_url(source.page_url) &&
               (source.origin_header.empty() || source.origin_header == APP_ORIGIN ||
                is_app_url(source.origin_header));
  const std::string scheme = request.scheme;
  if (scheme == APP_SCHEME) {
    // The app's pages carry the invoke key: only the app's own windows, on
    // a page of the app's own origin, get them.
    if (!local) {
      fw_log("ipc", "refused an app page to a page of another origin in window " + source.window_label, "warn");
      responder.respond(SchemeResponse::text(403, "forbidden"));
      return;
    }
    return serve_app_page(request, responder);
  }
  // Taken before the general refusal of other origins: such a page may hold a grant for a command,
  // so the verdict travels along as `local` and dispatch decides.
  if (scheme == IPC_SCHEME) return serve_ipc(source, local, std::move(request), responder);
  if (!local) {
    // Our schemes carry captures, media and files: pages of other origins
    // get none of them.
    fw_log("ipc", "refused a " + scheme + " request from a page of another origin in window " +
                      source.window_label, "warn");
    responder.respond(SchemeResponse::text(403, "forbidden"));
    return;
  }
  if (scheme == ASSET_SCHEME) return serve_asset_file(request, responder);
  auto it = schemes.find(scheme);
  if (it == schemes.end()) {
    responder.respond(SchemeResponse::text(404, "not found"));
    return;
  }
  // A reference into the map, used again after the handler returns, so the handler must not remove
  // its own scheme's entry.
  const SchemeEntry& entry = it->second;
  // The app's pages read these schemes across origins (fetch, media, images);
  // answers carry the app origin's permission unless the handler set its own.
  SchemeResponder outer = responder;
  // Later answers pass through this wrapper. It holds a copy of the original responder because the
  // variable itself is being replaced.
  responder = SchemeResponder([outer](SchemeResponse r) {
    if (!r.headers.contains("access-control-allow-origin")) r = cors(std::move(r));
    outer.respond(std::move(r));
  });
  bool ok = base::catch_panic([&] { entry.handler(request, source.webview_label, responder); });
  if (!ok) {
    responder.respond(SchemeResponse::text(500, "the " + scheme + " handler panicked"));
    return;
  }
  // A handler not marked async must answer before it returns; otherwise the page's request would
  // stay open with nobody left to finish it. An async one may answer later.
  if (!entry.async && !responder.answered()) {
    fw_log("ipc", "the " + scheme + " handler returned without answering", "error");
    responder.respond(SchemeResponse::text(500, "the " + scheme + " handler gave no answer"));
  }
}

// Looks the path up among the bundled assets. HTML is rewritten on the way out; everything else is
// sent byte for byte.
void AppCore::serve_app_page(const SchemeRequest& request, const SchemeResponder& responder) {
  if (request.method != "GET" && request.method != "HEAD") {
    responder.respond(SchemeResponse::text(405, "method not allowed"));
    return;
  }
  if (!context.assets) {
    responder.respond(SchemeResponse::text(404, "not found"));
    return;
  }
  auto found = resolve_asset(*context.assets, request.path);
  if (!found) {
    responder.respond(SchemeResponse::text(404, "not found"));
    return;
  }
  SchemeResponse r;
  r.mime = mime_for_path(found->key);
  if (r.mime.starts_with("text/html")) {
    const auto& sec = context.config.security;
    const std::string& policy = context.config.dev_mode ? sec.dev_csp : sec.csp;
    // One nonce per answer goes into both the HTML and the policy header. They must match, or the
    // browser refuses the scripts that carry it.
    std::string nonce = fresh_nonce();
    std::string html(found->bytes.begin(), found->bytes.end());
    // The inserted bridge script holds the invoke key, which is why scheme_request turns non-local
    // requests away before this point.
    html = add_nonces(html, nonce, bridge_script(invoke_key));
    r.body.assign(html.begin(), html.end());
    if (!policy.empty()) {
      // An empty policy sends no header. Otherwise the page's digests and the nonce are added,
      // unless modify_page_policy is off, when the policy goes out as configured.
      r.headers["content-security-policy"] =
          sec.modify_page_policy
              ? policy_with_sources(policy, context.assets->digests_for_page(found->key), nonce)
              : policy;
    }
  } else {
    r.body = std::move(found->bytes);
  }
  responder.respond(std::move(r));
}

// The raw form of a call: the command name is the path, the body is the payload, and the key comes
// in a header. Every answer here passes through cors, refusals included, so the page's script can
// read why a call failed.
void AppCore::serve_ipc(const PageSource& source, bool local, SchemeRequest request,
                        const SchemeResponder& responder) {
  // A browser's preflight does not carry the custom key header, so it has to be answered before
  // the key is checked.
  if (request.method == "OPTIONS") {
    responder.respond(cors(SchemeResponse::text(204, "")));
    return;
  }
  if (request.method != "POST") {
    responder.respond(cors(SchemeResponse::text(405, "method not allowed")));
    return;
  }
  auto key = request.headers.find(std::string(INVOKE_KEY_HEADER));
  if (key == request.headers.end() || key->second != invoke_key) {
    fw_log("ipc", "refused a raw call with a wrong invoke key from window " + source.window_label,
           "warn");
    responder.respond(cors(SchemeResponse::text(403, Json("invalid invoke key").dump(),
                                                "application/json")));
    return;
  }
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // For example, "/plugin%3Aevent%7Clisten" becomes "plugin:event|listen". The length limit
  // applies to the decoded name.
  auto name = percent_decode(path);
  if (!name || name->empty() || name->size() > MAX_COMMAND_NAME_BYTES) {
    responder.respond(cors(SchemeResponse::text(400, Json("invalid IPC message: bad command name").dump(),
                                                "application/json")));
    return;
  }
  Invocation inv;
  inv.name = *name;
  // The prefix test also accepts "application/json; charset=utf-8". The parser is told not to
  // throw, so bad JSON, an empty body included, shows as a discarded value. A body of any other
  // type is passed on as bytes.
  auto ctype = request.headers.find("content-type");
  if (ctype != request.headers.end() && ctype->second.starts_with("application/json")) {
    Json j = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (j.is_discarded()) {
      responder.respond(cors(SchemeResponse::text(400, Json("invalid IPC message: body is not JSON").dump(),
                                                  "application/json")));
      return;
    }
    inv.payload = std::move(j);
  } else {
    inv.payload = std::move(request.body);
  }
  // The key has done its work and is removed, so command handlers do not see it among the headers.
  request.headers.erase(std::string(INVOKE_KEY_HEADER));
  inv.headers = std::move(request.headers);
  inv.window_label = source.window_label;
  inv.webview_label = source.webview_label;
  inv.origin = CallerOrigin{local, source.page_url};
  // Copied because the answer may come after this method has returned, when the reference
  // parameter may be gone.
  SchemeResponder out = responder;
  // A successful reply with bytes goes out as octet-stream without passing through JSON. Anything
  // else is JSON text, with status 200 for success and 400 for an error.
  inv.responder = Responder(inv.name, [out](Reply reply) {
    if (reply.ok && reply.bytes) {
      SchemeResponse raw;
      raw.mime = "application/octet-stream";
      raw.body = std::move(*reply.bytes);
      out.respond(cors(std::move(raw)));
      return;
    }
    SchemeResponse r = SchemeResponse::text(reply.ok ? 200 : 400, reply.json, "application/json");
    out.respond(cors(std::move(r)));
  });
  dispatch(std::move(inv));
}

// Denied folders are tried first, then allowed folders, then files added at run time, so a denied
// folder also overrides a run-time file inside it.
bool AppCore::asset_scope_allows(const std::string& canonical_path) const {
  namespace fs = std::filesystem;
  const fs::path wanted(canonical_path);
  if (!wanted.is_absolute()) return false;
  // Scope patterns are "<folder>/**" with "$APPDATA" for the app-data folder;
  // the canonical path (links resolved) must lie below an allowed folder and
  // below no denied one, or be a file allowed at run time.
  auto below = [&](const std::string& pattern) {
    if (!pattern.ends_with("/**")) return false;
    std::string base = pattern.substr(0, pattern.size() - 3);
    if (base.starts_with("$APPDATA")) {
      if (app_data_dir.empty()) return false;
      base = app_data_dir + base.substr(8);
    }
    std::error_code e2;
    // The wanted path has its links resolved, so the root must be resolved too or a linked folder
    // would never match.
    fs::path root = fs::weakly_canonical(fs::path(base), e2);
    if (e2) return false;
    // Compared by path element, not by text. With root /data/media, "/data/media/a/b.png" gives
    // "a/b.png" and passes; "/data/media2/c.png" gives "../media2/c.png" and fails; the folder
    // itself gives "." and fails.
    auto rel = wanted.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
  };
  const auto& sec = context.config.security;
  if (std::any_of(sec.asset_scope_deny.begin(), sec.asset_scope_deny.end(), below)) return false;
  if (std::any_of(sec.asset_scope_allow.begin(), sec.asset_scope_allow.end(), below)) return true;
  // Other threads may add files. The lookup is an exact text match, so entries must be stored in
  // canonical form.
  std::lock_guard<std::mutex> l(asset_files_mutex);
  return asset_files.contains(canonical_path);
}

void AppCore::serve_asset_file(const SchemeRequest& request, const SchemeResponder& outer) {
  namespace fs = std::filesystem;
  // Read across origins by the app's pages (fetch with a range, media with
  // crossorigin), like the other schemes.
  SchemeResponder responder([outer](SchemeResponse r) { outer.respond(cors(std::move(r))); });
  if (request.method == "OPTIONS") {
    responder.respond(SchemeResponse::text(204, ""));
    return;
  }
  // Decoded before the path is resolved, so an encoded ".." is already a real one when
  // weakly_canonical removes it and the scope is checked.
  auto decoded = percent_decode(request.path);
  std::error_code ec;
  if (!decoded) {
    responder.respond(SchemeResponse::text(403, "forbidden"));
    return;
  }
  // Accepts a path whose last parts do not exist. A missing file inside the scope therefore gets
  // 404 below, while a path outside it gets 403 whether or not it exists.
  fs::path wanted = fs::weakly_canonical(fs::path(*decoded), ec);
  if (ec || !wanted.is_absolute()) {
    responder.respond(SchemeResponse::text(403, "forbidden"));
    return;
  }
  const bool inside = asset_scope_allows(wanted.string());
  if (!inside) {
    responder.respond(SchemeResponse::text(403, "forbidden"));
    return;
  }
  // Checked before it is opened, and opened without blocking and without
  // following a link: a named pipe or a device in the scope can never hold
  // the window's thread. The body is read from the file while the web view
  // takes it, so the size costs no memory.
  auto file = base::RegularFile::open(wanted, {.refuse_links = true});
  if (!file) {
    responder.respond(SchemeResponse::text(404, "not found"));
    return;
  }
  const uint64_t size = file->size();
  SchemeResponse r;
  r.mime = mime_for_path(wanted.string());
  r.headers["accept-ranges"] = "bytes";
  // Starts as the whole file and is narrowed if a range is asked for. The shared pointer keeps the
  // file open until the last copy of the body is gone.
  SchemeFileBody body{std::make_shared<const base::RegularFile>(std::move(*file)), 0, size};
  if (auto range = request.headers.find("range"); range != request.headers.end()) {
    // With size 1000, "bytes=200-499" gives content-range "bytes 200-499/1000", offset 200 and
    // length 300; `last` is inclusive, hence the + 1. An ask that is neither a part nor
    // unsatisfiable gets the whole file.
    ByteRangeAsk ask = byte_range_ask(range->second, size);
    if (ask.kind == ByteRangeAsk::Kind::Unsatisfiable) {
      SchemeResponse refused = SchemeResponse::text(416, "range not satisfiable");
      refused.headers["content-range"] = "bytes */" + std::to_string(size);
      refused.headers["accept-ranges"] = "bytes";
      responder.respond(std::move(refused));
      return;
    }
    if (ask.kind == ByteRangeAsk::Kind::Part) {
      r.status = 206;
      r.headers["content-range"] =
          "bytes " + std::to_string(ask.first) + "-" + std::to_string(ask.last) + "/" + std::to_string(size);
      body.offset = ask.first;
      body.length = ask.last - ask.first + 1;
    }
  }
  r.file = std::move(body);
  responder.respond(std::move(r));
}

// ---------------------------------------------------------------- windows

FwResult<void> AppCore::create_window_now(WindowConfig config, WindowEventListener listener) {
  if (config.label.empty()) return fw_fail("a window needs a label");
  for (const auto& l : backend->window_labels()) {
    if (l == config.label) return fw_fail("a window with label " + config.label + " already exists");
  }
  std::string url = page_url(config.url);
  // Stored before the window is made, so events raised during creation find it, and taken out
  // again if creation fails.
  if (listener) own_listeners[config.label] = std::move(listener);
  auto r = backend->create_window(config, url);
  if (!r) own_listeners.erase(config.label);
  return r;
}

void AppCore::notify_window(const WindowEvent& event) {
  auto own = own_listeners.find(event.label);
  if (own != own_listeners.end()) {
    // A copy, because the listener may close its window, which erases this entry while the
    // listener is still running.
    WindowEventListener l = own->second;
    base::catch_panic([&] { l(*handle, event); });
  }
  for (const auto& l : window_listeners) {
    base::catch_panic([&] { l(*handle, event); });
  }
}

bool AppCore::close_requested(const std::string& label) {
  WindowEvent e;
  e.kind = WindowEventKind::CloseRequested;
  e.label = label;
  // The listeners get a const event but share this flag and can set it. The result is true when
  // none did, meaning the window may close.
  e.prevented_ = std::make_shared<bool>(false);
  notify_window(e);
  return !*e.prevented_;
}

void AppCore::window_event(const WindowEvent& event) {
  // The old page's script listeners end with the page; left in place, events would be sent to a
  // new page that never asked for them.
  if (event.kind == WindowEventKind::PageLoadStarted) page_listeners.erase(event.label);
  notify_window(event);
  // Runs after the listeners, so the window's own one still hears of its end. The backend must
  // have dropped the label already, or the last window would still be counted and no exit asked
  // for.
  if (event.kind == WindowEventKind::Destroyed) {
    own_listeners.erase(event.label);
    page_listeners.erase(event.label);
    if (!exiting && backend->window_labels().empty()) request_exit(std::nullopt, false);
  }
}

// ---------------------------------------------------------------- events

void AppCore::listen(const std::string& label, const std::string& event) {
  // Counted, so two listen calls need two unlisten calls before the window stops getting the
  // event.
  ++page_listeners[label][event];
}

void AppCore::unlisten(const std::string& label, const std::string& event) {
  auto w = page_listeners.find(label);
  if (w == page_listeners.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  // Removed at zero because emit_now tests only whether the entry is present. Unknown windows and
  // events are ignored above.
  if (--e->second <= 0) w->second.erase(e);
}

void AppCore::emit_now(const std::optional<std::string>& target, const std::string& event,
                       const std::string& payload_json) {
  // Written as answers are: the payload keeps its own key order, text stays
  // UTF-8 and numbers keep the records writer's form.
  std::string text = "{\"event\":";
  records::write_string(event, text);
  text += ",\"payload\":";
  // The payload is spliced in unparsed and must be valid JSON already. An event "ready" with no
  // payload becomes {"event":"ready","payload":null}.
  text += payload_json.empty() ? std::string("null") : payload_json;
  text += '}';
  // The backend hears of every event, even one no page listens to.
  backend->emitted(target, text);
  for (const auto& [label, events] : page_listeners) {
    if (target && *target != label) continue;
    if (!events.contains(event)) continue;
    backend->deliver_event(label, text);
  }
}

// ---------------------------------------------------------------- run

void AppCore::on_loop(const std::function<void()>& fn) {
  // Waiting here for a posted task would block the very thread that has to run it.
  if (backend->on_loop_thread()) {
    fn();
    return;
  }
  // A task still running at exit (the runtime's shut-down waits for it) may
  // ask the loop after it has stopped: it gives up rather than wait for
  // ever, and the work, abandoned under the lock, never runs later against
  // the caller's finished frame.
  struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
  };
  auto pending = std::make_shared<Pending>();
  backend->post([fn, pending] {
    // Held while fn runs, so the caller cannot give up halfway and leave fn with references into a
    // finished frame.
    std::lock_guard l(pending->m);
    if (pending->abandoned) return;
    base::catch_panic(fn);
    // Set even if fn panicked, or the caller would go on waiting until the loop ended.
    pending->done = true;
    pending->cv.notify_all();
  });
  std::unique_lock l(pending->m);
  while (!pending->done) {
    if (loop_ended.load()) {
      pending->abandoned = true;
      return;
    }
    // Setting loop_ended does not signal this condition variable, so the wait wakes every 20 ms to
    // look at it.
    pending->cv.wait_for(l, std::chrono::milliseconds(20));
  }
}

// Plugins hear the event in their listed order, the app's own handler last. Each name in
// user_plugin_order must have its plugin in the map.
void AppCore::run_event(const RunEvent& event) {
  for (const auto& name : user_plugin_order) {
    Plugin* p = plugins[name];
    base::catch_panic([&] { p->on_run_event(*handle, event); });
  }
  if (run_handler) base::catch_panic([&] { run_handler(*handle, event); });
}

// Changes nothing when a listener prevents the exit, so a later request starts afresh. Once
// accepted, further requests are ignored and a missing code counts as 0.
void AppCore::request_exit(std::optional<int> code, bool restart) {
  if (exiting) return;
  RunEvent e;
  e.kind = RunEventKind::ExitRequested;
  e.code = code;
  e.restart = restart;
  e.prevented_ = std::make_shared<bool>(false);
  run_event(e);
  if (*e.prevented_) return;
  exit_code = code.value_or(0);
  restart_requested = restart;
  exiting = true;
  backend->quit_loop();
}

FwResult<void> AppCore::start(RunEventHandler handler) {
  // Stored before any window is made, so a run event raised during creation already reaches it.
  run_handler = std::move(handler);
  for (const auto& w : context.config.windows) {
    if (!w.create) continue;
    auto r = create_window_now(w, {});
    if (!r) return r;
  }
  if (setup_hook) {
    // Starts out as a failure so that a hook that panics, and so never assigns r, still leaves an
    // error message to report.
    FwResult<void> r = fw_fail("the set-up hook panicked");
    bool ok = base::catch_panic([&] { r = setup_hook(*handle); });
    if (!ok || !r) return fw_fail("Failed to setup app: " + r.error().message);
  }
  RunEvent ready;
  ready.kind = RunEventKind::Ready;
  run_event(ready);
  return {};
}

// Only the first call does the work; later ones return the same code.
int AppCore::finish() {
  if (finished) return exit_code.value_or(0);
  finished = true;
  // Set before the Exit event goes out, so a handler that waits for a worker is not held up by
  // that worker's own wait in on_loop.
  loop_ended.store(true);
  // Keeps the windows destroyed below from asking for another exit when the last one goes.
  exiting = true;
  RunEvent e;
  e.kind = RunEventKind::Exit;
  e.code = exit_code;
  run_event(e);
  for (const auto& label : backend->window_labels()) {
    WindowOp op;
    op.kind = WindowOp::Destroy;
    (void)backend->apply(label, op);
  }
  if (restart_requested && restart_spawner) {
    base::catch_panic([&] { restart_spawner(argv); });
  }
  return exit_code.value_or(0);
}

void spawn_self(const std::vector<std::string>& argv) {
  std::error_code ec;
  // The link names the running program itself, whatever argv[0] says and whatever the current
  // folder is.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fw_log("app", "restart: cannot find this program: " + ec.message(), "error");
    return;
  }
  std::vector<char*> args;
  std::string exe = self.string();
  // posix_spawn takes pointers to writable text, so the arguments are copied, and the copy must
  // live until the call returns. With no arguments the program's path stands as argv[0].
  std::vector<std::string> copy = argv.empty() ? std::vector<std::string>{exe} : argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) fw_log("app", "restart: cannot start a new copy: error " + std::to_string(rc), "error");
}

}  // namespace vantora::framework
