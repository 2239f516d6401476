#include "tools/vantora_invoke/script.h"

#include "app/base/base64.h"

#include "app/transcription/services.h"
#include "tools/vantora_invoke/clip_input.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <istream>
#include <map>
#include <ostream>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <deque>

#include "app/base/clock.h"
#include "app/capture/registry.h"
#include "app/history/access.h"
#include "app/main/assembly.h"
#include "app/records/json.h"
#include "app/related/thread.h"
#include "app/settings/store.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/live_state.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"

namespace vantora::tools {

namespace {

using framework::Json;

void write_line(std::ostream& out, const Json& j) {
  out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  out.flush();
}

// `head` with one more member whose value is `json_text` as the program wrote
// it (its key order and number forms kept), or that text as a string when it
// is not JSON.
std::string with_raw_member(const Json& head, std::string_view key, const std::string& json_text) {
  std::string line = records::write_json(head);
  line.pop_back();
  if (line.size() > 1) line += ',';
  records::write_string(key, line);
  line += ':';
  if (Json::accept(json_text)) line += json_text;
  else records::write_string(json_text, line);
  return line + '}';
}

// Nesting beyond which a line is refused: the program's own strict reader
// stops at the same depth, and answers and events are written by recursive
// writers that a deeper value would run off the stack.
constexpr size_t MAX_LINE_DEPTH = 127;

// {"fetch": address}: what the page of the script's window gets from one of
// the program's schemes: status, headers (names lower-cased) and body length.
Json fetch_answer(framework::headless::HeadlessBackend& hb, const std::string& window, const std::string& address) {
  framework::SchemeResponse r = hb.request(window, address);
  Json headers = Json::object();
  headers["content-type"] = r.mime;
  for (const auto& [name, value] : r.headers) headers[name] = value;
  return {{"fetch", address},
          {"ok", true},
          {"status", r.status},
          {"headers", std::move(headers)},
          {"bodyLength", framework::response_body_bytes(r).size()}};
}

// Largest picture a "capture" line reads.
constexpr uintmax_t MAX_CAPTURE_FILE_BYTES = 64 << 20;

// {"capture": {"id": text, "jpeg": file}} stands in for a producer: the id is
// registered on its first line and the file becomes its newest frame;
// {"capture": {"id": text, "stop": true}} stops it. Answers the reason a
// line cannot run.
std::optional<std::string> capture_line(const Json& c, std::map<std::string, capture::CaptureHandle>& held,
                                        Json& answer) {
  const char* usage = "\"capture\" needs {\"id\": text, \"jpeg\": file} or {\"id\": text, \"stop\": true}";
  if (!c.is_object() || !c.contains("id") || !c["id"].is_string()) return usage;
  const std::string id = c["id"];
  answer = {{"capture", id}, {"ok", true}};
  if (auto stop = c.find("stop"); stop != c.end()) {
    if (!stop->is_boolean() || !stop->get<bool>()) return usage;
    capture::stop_capture(id);
    held.erase(id);
    return std::nullopt;
  }
  auto file = c.find("jpeg");
  if (file == c.end() || !file->is_string()) return usage;
  const std::string path = *file;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return "cannot read " + path;
  if (size > MAX_CAPTURE_FILE_BYTES) return path + " is larger than 64 MiB";
  std::vector<uint8_t> bytes(size);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return "cannot read " + path;
  auto it = held.find(id);
  if (it == held.end() || it->second.stop_requested()) {
    it = held.insert_or_assign(id, capture::register_capture(id)).first;
  }
  it->second.slot->put_frame(std::move(bytes));
  answer["frames"] = it->second.slot->snapshot().first;
  return std::nullopt;
}

// Counted without recursion, so any depth can be measured.
size_t nesting_depth(const Json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    if (deepest > MAX_LINE_DEPTH) return deepest;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// A field of a transcript line: absent gives the fallback; present, it must
// be of the right kind.
template <class T>
std::optional<std::string> read_field(const Json& t, const char* name, T& out) {
  auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::string("\"") + name + "\" must be true or false";
  } else {
    if (!it->is_number_unsigned()) return std::string("\"") + name + "\" must be a whole number of at least 0";
  }
  out = it->template get<T>();
  return std::nullopt;
}

// Live detection with the script's clock and reason lines, once at start.
void prepare_live_detection(state::AppState& st, const ScriptOptions& options) {
  // The history times segments and detections on live detection's clock.
  history::history_slot().set_clock(nullptr);
  if (options.virtual_time) {
    auto clock = std::make_shared<base::ManualClock>(1'000'000, base::system_clock()->unix_ms());
    scripture::use_virtual_time(st, clock);
    history::history_slot().set_clock(clock);
  }
  // The operator page hands live detection the saved follow mode and Auto
  // Display when it opens; with no page the script's start does, or
  // detection (and its reason lines) would run with Auto Display off
  // whatever the settings say.
  if (auto path = state::settings_path(st))
    if (auto saved = settings::load_settings(*path)) {
      const scripture::FollowMode mode = scripture::parse_follow_mode(saved->follow_mode.value_or("off"));
      if (mode != scripture::FollowMode::Off || saved->auto_display)
        scripture::scripture_follow_mode(st, mode, saved->auto_display);
    }
  if (options.reasons) {
    auto m = std::make_shared<std::mutex>();
    scripture::live_state(st).set_log_observer([out = options.reasons, m](std::string_view target, std::string_view text) {
      std::lock_guard<std::mutex> l(*m);
      *out << target << ": " << text << "\n";
      out->flush();
    });
  }
}

// Lets the detection thread work until `done`, or answers why it did not.
std::optional<std::string> pump_detection(framework::headless::HeadlessBackend& hb, const ScriptOptions& options,
                                          const std::function<bool()>& done) {
  // Detection counts its work in atomics without waking the loop, so the
  // loop looks again every few milliseconds instead of sleeping to the end.
  auto deadline = std::chrono::steady_clock::now() + options.answer_timeout;
  while (!hb.pump_until(done, std::chrono::milliseconds(5)))
    if (std::chrono::steady_clock::now() >= deadline) return "live detection did not settle in time";
  hb.pump();
  return std::nullopt;
}

bool detection_caught_up(state::AppState& st) {
  return scripture::pipeline_caught_up(st) && scripture::virtual_releases_handled(st);
}

// Virtual time runs on from one release to the next until no hold is left
// waiting (a hold waits 15 s at most).
std::optional<std::string> settle_in_virtual_time(state::AppState& st, framework::headless::HeadlessBackend& hb,
                                                  const ScriptOptions& options) {
  auto caught_up = [&] { return detection_caught_up(st); };
  for (int64_t passed = 0; passed <= scripture::SCRIPTURE_HOLD_MAX_MS + 1000;) {
    if (auto why = pump_detection(hb, options, caught_up)) return why;
    auto next = scripture::next_virtual_release_ms(st);
    if (!next) return pump_detection(hb, options, [&] { return scripture::pipeline_idle(st); });
    const int64_t step = std::max<int64_t>(1, *next - scripture::live_state(st).now_ms());
    std::optional<std::string> why;
    scripture::advance_virtual_time(st, step, [&] {
      if (!why) why = pump_detection(hb, options, caught_up);
    });
    if (why) return why;
    passed += step;
  }
  return "live detection did not settle in time";
}

// A pause of `key` (a whole number of milliseconds up to 600000), or why not.
std::optional<int64_t> read_pause(const Json& value) {
  if (!value.is_number_unsigned() || value.get<uint64_t>() > static_cast<uint64_t>(MAX_WAIT_MS)) return std::nullopt;
  return static_cast<int64_t>(value.get<uint64_t>());
}

bool stop_asked(const ScriptOptions& options) { return options.stop != nullptr && options.stop->load(); }

// Runs the loop until `done`, `limit` passes or the script is asked to stop;
// true when done. The loop's own deadline ends each short slice: a condition
// is looked at only when a task arrives, which an idle program never sends.
bool pump_while_running(framework::headless::HeadlessBackend& hb, const std::function<bool()>& done,
                        std::chrono::milliseconds limit, const ScriptOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return done();
    if (stop_asked(options)) return false;
    if (hb.pump_until(done, std::min(left, std::chrono::milliseconds(50)))) return true;
  }
}

// n ms of real time with the loop running, so events of the program's own
// threads (levels, device changes) come out.
void run_for(framework::headless::HeadlessBackend& hb, int64_t ms, const ScriptOptions& options) {
  (void)pump_while_running(hb, [] { return false; }, std::chrono::milliseconds(ms), options);
}

// {"wait": ms}: the preacher's pause passes on live detection's clock, at
// once in virtual time, otherwise on the wall clock with the program running.
std::optional<std::string> wait_line(int64_t ms, framework::AppHandle app, framework::headless::HeadlessBackend& hb,
                                     const ScriptOptions& options) {
  auto* st = app.state<state::AppState>();
  if (!options.virtual_time || st == nullptr) {
    run_for(hb, ms, options);
    return std::nullopt;
  }
  std::optional<std::string> why;
  scripture::advance_virtual_time(*st, ms, [&] {
    if (!why) why = pump_detection(hb, options, [&] { return detection_caught_up(*st); });
  });
  return why;
}

// {"transcript": {"text": "...", "isFinal": true, "timestamp": ms, "epoch": n,
// "settle": true}}: one transcript item into the live pipeline, as the speech
// side sends it; waits until detection has handled it and, unless "settle"
// is false, until any hold it made is settled.
std::optional<std::string> feed_transcript(const Json& t, framework::AppHandle app,
                                           framework::headless::HeadlessBackend& hb, const ScriptOptions& options) {
  if (!t.is_object() || !t.contains("text") || !t["text"].is_string()) return "\"transcript\" needs \"text\" (a string)";
  if (t.contains("settle") && !t["settle"].is_boolean()) return "\"settle\" is true or false";
  const bool settle = t.value("settle", true);
  scripture::TranscriptItem item;
  item.text = t["text"].get<std::string>();
  if (item.text.size() > 64 * 1024) return "\"text\" is longer than 64 KiB";
  bool is_final = false;
  std::optional<uint64_t> timestamp;
  uint64_t at = 0, epoch = 0;
  if (auto why = read_field(t, "final", is_final)) return why;
  if (auto why = read_field(t, "isFinal", is_final)) return why;
  if (auto why = read_field(t, "timestamp", at)) return why;
  if (t.contains("timestamp")) timestamp = at;
  if (auto why = read_field(t, "epoch", epoch)) return why;
  if (auto words = t.find("words"); words != t.end()) {
    if (!words->is_array()) return "\"words\" is a list of {\"text\", \"start\", \"end\"}";
    for (const auto& w : *words) {
      scripture::TimedWord word;
      uint64_t start = 0, end = 0;
      if (!w.is_object() || !w.contains("text") || !w["text"].is_string())
        return "each word needs \"text\" (a string)";
      if (auto why = read_field(w, "start", start)) return why;
      if (auto why = read_field(w, "end", end)) return why;
      word.text = w["text"].get<std::string>();
      word.start_ms = static_cast<int64_t>(start);
      word.end_ms = static_cast<int64_t>(end);
      item.words.push_back(std::move(word));
    }
  }
  auto* st = app.state<state::AppState>();
  if (st == nullptr) return "live detection is not part of this build";
  auto& live = scripture::live_state(*st);
  item.is_final = is_final;
  item.timestamp = timestamp.value_or(static_cast<uint64_t>(live.clock()->unix_ms()));
  item.run_epoch = epoch;
  item.generation = live.session_generation.load();
  scripture::send_transcript_item(*st, std::move(item));
  if (!settle) return pump_detection(hb, options, [&] { return scripture::pipeline_caught_up(*st); });
  if (options.virtual_time) {
    if (auto why = settle_in_virtual_time(*st, hb, options)) return why;
  } else if (auto why = pump_detection(hb, options, [&] { return scripture::pipeline_idle(*st); })) {
    return why;
  }
  // The item's related-verses pass has ended too, so its list is out.
  return pump_detection(hb, options, [&] { return related::related_idle(*st); });
}

// {"cmd": name, "raw": "<Base64>" or "rawFile": "<path>", "headers": {...}}:
// a command that takes a byte body, sent as the page sends it.
constexpr size_t MAX_RAW_FILE_BYTES = 256u * 1024 * 1024;

void raw_line(framework::headless::HeadlessBackend& hb, const std::string& window, const std::string& cmd,
              const Json& line, std::ostream& out, int& status) {
  Json result = {{"cmd", cmd}};
  if (auto id = line.find("id"); id != line.end()) result["id"] = *id;
  auto refuse = [&](const std::string& why) {
    result["ok"] = false;
    result["error"] = why;
    status = 1;
    write_line(out, result);
  };
  framework::Bytes body;
  if (auto raw = line.find("raw"); raw != line.end()) {
    auto decoded = raw->is_string() ? base::base64_decode(raw->get<std::string>()) : std::nullopt;
    if (!decoded) return refuse("\"raw\" needs Base64 text");
    body.assign(decoded->begin(), decoded->end());
  } else {
    const Json& file = line["rawFile"];
    if (!file.is_string()) return refuse("\"rawFile\" needs the path of a file");
    std::ifstream in(file.get<std::string>(), std::ios::binary);
    if (!in) return refuse("cannot read " + file.get<std::string>());
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (body.size() > MAX_RAW_FILE_BYTES) return refuse("the file is larger than 256 MiB");
  }
  framework::Headers headers;
  if (auto h = line.find("headers"); h != line.end()) {
    if (!h->is_object()) return refuse("\"headers\" needs an object of strings");
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it.value().is_string()) return refuse("\"headers\" needs an object of strings");
      headers[it.key()] = it.value().get<std::string>();
    }
  }
  auto answer = hb.call_raw(window, cmd, std::move(body), std::move(headers));
  const bool ok = answer.status == 200;
  result["ok"] = ok;
  if (answer.status == 504) status = 1;  // no answer in time
  out << with_raw_member(result, ok ? "value" : "error", std::string(answer.body.begin(), answer.body.end())) << "\n";
  out.flush();
}

