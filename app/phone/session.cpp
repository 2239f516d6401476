/*
 * Runs a phone session from dialling to clean-up and lists the phones on the cable. phone_connect
 * drops the source's old entry, inserts a new one with a fresh serial and spawns
 * run_phone_session, which dials, authenticates and then runs a writer task beside a blocking
 * reader loop. The registry entry is the shared point of control: dropping it fires the dial
 * signal, which cuts the waits before streaming short, and closes the control queue, which ends
 * the writer. The serial keeps a session that ends late from touching its successor's entry.
 * phone_usb_list stands apart, with state of its own that lasts between calls.
 */
#include "app/phone/session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include "app/base/mutex.h"
#include "app/broadcast/h264_feed/h264_feed.h"
#include "app/phone/loopback_heal.h"
#include "app/phone/pairing.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::phone {

using records::field;

// The descriptor is a function static: built on the first call and reused by later ones. The two
// records below work the same way.
VANTORA_RECORD(UsbPhoneEntry) {
  static const records::RecordDesc<UsbPhoneEntry> d("UsbPhoneEntry", {field<&UsbPhoneEntry::serial>("serial")});
  return d;
}
VANTORA_RECORD(AdbPhoneEntry) {
  static const records::RecordDesc<AdbPhoneEntry> d("AdbPhoneEntry", {
      field<&AdbPhoneEntry::serial>("serial"),
      field<&AdbPhoneEntry::model>("model"),
      field<&AdbPhoneEntry::state>("state"),
  });
  return d;
}
VANTORA_RECORD(PhoneUsbList) {
  static const records::RecordDesc<PhoneUsbList> d("PhoneUsbList", {
      field<&PhoneUsbList::service>("service"),
      field<&PhoneUsbList::phones>("phones"),
      field<&PhoneUsbList::android>("android"),
      field<&PhoneUsbList::adb>("adb"),
  });
  return d;
}