// {"session": "start", "sttMode": "enhanced"} and {"session": "end"}: the
// transcript history session that a Start opens and a Stop ends, for
// scripts that feed transcript lines without a speech service.
void session_line(const Json& line, std::ostream& out, int& status) {
  const Json& what = line["session"];
  Json result = {{"session", what}};
  if (what == "start") {
    std::optional<std::string> mode;
    if (auto m = line.find("sttMode"); m != line.end() && m->is_string()) mode = m->get<std::string>();
    auto id = history::history_create_session(mode);
    result["ok"] = id.has_value();
    if (id) result["id"] = *id;
    else result["error"] = fmt_app_error(id.error());
  } else if (what == "end") {
    auto ended = history::history_end_session();
    result["ok"] = ended.has_value();
    if (!ended) result["error"] = fmt_app_error(ended.error());
  } else {
    result["ok"] = false;
    result["error"] = "\"session\" is \"start\" or \"end\"";
  }
  if (!result["ok"].get<bool>()) status = 1;
  write_line(out, result);
}


// The events so far, for "wait_for" lines to look through: one that came
// while an earlier line ran counts too. At most MAX_KEPT_EVENTS are kept (a
// script may run a whole service); the oldest go first.
constexpr size_t MAX_KEPT_EVENTS = 50000;