namespace {

using Frame = net::WsFrame;

base::Mutex<SessionEnvironment>& environment() {
  static base::Mutex<SessionEnvironment> env{"phone session environment"};
  return env;
}

// Works on a copy, so the lock is not held while a session runs and a later configure does not
// change the client or limits of a session already started. If the lock is not granted, the
// defaults apply. On return ws_client and desktop_name are both set, so callers use them
// unchecked.
SessionEnvironment current_environment() {
  SessionEnvironment env;
  if (auto g = environment().lock()) env = **g;
  if (!env.ws_client) {
    net::WsTlsOptions options;
    options.max_message_bytes = PHONE_MESSAGE_LIMIT_BYTES;
    // One client for all sessions that bring none of their own. The options count only on the
    // first pass, when the static is built.
    static std::shared_ptr<net::WsClient> beast = net::beast_ws_client(options);
    env.ws_client = beast;
  }
  if (!env.desktop_name) env.desktop_name = [] { return desktop_display_name(); };
  return env;
}

// Takes out only tokens the registry already knows, so a token has to go through
// remember_phone_secret before a line that may carry it is logged.
void log_line(const std::string& message, std::string_view level, std::string_view target = "broadcast") {
  write_diag_log(target, without_phone_tokens(message), level);
}

// The outcome of a wait that the dial signal and a time limit may cut short.
enum class Raced { Done, DialClosed, TimedOut };

// Waits for a piece of blocking work (run on the blocking pool), for the
// dial signal and for an optional limit on the runtime's clock, whichever
// comes first. Work left behind finishes on its own; its result is dropped.
template <class T>
struct RaceBox {
  // Guards result and expired, which are written by a pool thread and the timer and read by the
  // waiting coroutine. The bell carries no meaning of its own: whoever wakes looks at the state
  // again.
  std::mutex m;
  std::optional<T> result;
  bool expired = false;
  base::Channel<int> bell;
};

// Each of the three sources records its state first and rings the bell afterwards, and the loop
// checks the state before it sleeps, so a ring that comes early is not lost. The order of the
// checks is the priority: result, then dial signal, then time limit. The box is shared, so work
// that outlives the wait still has somewhere to put its result.
template <class T>
base::Task<std::pair<Raced, std::optional<T>>> race(base::Runtime& rt, std::shared_ptr<DialSignal> dial,
                                                    std::function<T()> work, std::optional<int64_t> limit_ms) {
  auto box = std::make_shared<RaceBox<T>>();
  (void)rt.spawn_blocking([box, work = std::move(work)] {
    T value = work();
    {
      std::lock_guard g(box->m);
      box->result.emplace(std::move(value));
    }
    box->bell.send(1);
  });
  base::TimerHandle timer;
  if (limit_ms) {
    timer = rt.call_after(std::chrono::milliseconds(*limit_ms), [box] {
      {
        std::lock_guard g(box->m);
        box->expired = true;
      }
      box->bell.send(1);
    });
  }
  dial->on_fire([box] { box->bell.send(1); });
  for (;;) {
    {
      std::lock_guard g(box->m);
      // A result that is there wins over a signal that came with it.
      if (box->result) {
        timer.cancel();
        co_return std::make_pair(Raced::Done, std::move(box->result));
      }
    }
    if (dial->fired()) {
      timer.cancel();
      co_return std::make_pair(Raced::DialClosed, std::optional<T>());
    }
    {
      std::lock_guard g(box->m);
      if (box->expired) co_return std::make_pair(Raced::TimedOut, std::optional<T>());
    }
    auto next = rt.recv(box->bell);
    (void)co_await std::move(next);
  }
}

// A task raced against the dial signal: the signal aborts it.
template <class T>
base::Task<std::optional<T>> unless_dial_closed(base::Runtime& rt, std::shared_ptr<DialSignal> dial, base::Task<T> task) {
  // Unlike race, the signal wins here: a task that finished just as the dial closed still gives
  // nullopt, and its value is dropped. A task that failed or was aborted gives nullopt too, so
  // callers cannot tell these cases apart.
  auto h = rt.spawn(std::move(task));
  dial->on_fire([ab = h.abort_handle()] { ab.abort(); });
  auto r = co_await std::move(h);
  if (dial->fired() || !r) co_return std::nullopt;
  co_return std::move(*r);
}

// The result of the close frame is ignored, so the socket is closed even when the phone can no
// longer be written to. Callers in coroutines run this on the blocking pool.
void close_phone_socket(const std::shared_ptr<net::WsConnection>& conn) {
  (void)conn->send(Frame::Kind::Close, "", 1000);
  conn->close();
}

// A reply's text for a log line: its remembered token taken out first.
std::string reply_for_log(const std::string& text) {
  // Parsing without exceptions: text that is not JSON comes back as a discarded value and is
  // returned unchanged.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded() && json.is_object() && json.contains("rememberToken")) {
    json.erase("rememberToken");
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text;
}

// Sends one message at a time and awaits each send, so messages of one queue keep their order. It
// ends when a send fails or when control is closed, which happens once the registry entry is gone.
base::Task<void> run_phone_writer(base::Runtime& rt, std::shared_ptr<PhoneTaskGuard> guard,
                                  std::shared_ptr<net::WsConnection> conn, std::shared_ptr<PhoneMessages> control,
                                  std::shared_ptr<PhoneMessages> outgoing) {
  std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  bool outgoing_open = true;
  for (;;) {
    std::optional<Frame> message;
    // A coin toss picks the queue to try first in each round, so a steady flow in one cannot hold
    // up the other for good.
    bool control_first = (random() & 1) != 0;
    for (int i = 0; i < 2 && !message; ++i) {
      if ((i == 0) == control_first) message = control->try_recv();
      else if (outgoing_open) message = outgoing->try_recv();
    }
    if (message) {
      auto send = rt.spawn_blocking([conn, m = std::move(*message)] { return conn->send(m.kind, m.data, 10'000); });
      auto sent = co_await std::move(send);
      if (!sent || !*sent) break;
      continue;
    }
    if (control->is_closed()) break;
    // A closed outgoing queue does not end the writer. It is only left out from here on, since
    // otherwise the wait below would watch a queue that has nothing more to give.
    if (outgoing_open && outgoing->is_closed()) outgoing_open = false;
    // A new bell for each wait: a late ring from an earlier round goes to a bell nobody listens to
    // any more. The callbacks share ownership, so it outlives this round if they still hold it.
    auto bell = std::make_shared<base::Channel<int>>();
    control->when_ready([bell] { bell->send(1); });
    if (outgoing_open) outgoing->when_ready([bell] { bell->send(1); });
    auto next = rt.recv(*bell);
    (void)co_await std::move(next);
  }
  // Closed first: a pong queued from here on would never be written, and the
  // reader ends the session on it.
  outgoing->close();
  auto close = rt.spawn_blocking([conn] { close_phone_socket(conn); });
  (void)co_await std::move(close);
  // Gives up the writer's share of the task guard only after the socket is closed. The session
  // holds the other share, and the guard is destroyed when both are gone, which is what
  // phone_connect waits for before it starts a replacement.
  guard.reset();
}

// How the message loop ended.
enum class LoopEnd { Stopped, Disconnected, Error, WriterGone };

// Holds values and shared handles only, so the reader thread can work on its own copy without
// reaching into the session's coroutine frame.
struct LoopContext {
  std::string source_id;
  std::string capture_id;
  uint64_t serial = 0;
  capture::CaptureHandle capture;
  std::shared_ptr<net::WsConnection> conn;
  std::shared_ptr<PhoneMessages> outgoing;
};

// The first byte picks the kind of message and the rest is its payload. Messages that are too
// short or of an unknown kind are ignored and do not end the session.
void handle_binary(const LoopContext& c, const std::string& data) {
  if (data.empty()) return;
  // The payload from byte `from` on, copied as bytes (a straight memory copy).
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  auto payload = [&](size_t from) { return std::vector<uint8_t>(bytes + from, bytes + data.size()); };
  const auto type = static_cast<unsigned char>(data[0]);
  // Text that is not valid UTF-8 gives nullopt, and the callers drop the message. An empty text
  // passes.
  auto text_payload = [&]() -> std::optional<std::string> {
    std::string t = data.substr(1);
    if (!is_valid_utf8(t)) return std::nullopt;
    return t;
  };
  switch (type) {
    case 1: {
      // Needs at least one byte after the type, so an empty picture never replaces the one in the
      // slot.
      if (data.size() < 2) return;
      // The capture registry's clock stamps the reads.
      if (!phone_frame_wanted(capture::capture_registry().now_ms(), c.capture.last_read_ms->load())) return;
      capture::put_frame(*c.capture.slot, payload(1));
      return;
    }
    case 2: {
      auto t = text_payload();
      if (!t) return;
      // The serial is passed along so that a session already replaced cannot overwrite the link of
      // the new one.
      if (auto link = parse_phone_link(*t)) set_phone_link_if_current(c.source_id, c.serial, *link);
      log_line("Phone status: " + *t, "info", "perf");
      return;
    }
    case 3: {
      if (auto t = text_payload()) log_line("Phone capabilities: " + *t, "info");
      return;
    }
    case 4: {
      auto t = text_payload();
      if (!t) return;
      log_line("Phone state: " + *t, "info");
      // The text is logged before it is parsed, so a state that is not JSON still shows in the log
      // but sends no event. Any valid JSON value is passed on as it is, not just objects.
      auto state = nlohmann::json::parse(*t, nullptr, false);
      if (state.is_discarded()) return;
      nlohmann::json payload = {{"sourceId", c.source_id}, {"state", state}};
      (void)emit_phone_event("phone_state", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
    }
    case 5:
      // This kind has two header bytes: the type and a flag that counts as set only when it is 1.
      // The bytes 5, 1, 9, 9 push the unit 9, 9 with the flag true, while 5, 1 alone is too short
      // and ignored.
      if (data.size() < 3) return;
      broadcast::h264_feed_push_frame(c.capture_id, payload(2), data[1] == 1);
      return;
    case 6:
      if (data.size() < 2) return;
      broadcast::h264_feed_set_config(c.capture_id, payload(1));
      return;
    default: return;
  }
}

// The reader, on a thread of the blocking pool for the session's streaming
// life: one message handled to its end before the next is read.
LoopEnd message_loop(const LoopContext& c) {
  for (;;) {
    if (c.capture.stop_requested()) return LoopEnd::Stopped;
    auto event = c.conn->try_next();
    if (!event) {
      // The wait is bounded so that the loop gets back to the stop check even when the phone sends
      // nothing.
      c.conn->wait_event(100);
      continue;
    }
    // Checked again because the stop may have come while the event was being fetched; that event
    // is then dropped.
    if (c.capture.stop_requested()) return LoopEnd::Stopped;
    switch (event->kind) {
      case net::WsEvent::Kind::End: log_line("Phone disconnected", "info"); return LoopEnd::Disconnected;
      case net::WsEvent::Kind::Error:
        log_line("Phone WebSocket error: " + event->error, "error");
        return LoopEnd::Error;
      case net::WsEvent::Kind::Frame: break;
    }
    const Frame& f = event->frame;
    switch (f.kind) {
      case Frame::Kind::Text: log_line("Phone text: " + f.data, "info"); break;
      case Frame::Kind::Binary: handle_binary(c, f.data); break;
      case Frame::Kind::Ping:
        // The WebSocket client has answered it already (one pong per ping);
        // a ping that finds the writer gone still ends the session.
        if (c.outgoing->is_closed()) return LoopEnd::WriterGone;
        break;
      case Frame::Kind::Pong: break;
      case Frame::Kind::Close: log_line("Phone disconnected", "info"); return LoopEnd::Disconnected;
    }
  }
}

}  // namespace

// The limit itself still counts as fresh: with the last read at 3000, a picture at 4999 is kept
// (1999) and one at 5000 is dropped (2000). A last read later than now counts as age 0, since the
// unsigned subtraction would otherwise wrap to a huge age.
bool phone_frame_wanted(uint64_t now_ms, uint64_t last_read_ms) {
  return (now_ms > last_read_ms ? now_ms - last_read_ms : 0) <= JPEG_FRESH_MS;
}

void phone_session_configure(SessionEnvironment env) {
  if (auto g = environment().lock()) **g = std::move(env);
}

// The configured runtime is held as a plain pointer, so it must outlive every session and command
// that uses it.
base::Runtime& phone_runtime() {
  base::Runtime* rt = nullptr;
  if (auto g = environment().lock()) rt = (**g).runtime;
  return rt ? *rt : base::global_runtime();
}

base::Task<void> run_phone_session(PhoneSessionStart s) {
  const SessionEnvironment env = current_environment();
  base::Runtime& rt = phone_runtime();
  // Comes before the first log line, so that the token is already known when log_line filters its
  // text.
  remember_phone_secret(s.token);
  // Takes the entry away only if it still carries this session's serial. Removing it also closes
  // the control queue, which stops the writer.
  auto end = [&] { remove_phone_session_if_current(s.source_id, s.serial); };
  // Released on every way out: the relay stop and the forward go with them.
  std::optional<UsbRelay> relay;
  std::optional<AdbForward> forward;
  // Closes the outgoing queue on every return, including the early ones where no writer was ever
  // started.
  struct CloseOutgoing {
    std::shared_ptr<PhoneMessages> q;
    ~CloseOutgoing() { q->close(); }
  } close_outgoing{s.outgoing};

  log_line("Phone connecting to " + phone_address_label(s.address), "info");
  // At most one of the two is set, as the Android form is tried only when the iPhone form does not
  // match. Either one makes usb true, which goes into the first message, selects the longer wait
  // for the reply and skips the loopback step.
  const auto iphone = usb_device_of_address(s.address);
  const auto android = iphone ? std::nullopt : adb_serial_of_address(s.address);
  const bool usb = iphone.has_value() || android.has_value();
  std::string url = s.address;

  if (iphone) {
    auto step = unless_dial_closed(rt, s.dial, start_usbmux_relay(rt, *iphone));
    auto r = co_await std::move(step);
    // Two layers: no value means the dial closed or the task failed, and the session ends without
    // a log line; a value holding an error means the relay could not be set up, and that is
    // logged.
    if (!r) co_return end();
    if (!*r) {
      log_line("Phone on USB not reached: " + r->error().message(), "error");
      co_return end();
    }
    relay.emplace(std::move(**r));
    url = "ws://127.0.0.1:" + std::to_string(relay->port);
  } else if (android) {
    // The forward runs as a task of its own: abandoned, its result (and
    // with it the forward) is dropped when it ends.
    auto h = rt.spawn(adb_forward_any(rt, *android));
    auto box = std::make_shared<std::optional<base::TaskResult<AdbResult<AdbForward>>>>();
    auto bell = std::make_shared<base::Channel<int>>();
    // Captures nothing and takes all it needs as parameters, because a coroutine's parameters are
    // copied into its frame, while captures would stay in the lambda object and be gone once this
    // block is left.
    auto waiter = [](base::TaskHandle<AdbResult<AdbForward>> handle, std::shared_ptr<std::optional<base::TaskResult<AdbResult<AdbForward>>>> into,
                     std::shared_ptr<base::Channel<int>> ring) -> base::Task<void> {
      auto r = co_await std::move(handle);
      into->emplace(std::move(r));
      ring->send(1);
    };
    (void)rt.spawn(waiter(std::move(h), box, bell));
    s.dial->on_fire([bell] { bell->send(1); });
    while (!box->has_value() && !s.dial->fired()) {
      auto next = rt.recv(*bell);
      (void)co_await std::move(next);
    }
    // The signal is tested before the result, so a forward that became ready at the same moment is
    // dropped and not used.
    if (s.dial->fired()) co_return end();
    auto result = std::move(**box);
    // Two failures are told apart: here the task itself failed, below adb answered with an error.
    // The first is wrapped in an AdbError so that both are worded by the same type.
    if (!result) {
      log_line("Android phone on USB not reached: " + AdbError{AdbError::Kind::Other, result.error().message()}.message(),
               "error");
      co_return end();
    }
    if (!*result) {
      log_line("Android phone on USB not reached: " + result->error().message(), "error");
      co_return end();
    }
    forward.emplace(std::move(**result));
    url = "ws://127.0.0.1:" + std::to_string(forward->port());
  }

  if (!usb && is_loopback_phone_address(url)) {
    auto heal = rt.spawn(heal_loopback_forward(rt, phone_address_port(url)));
    s.dial->on_fire([ab = heal.abort_handle()] { ab.abort(); });
    (void)co_await std::move(heal);
    if (s.dial->fired()) co_return end();
  }

  using Opened = std::expected<std::unique_ptr<net::WsConnection>, net::WsConnectError>;
  struct Dialled {
    Opened opened;
    std::optional<std::string> nagle_error;
  };
  auto client = env.ws_client;
  // The same limit goes to the client and to the race, so the session moves on in time even if the
  // client takes longer. A connection that opens after that is released with the abandoned result.
  auto dialling = race<std::shared_ptr<Dialled>>(
      rt, s.dial,
      [client, url, limit = env.connect_limit_ms] {
        net::WsRequest req;
        req.url = url;
        req.open_limit_ms = limit;
        auto d = std::make_shared<Dialled>(Dialled{client->connect(req), std::nullopt});
        // Pongs and commands are small: they go out at once.
        if (d->opened) d->nagle_error = (*d->opened)->set_no_delay();
        return d;
      },
      env.connect_limit_ms);
  auto [how, dialled] = co_await std::move(dialling);
  if (how == Raced::DialClosed) co_return end();
  if (how == Raced::TimedOut) {
    log_line("Phone WebSocket connect failed: timed out after 10s", "error");
    co_return end();
  }
  Opened& opened = (*dialled)->opened;
  if (!opened) {
    log_line("Phone WebSocket connect failed: " + opened.error().message, "error");
    co_return end();
  }
  if ((*dialled)->nagle_error) log_line("Phone: could not disable Nagle: " + *(*dialled)->nagle_error, "warn");
  std::shared_ptr<net::WsConnection> conn = std::move(*opened);
  // race prefers a finished result to the signal, so a dial that closed just as the connection
  // opened is caught here, before any token is sent.
  if (s.dial->fired()) {
    auto closing = rt.spawn_blocking([conn] { close_phone_socket(conn); });
    (void)co_await std::move(closing);
    co_return end();
  }

  // The first message.
  const std::string remembered = load_phone_token(s.source_id).value_or("");
  const std::string hello = phone_auth_message(s.token, remembered, env.desktop_name(), s.h264, usb);
  auto send = rt.spawn_blocking([conn, hello] { return conn->send(Frame::Kind::Text, hello, 10'000); });
  auto sent = co_await std::move(send);
  if (!sent || !*sent) {
    log_line("Phone auth send failed", "error");
    co_return end();
  }
  // Giving up the race does not stop its work. Without this flag the pool thread would go on
  // waiting for a reply on a session that has ended.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto awaiting = race<std::optional<net::WsEvent>>(
      rt, s.dial,
      [conn, cancel] {
        for (;;) {
          if (auto e = conn->try_next()) return e;
          if (cancel->load()) return std::optional<net::WsEvent>();
          conn->wait_event(50);
        }
      },
      usb ? env.usb_auth_limit_ms : env.auth_limit_ms);
  auto [answered, reply] = co_await std::move(awaiting);
  cancel->store(true);
  if (answered == Raced::DialClosed) {
    log_line("Phone dial dropped before the phone answered", "info");
    auto closing = rt.spawn_blocking([conn] { close_phone_socket(conn); });
    (void)co_await std::move(closing);
    co_return end();
  }
  // The order matters: after a timeout the outer optional is empty and must not be dereferenced,
  // so that case is tested first. The first event has to be a text frame; an end, an error or a
  // binary message counts as a failed login.
  if (answered == Raced::TimedOut || !*reply || (*reply)->kind != net::WsEvent::Kind::Frame ||
      (*reply)->frame.kind != Frame::Kind::Text) {
    log_line("Phone auth timeout or error", "error");
    conn->close();
    co_return end();
  }
  const std::string text = (*reply)->frame.data;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    log_line("Phone auth reply was not JSON: " + text, "error");
    conn->close();
    co_return end();
  }
  // The phone's new token is made known before the reply can reach the log in the lines below.
  if (json.is_object() && json.contains("rememberToken") && json["rememberToken"].is_string())
    remember_phone_secret(json["rememberToken"].get<std::string>());
  // Only the JSON boolean true is accepted. A missing field, false, the number 1 and the string
  // "true" are all refusals.
  if (!json.is_object() || !json.contains("auth") || json["auth"] != true || !json["auth"].is_boolean()) {
    log_line("Phone auth rejected: " + reply_for_log(text), "error");
    // A session that was replaced while it waited must not mark the source as refused, since that
    // mark would then describe the new session.
    if (is_current_phone_session(s.source_id, s.serial)) mark_phone_refused(s.source_id, true);
    conn->close();
    co_return end();
  }
  const std::string device_name =
      json.contains("deviceName") && json["deviceName"].is_string() ? json["deviceName"].get<std::string>() : "Phone";
  log_line("Phone authenticated: " + device_name, "info");
  // The feed is registered before the reader starts, so it is in place when the first H.264
  // message is handled.
  broadcast::h264_feed_register(s.capture_id, device_name);
  mark_phone_refused(s.source_id, false);
  if (json.contains("rememberToken") && json["rememberToken"].is_string())
    store_phone_token(s.source_id, json["rememberToken"].get<std::string>());
  s.connected->store(true, std::memory_order_release);
  (void)rt.spawn(run_phone_writer(rt, s.guard, conn, s.control, s.outgoing));

  LoopContext c{s.source_id, s.capture_id, s.serial, s.capture, conn, s.outgoing};
  auto loop = rt.spawn_blocking([c] { return message_loop(c); });
  (void)co_await std::move(loop);

  // Must come before end(), which removes the entry and would make this test false. The capture id
  // is the same for every session of a source, so without the test an old session could remove the
  // feed of its successor.
  if (is_current_phone_session(s.source_id, s.serial)) broadcast::h264_feed_remove(s.capture_id);
  end();
  log_line("Phone receiver stopped", "info");
}

// ---------------------------------------------------------------------------

base::Task<std::string> phone_connect(std::string source_id, std::string address, std::string token, bool h264) {
  base::Runtime& rt = phone_runtime();
  phone_disconnect(source_id);
  // The old session's tasks end on their own once their entry is gone.
  auto wait = rt.spawn_blocking([source_id] {
    // Waits at most 40 times 50 ms, about 2 seconds, and then goes on even if the old tasks are
    // still running. The sleeps take place on the blocking pool and do not hold up the runtime.
    for (int i = 0; i < 40 && phone_task_alive(source_id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  (void)co_await std::move(wait);
  mark_phone_refused(source_id, false);
  forget_phone_forgotten(source_id);

  const std::string capture_id = "phone-" + source_id;
  capture::CaptureHandle capture = capture::register_capture(capture_id);
  auto control = std::make_shared<PhoneMessages>();
  auto outgoing = std::make_shared<PhoneMessages>();
  static std::atomic<uint64_t> counter{0};
  // Serials start at 1 and are shared by all sources. The structs default to 0, so an entry whose
  // serial was never set does not match a started session.
  const uint64_t serial = counter.fetch_add(1) + 1;
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto dial = std::make_shared<DialSignal>();

  PhoneSession entry;
  entry.capture_id = capture_id;
  entry.stop = capture.stop;
  entry.connected = connected;
  entry.control = control;
  entry.serial = serial;
  // The two closers hold their own references to the queue and the signal, so they work whenever
  // the entry is dropped, by a disconnect, a replacement or the session's own end.
  entry.control_closer = CloseOnDrop([control] { control->close(); });
  entry.stop_signal = CloseOnDrop([dial] { dial->fire(); });
  // The entry goes in before the session is spawned, because the session looks itself up by serial
  // and may end, and try to remove its entry, at once.
  insert_phone_session(source_id, std::move(entry));

  PhoneSessionStart start{.source_id = source_id,
                          .address = std::move(address),
                          .token = std::move(token),
                          .h264 = h264,
                          .capture_id = capture_id,
                          .capture = capture,
                          .connected = connected,
                          .serial = serial,
                          .dial = dial,
                          .control = control,
                          .outgoing = outgoing,
                          .guard = std::make_shared<PhoneTaskGuard>(hold_phone_task(source_id))};
  (void)rt.spawn(run_phone_session(std::move(start)));
  co_return capture_id;
}

// ---------------------------------------------------------------------------

namespace {

// Lives as long as the process. Each reported flag means the current run of failures has been
// logged; a listing that works clears it, so the next failure is logged again.
struct UsbListReports {
  std::atomic<bool> android_reported{false};
  std::atomic<bool> iphone_reported{false};
  std::mutex m;
  std::optional<std::pair<std::string, int64_t>> last_summary;
  AdbListingCache adb;
};

UsbListReports& usb_reports() {
  static UsbListReports r;
  return r;
}

constexpr int64_t ADB_WAIT_MS = 300;
constexpr int64_t ADB_ANSWER_FRESH_MS = 5000;
constexpr int64_t SUMMARY_REPEAT_MS = 300'000;

}  // namespace

// Leaves the busy flag alone, as it belongs to a listing that may still be running.
void reset_phone_usb_list_reports() {
  auto& r = usb_reports();
  r.android_reported = false;
  r.iphone_reported = false;
  std::lock_guard g(r.m);
  r.last_summary.reset();
  if (auto s = r.adb.slot.lock()) (**s).reset();
}

bool adb_listing_in_flight() { return usb_reports().adb.busy.load(); }

base::Task<PhoneUsbList> phone_usb_list() {
  base::Runtime& rt = phone_runtime();
  auto& reports = usb_reports();
  // Started before the Android part and awaited after it, so the two listings overlap and their
  // waits do not add up.
  auto iphones = rt.spawn(usbmux_list_devices(rt));

  std::optional<AdbResult<std::vector<AdbDevice>>> android;
  // Lets one adb listing run at a time. A call that finds the flag set starts none and does not
  // wait, but goes straight to the remembered answer below.
  if (!reports.adb.busy.exchange(true)) {
    // Shared by the listing's callback, the timer and this coroutine, because a slow listing may
    // still write its result after this call has returned.
    auto box = std::make_shared<RaceBox<AdbResult<std::vector<AdbDevice>>>>();
    (void)rt.spawn_with(adb_list_devices(rt, reports.adb), std::function<void(base::TaskResult<AdbResult<std::vector<AdbDevice>>>)>(
                                                              [box](base::TaskResult<AdbResult<std::vector<AdbDevice>>> r) {
                                                                // A task that failed leaves the result empty and
                                                                // only rings the bell, so the wait ends early and
                                                                // the remembered answer is tried.
                                                                if (r) {
                                                                  std::lock_guard g(box->m);
                                                                  box->result.emplace(std::move(*r));
                                                                }
                                                                box->bell.send(1);
                                                              }));
    auto timer = rt.call_after(std::chrono::milliseconds(ADB_WAIT_MS), [box] {
      {
        std::lock_guard g(box->m);
        box->expired = true;
      }
      box->bell.send(1);
    });
    for (;;) {
      auto next = rt.recv(box->bell);
      (void)co_await std::move(next);
      // Taken after the wait, so the lock is never held while the coroutine is suspended. The
      // result is looked at before the time limit, so an answer that arrives together with the
      // timer is still used.
      std::lock_guard g(box->m);
      if (box->result) {
        android = std::move(box->result);
        break;
      }
      if (box->expired) break;
      // Ended without an answer.
      break;
    }
    timer.cancel();
  }
  if (!android) {
    // An answer stored at 10000 is used up to and including 15000 and ignored from 15001. The
    // empty slot is ruled out before its time is read.
    if (auto g = reports.adb.slot.lock(); g && (**g) && rt.clock().monotonic_ms() - (**g)->first <= ADB_ANSWER_FRESH_MS)
      android = (**g)->second;
  }

  PhoneUsbList answer;
  // Three outcomes: a list, an error, or no answer at all. In the last case the Android list stays
  // empty and adb keeps its default of true. Only NotFound turns adb to false.
  if (android && *android) {
    reports.android_reported = false;
    for (const auto& d : **android) answer.android.push_back({d.serial, d.model, d.unauthorized ? "unauthorized" : "device"});
  } else if (android) {
    const AdbError& e = android->error();
    if (!reports.android_reported.exchange(true))
      write_diag_log("broadcast", "Android phones on USB not listed: " + e.message(),
                     e.kind == AdbError::Kind::NotFound ? "info" : "warn");
    answer.adb = e.kind != AdbError::Kind::NotFound;
  }

  auto listed = co_await std::move(iphones);
  // A task that failed is turned into an ordinary listing error, so the code below has a single
  // type to deal with.
  UsbmuxResult<UsbListing> listing = listed ? std::move(*listed)
                                            : UsbmuxResult<UsbListing>(std::unexpected(UsbmuxError::other(listed.error().message())));
  std::optional<std::string> summary;
  if (listing) summary = usbmux_list_summary(listing->connection_types, listing->devices.size());
  else if (listing.error().kind == UsbmuxError::Kind::ServiceNotRunning) summary = usbmux_list_summary(std::nullopt, 0);
  {
    std::lock_guard g(reports.m);
    const int64_t now = rt.clock().monotonic_ms();
    // With any other error there is no summary, and the remembered one is cleared, so the next
    // summary is logged even if it equals the last. An unchanged summary is logged again after
    // 300000 ms: logged at 0, it stays silent at 299999 and appears at 300000.
    if (!summary) {
      reports.last_summary.reset();
    } else if (!reports.last_summary || reports.last_summary->first != *summary ||
               now - reports.last_summary->second >= SUMMARY_REPEAT_MS) {
      write_diag_log("broadcast", *summary, "info");
      reports.last_summary = std::make_pair(*summary, now);
    }
  }
  if (listing) {
    reports.iphone_reported = false;
    answer.service = true;
    for (const auto& d : listing->devices) answer.phones.push_back({d.serial});
  } else if (listing.error().kind == UsbmuxError::Kind::ServiceNotRunning) {
    answer.service = false;
  } else {
    if (!reports.iphone_reported.exchange(true))
      write_diag_log("broadcast", "iPhones on USB not listed: " + listing.error().message(), "warn");
    // Any other failure still reports the service as present; only ServiceNotRunning sets it to
    // false. The phone list stays empty in both cases.
    answer.service = true;
  }
  co_return answer;
}

}  // namespace vantora::phone