struct EventLog {
  std::mutex m;
  std::deque<std::pair<std::string, std::string>> events;  // name, the line as written

  void add(std::string name, std::string line) {
    std::lock_guard l(m);
    events.emplace_back(std::move(name), std::move(line));
    if (events.size() > MAX_KEPT_EVENTS) events.pop_front();
  }
};

struct AwaitedEvent {
  std::string name;
  std::vector<std::string> parts;  // each in the event's line as written
  size_t count = 1;                // how many such events
  std::chrono::milliseconds limit{0};
};

// {"wait_for": {"event": name, "text": part or [parts], "count": n},
// "timeout_ms": n}.
std::variant<AwaitedEvent, std::string> read_wait_for(const Json& line, std::chrono::milliseconds fallback) {
  const char* usage =
      "\"wait_for\" needs {\"event\": name, \"text\": a string or a list of strings the event's line holds}";
  const Json& w = line["wait_for"];
  if (!w.is_object() || !w.contains("event") || !w["event"].is_string()) return usage;
  AwaitedEvent a{w["event"].get<std::string>(), {}, 1, fallback};
  if (auto text = w.find("text"); text != w.end()) {
    if (text->is_string()) {
      a.parts.push_back(text->get<std::string>());
    } else if (text->is_array()) {
      for (const auto& t : *text) {
        if (!t.is_string()) return usage;
        a.parts.push_back(t.get<std::string>());
      }
    } else {
      return usage;
    }
  }
  if (auto n = w.find("count"); n != w.end()) {
    if (!n->is_number_unsigned() || n->get<uint64_t>() == 0 || n->get<uint64_t>() > MAX_KEPT_EVENTS)
      return "\"count\" needs a whole number from 1 to " + std::to_string(MAX_KEPT_EVENTS);
    a.count = n->get<size_t>();
  }
  if (auto t = line.find("timeout_ms"); t != line.end()) {
    auto ms = read_pause(*t);
    if (!ms || *ms == 0) return "\"timeout_ms\" needs a whole number of milliseconds from 1 to 600000";
    a.limit = std::chrono::milliseconds(*ms);
  }
  return a;
}

bool event_matches(const AwaitedEvent& a, const std::string& name, const std::string& text) {
  if (name != a.name) return false;
  return std::all_of(a.parts.begin(), a.parts.end(), [&](const std::string& p) { return text.find(p) != std::string::npos; });
}

// Why the wait ended without its event: what was awaited, and what came of
// that kind (the newest few), or which kinds came instead.
std::string wait_for_failure(const AwaitedEvent& a, const std::deque<std::pair<std::string, std::string>>& seen,
                             bool stopped) {
  std::string awaited = a.count == 1 ? "a \"" + a.name + "\" event"
                                     : std::to_string(a.count) + " \"" + a.name + "\" events";
  for (size_t i = 0; i < a.parts.size(); ++i) awaited += (i == 0 ? " with " : " and ") + Json(a.parts[i]).dump();
  std::string why = awaited + (stopped ? " was still awaited when the script was stopped"
                                       : " did not come within " + std::to_string(a.limit.count()) + " ms");
  std::vector<const std::string*> same;
  std::map<std::string, size_t> kinds;
  size_t matching = 0;
  for (const auto& [name, text] : seen) {
    if (name == a.name) same.push_back(&text);
    else ++kinds[name];
    matching += event_matches(a, name, text);
  }
  if (a.count > 1) why += " (" + std::to_string(matching) + " came)";
  if (!same.empty()) {
    constexpr size_t SHOWN = 3;
    why += "; of that kind came " + std::to_string(same.size()) + ", the last:";
    const size_t first = same.size() > SHOWN ? same.size() - SHOWN : 0;
    for (size_t i = first; i < same.size(); ++i) why += (i == first ? " " : " | ") + *same[i];
    return why;
  }
  why += "; none of that kind came";
  if (kinds.empty()) return why + ", nor any other event";
  why += ", only";
  for (const auto& [name, n] : kinds) why += " " + name + " x" + std::to_string(n);
  return why;
}

}  // namespace

int run_script(std::istream& in, std::ostream& out, const ScriptOptions& options) {
  // A script is one run of the program: nothing of an earlier script's
  // history connection (in this process) is kept.
  history::history_slot().forget();
  app_main::RunOptions run;
  run.argv = {"vantora-invoke"};
  run.app_data_dir = options.app_data_dir;
  run.start_day_logs = true;
  framework::Builder builder = app_main::assemble(run);
  auto context = app_main::build_context_on_own_thread();
  if (!context) return app_main::STARTUP_FAILURE_CODE;
  auto owned = std::make_unique<framework::headless::HeadlessBackend>();
  auto* hb = owned.get();
  // Each event is written out as it comes; a script may run a whole service.
  hb->keep_history(false);
  // Events as the pages get them, byte for byte, with the target window when
  // there is one.
  auto events = std::make_shared<EventLog>();
  hb->set_emit_observer([&out, events](const framework::headless::DeliveredEvent& e) {
    std::string line = e.text;
    if (e.target) {
      line.pop_back();
      line += ",\"target\":";
      records::write_string(*e.target, line);
      line += '}';
    }
    out << line << "\n";
    out.flush();
    const auto name = e.message.find("event");
    events->add(name != e.message.end() && name->is_string() ? name->get<std::string>() : std::string(), std::move(line));
  });
  auto app = builder.build(std::move(*context), std::move(owned));
  if (!app) {
    write_line(out, {{"ok", false}, {"error", app.error().message}});
    return app_main::STARTUP_FAILURE_CODE;
  }
  auto started = (*app)->start(app_main::on_run_event);
  if (!started) {
    write_line(out, {{"ok", false}, {"error", started.error().message}});
    return app_main::STARTUP_FAILURE_CODE;
  }
  hb->pump();
  if (auto* st = (*app)->handle().state<state::AppState>()) prepare_live_detection(*st, options);

  int status = 0;
  std::string text;
  size_t line_no = 0;
  std::map<std::string, capture::CaptureHandle> captures;
  // When the clip's first sample went into the capture path, said once.
  auto clip_started = std::make_shared<std::atomic<int64_t>>(0);
  bool clip_start_said = false;
  auto say_clip_start = [&] {
    if (clip_start_said || clip_started->load() == 0) return;
    clip_start_said = true;
    write_line(out, {{"audio_started", {{"steady_ns", clip_started->load()}}}});
  };
  // Commands sent with "nowait": their answers are written as they come,
  // between later lines, and all of them by an "await" line or the end.
  struct Pending {
    std::shared_ptr<std::optional<framework::Reply>> answer;
    Json result;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Pending> pending;
  auto write_answer = [&](Pending& p) {
    Json& result = p.result;
    if (!p.answer->has_value()) {
      result["ok"] = false;
      result["error"] = stop_asked(options) ? "stopped before its answer came" : "no answer in time";
      status = 1;
      write_line(out, result);
      return;
    }
    const framework::Reply& answer = **p.answer;
    result["ok"] = answer.ok;
    if (answer.bytes) {
      // A raw byte answer: printed as its Base64 text.
      const auto& b = *answer.bytes;
      result["bytes"] = base::base64_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      write_line(out, result);
      return;
    }
    out << with_raw_member(result, answer.ok ? "value" : "error", answer.json) << "\n";
    out.flush();
  };
  auto await_answer = [&](Pending& p) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - std::chrono::steady_clock::now());
    (void)pump_while_running(*hb, [&] { return p.answer->has_value(); }, std::max(left, std::chrono::milliseconds(0)),
                             options);
    write_answer(p);
  };
  auto write_arrived = [&] {
    std::erase_if(pending, [&](Pending& p) {
      if (!p.answer->has_value()) return false;
      write_answer(p);
      return true;
    });
  };
  // A read cut short by the stop signal ends the lines as their end does.
  while (!stop_asked(options) && std::getline(in, text)) {
    write_arrived();
    say_clip_start();
    ++line_no;
    if (text.find_first_not_of(" \t\r") == std::string::npos || text.starts_with("#")) continue;
    Json line = Json::parse(text, nullptr, false);
    auto refuse = [&](const std::string& why) {
      write_line(out, {{"line", line_no}, {"ok", false}, {"error", why}});
      status = 1;
    };
    if (line.is_discarded() || !line.is_object()) {
      refuse("not a JSON object");
      continue;
    }
    if (nesting_depth(line) > MAX_LINE_DEPTH) {
      refuse("the line nests deeper than " + std::to_string(MAX_LINE_DEPTH) + " levels");
      continue;
    }
    if (line.contains("session")) {
      session_line(line, out, status);
      continue;
    }
    if (line.contains("await")) {
      for (auto& p : pending) await_answer(p);
      pending.clear();
      continue;
    }
    // {"audio": "<file.wav>", "speed": n, "loop": true}: the clip becomes the
    // microphone of the next Start, heard through the whole capture path.
    if (auto clip = line.find("audio"); clip != line.end()) {
      double speed = 1.0;
      if (auto sp = line.find("speed"); sp != line.end()) speed = sp->is_number() ? sp->get<double>() : 0.0;
      const auto loop = line.find("loop");
      std::string why;
      auto* st = (*app)->handle().state<state::AppState>();
      if (!clip->is_string()) why = "\"audio\" needs the path of a WAV file";
      else if (st == nullptr) why = "transcription is not part of this build";
      else if (loop != line.end() && !loop->is_boolean()) why = "\"loop\" is true or false";
      else if (auto host = clip_audio_host(clip->get<std::string>(), speed, why, clip_started,
                                           loop != line.end() && loop->get<bool>())) {
        transcription::set_transcription_audio_host(*st, std::move(host));
        write_line(out, {{"audio", *clip}, {"ok", true}});
      }
      if (!why.empty()) refuse(why);
      continue;
    }
    if (line.contains("transcript")) {
      if (auto why = feed_transcript(line["transcript"], (*app)->handle(), *hb, options)) refuse(*why);
      continue;
    }
    // {"wait_for": {"event": name, "text": ..., "count": n}, "timeout_ms": n}:
    // the loop runs until so many such events have come since the start, or
    // the time is up.
    if (line.contains("wait_for")) {
      auto read = read_wait_for(line, options.answer_timeout);
      if (auto* why = std::get_if<std::string>(&read)) {
        refuse(*why);
        continue;
      }
      const AwaitedEvent& awaited = std::get<AwaitedEvent>(read);
      const auto began = std::chrono::steady_clock::now();
      auto matched = [&] {
        std::lock_guard l(events->m);
        const auto n = std::count_if(events->events.begin(), events->events.end(),
                                     [&](const auto& e) { return event_matches(awaited, e.first, e.second); });
        return static_cast<size_t>(n) >= awaited.count;
      };
      if (matched() || pump_while_running(*hb, matched, awaited.limit, options)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        write_line(out, {{"wait_for", awaited.name}, {"ok", true}, {"ms", ms.count()}});
      } else {
        std::lock_guard l(events->m);
        refuse(wait_for_failure(awaited, events->events, stop_asked(options)));
      }
      continue;
    }
    // {"wait_ms": n}: n ms of real time, whatever clock live detection runs on.
    if (auto wait = line.find("wait_ms"); wait != line.end()) {
      if (auto ms = read_pause(*wait)) run_for(*hb, *ms, options);
      else refuse("\"wait_ms\" needs a whole number of milliseconds up to 600000");
      continue;
    }
    if (auto wait = line.find("wait"); wait != line.end()) {
      auto ms = read_pause(*wait);
      if (!ms) refuse("\"wait\" needs a whole number of milliseconds up to 600000");
      else if (auto why = wait_line(*ms, (*app)->handle(), *hb, options)) refuse(*why);
      continue;
    }
    if (auto fetch = line.find("fetch"); fetch != line.end()) {
      std::string window = options.window;
      if (auto w = line.find("window"); w != line.end() && w->is_string()) window = *w;
      if (!fetch->is_string()) refuse("\"fetch\" needs an address (a string)");
      else write_line(out, fetch_answer(*hb, window, *fetch));
      continue;
    }
    if (auto c = line.find("capture"); c != line.end()) {
      Json answer;
      if (auto why = capture_line(*c, captures, answer)) refuse(*why);
      else write_line(out, answer);
      continue;
    }
    auto cmd = line.find("cmd");
    if (cmd == line.end() || !cmd->is_string()) {
      refuse("a line needs \"cmd\" (a string), \"transcript\", \"session\", \"wait\", \"wait_ms\", \"wait_for\", "
             "\"fetch\" or \"capture\"");
      continue;
    }
    // Moved out, never copied: a deep value costs no recursion here.
    Json args = Json::object();
    if (auto a = line.find("args"); a != line.end()) args = std::move(*a);

    std::string window = options.window;
    if (auto w = line.find("window"); w != line.end() && w->is_string()) window = *w;
    if (line.contains("raw") || line.contains("rawFile")) {
      raw_line(*hb, window, *cmd, line, out, status);
      continue;
    }
    Pending p;
    p.answer = std::make_shared<std::optional<framework::Reply>>();
    hb->call_async(window, *cmd, std::move(args), {}, [answer = p.answer](framework::Reply r) { *answer = r; });
    p.result = {{"cmd", *cmd}};
    if (auto id = line.find("id"); id != line.end()) p.result["id"] = std::move(*id);
    // A command that works for long (a speed test) may be given longer.
    std::chrono::milliseconds limit = options.answer_timeout;
    if (auto t = line.find("timeout_ms"); t != line.end() && t->is_number_integer())
      limit = std::chrono::milliseconds(std::clamp<int64_t>(t->get<int64_t>(), 1, MAX_WAIT_MS));
    p.deadline = std::chrono::steady_clock::now() + limit;
    if (auto nowait = line.find("nowait"); nowait != line.end() && *nowait == true) {
      pending.push_back(std::move(p));
      continue;
    }
    await_answer(p);
  }
  for (auto& p : pending) await_answer(p);
  hb->pump();
  say_clip_start();
  (*app)->handle().exit(0);
  int code = (*app)->finish();
  return status != 0 ? status : code;
}

}  // namespace vantora::tools
