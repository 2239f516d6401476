#include "app/commands/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/runtime.h"
#include "app/commands/audio_sinks.h"
#include "app/records/record.h"
#include "app/shell/log.h"

namespace vantora::commands {

void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.json; }

namespace {

// Answers collected from any thread.
class Answers {
 public:
  Responder responder() {
    return Responder([this](Answer a) {
      std::lock_guard<std::mutex> l(m_);
      got_.push_back(std::move(a));
      cv_.notify_all();
    });
  }
  // Blocks until n answers arrived.
  std::vector<Answer> wait(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return got_.size() >= n; });
    return got_;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(m_);
    return got_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> got_;
};

InvokeRequest json_request(std::string name, const char* body) {
  InvokeRequest r;
  r.command = std::move(name);
  r.body = *records::parse_json(body);
  return r;
}

InvokeRequest raw_request(std::string name, RawBody bytes, Headers headers) {
  InvokeRequest r;
  r.command = std::move(name);
  r.body = std::move(bytes);
  r.headers = std::move(headers);
  return r;
}

struct TestFrame {
  std::string songId;
  std::vector<std::string> lines;
};
VANTORA_RECORD(TestFrame);
VANTORA_RECORD(TestFrame) {
  static const records::RecordDesc<TestFrame> d(
      "LyricFrame", {records::field<&TestFrame::songId>("songId"),
                     records::field<&TestFrame::lines>("lines", records::Presence::Defaulted)});
  return d;
}

int g_body_runs = 0;

// Bodies that echo what they were given, on real table names.
Registry echo_registry() {
  Registry r;
  r.set("notes_save",
        wrap(
            [](Call&, std::optional<std::string> id, std::string title, std::string content,
               std::optional<std::string> display) {
              ++g_body_runs;
              return records::Json::array({id ? records::Json(*id) : records::Json(), title, content,
                                           display ? records::Json(*display) : records::Json()});
            },
            {"id", "title", "content", "displayTitle"}, Inject::State));
  r.set("notes_get", wrap([](Call&, std::string id) { return id; }, {"id"}));
  r.set("keep_awake", wrap([](Call&, bool on) { return on; }, {"on"}));
  r.set("stock_search", wrap([](Call&, std::optional<uint32_t> page) { return page; }, {"page"}));
  r.set("stage_open", wrap([](Call&, std::optional<int32_t> x) { return x; }, {"monitorX"}));
  r.set("transcription_search",
        wrap([](Call&, std::optional<int64_t> limit) { return limit; }, {"limit"}));
  r.set("encoded_recording_start", wrap([](Call&, uint16_t w) { return w; }, {"width"}));
  r.set("camera_capture_start", wrap([](Call&, uint32_t fps) { return fps; }, {"fps"}));
  r.set("service_sessions_prune_beyond", wrap([](Call&, uint64_t keep) { return keep; }, {"keep"}));
  r.set("settings_update", wrap([](Call&, records::Json u) { return u; }, {"updates"}));
  r.set("lyrics_display", wrap([](Call&, TestFrame f) { return f; }, {"frame"}));
  r.set("studio_cancel", wrap([](Call&, double x) { return x; }, {"x"}));
  r.set("notes_delete", wrap([](Call&) -> Result<void> {
          return fail(AppError::network("error sending request for url (https://api.example.org/v1/notes?token=s3cret)"));
        }));
  r.set("notes_list", wrap([](Call&) -> Result<std::vector<int64_t>> { return std::vector<int64_t>{1, -2}; }));
  r.set("ping", wrap([](Call&) { return std::string("pong"); }));
  return r;
}

class Fixture : public ::testing::Test {
 protected:
  Answer call(InvokeRequest req) {
    Answers answers;
    auto index = find_command(req.command);
    EXPECT_TRUE(dispatcher.invoke_handler(Invocation{std::move(req), answers.responder()}));
    if (command_table()[*index].route == Route::AtOnce) {
      EXPECT_EQ(answers.count(), 1u) << "commands run at once answer before returning";
    }
    return answers.wait(1).back();
  }

  WorkerPool pool{2};
  state::AppState* fake_state = reinterpret_cast<state::AppState*>(&g_body_runs);
  Dispatcher dispatcher{Services{nullptr, fake_state}, pool, echo_registry()};
};

struct ArgCase {
  const char* command;
  const char* body;
  bool ok;
  const char* answer;  // JSON text of the success value or of the failure string
};

TEST_F(Fixture, ArgumentsAreReadByKeyWithExactRejections) {
  const ArgCase cases[] = {
      {"notes_save", R"({"title":"t","content":"c"})", true, R"([null,"t","c",null])"},
      {"notes_save", R"({"id":null,"title":"t","content":"c","displayTitle":"d","x":1})", true,
       R"([null,"t","c","d"])"},
      {"notes_save", R"({"content":"c"})", false,
       R"("invalid args `title` for command `notes_save`: command notes_save missing required key title")"},
      // several bad arguments: only the first in parameter order is named
      {"notes_save", R"({"content":5})", false,
       R"("invalid args `title` for command `notes_save`: command notes_save missing required key title")"},
      {"notes_save", R"({"title":null,"content":"c"})", false,
       R"("invalid args `title` for command `notes_save`: invalid type: null, expected a string")"},
      {"notes_save", R"({"Title":"t","content":"c"})", false,
       R"("invalid args `title` for command `notes_save`: command notes_save missing required key title")"},
      {"notes_save", R"([1,2])", false,
       R"("invalid args `title` for command `notes_save`: command notes_save missing required key title")"},
      {"notes_get", R"({"id":5})", false,
       R"("invalid args `id` for command `notes_get`: invalid type: integer `5`, expected a string")"},
      {"keep_awake", R"({"on":"true"})", false,
       R"("invalid args `on` for command `keep_awake`: invalid type: string \"true\", expected a boolean")"},
      {"stock_search", R"({"page":3.0})", false,
       R"("invalid args `page` for command `stock_search`: invalid type: floating point `3.0`, expected u32")"},
      {"stock_search", R"({"page":1.5})", false,
       R"("invalid args `page` for command `stock_search`: invalid type: floating point `1.5`, expected u32")"},
      {"stock_search", R"({"page":"3"})", false,
       R"("invalid args `page` for command `stock_search`: invalid type: string \"3\", expected u32")"},
      {"stock_search", R"({"page":-1})", false,
       R"("invalid args `page` for command `stock_search`: invalid value: integer `-1`, expected u32")"},
      {"stock_search", R"({"page":null})", true, "null"},
      {"stock_search", R"({})", true, "null"},
      {"stock_search", R"({"page":4294967295})", true, "4294967295"},
      {"stage_open", R"({"monitorX":2147483648})", false,
       R"("invalid args `monitorX` for command `stage_open`: invalid value: integer `2147483648`, expected i32")"},
      {"stage_open", R"({"monitorX":-2147483648})", true, "-2147483648"},
      {"transcription_search", R"({"limit":-1})", true, "-1"},
      {"encoded_recording_start", R"({"width":70000})", false,
       R"("invalid args `width` for command `encoded_recording_start`: invalid value: integer `70000`, expected u16")"},
      {"camera_capture_start", R"({"fps":29.97})", false,
       R"("invalid args `fps` for command `camera_capture_start`: invalid type: floating point `29.97`, expected u32")"},
      {"service_sessions_prune_beyond", R"({"keep":18446744073709551615})", true,
       "18446744073709551615"},
      {"service_sessions_prune_beyond", R"({"keep":2.5})", false,
       R"("invalid args `keep` for command `service_sessions_prune_beyond`: invalid type: floating point `2.5`, expected u64")"},
      {"settings_update", R"({"updates":null})", true, "null"},
      {"settings_update", R"({"updates":{"b":1,"a":[2.0]}})", true, R"({"a":[2.0],"b":1})"},
      {"settings_update", R"({})", false,
       R"("invalid args `updates` for command `settings_update`: command settings_update missing required key updates")"},
      {"lyrics_display", R"({"frame":{"songId":"s"}})", true, R"({"songId":"s","lines":[]})"},
      {"lyrics_display", R"({"frame":["s",["a"]]})", true, R"({"songId":"s","lines":["a"]})"},
      {"lyrics_display", R"({"frame":["s",[],1]})", false,
       R"("invalid args `frame` for command `lyrics_display`: invalid length 3, expected fewer elements in array")"},
      {"lyrics_display", R"({"frame":null})", false,
       R"("invalid args `frame` for command `lyrics_display`: invalid type: null, expected struct LyricFrame")"},
      {"lyrics_display", R"({"frame":{"SongId":"s"}})", false,
       R"("invalid args `frame` for command `lyrics_display`: missing field `songId`")"},
      {"lyrics_display", R"({})", false,
       R"("invalid args `frame` for command `lyrics_display`: command lyrics_display missing required key frame")"},
      {"studio_cancel", R"({"x":100})", true, "100.0"},
      {"notes_list", R"(null)", true, "[1,-2]"},
      // the later of two equal keys is read
      {"notes_get", R"({"id":1,"id":"b"})", true, R"("b")"},
  };
  for (const auto& c : cases) {
    Answer a = call(json_request(c.command, c.body));
    EXPECT_EQ(a, (Answer{c.ok, c.answer})) << c.command << " " << c.body;
  }
}

TEST_F(Fixture, ABadArgumentNeverRunsTheBody) {
  g_body_runs = 0;
  call(json_request("notes_save", R"({"title":"t","content":1})"));
  call(raw_request("notes_save", {1, 2}, {}));
  EXPECT_EQ(g_body_runs, 0);
  call(json_request("notes_save", R"({"title":"t","content":"c"})"));
  EXPECT_EQ(g_body_runs, 1);
}

TEST_F(Fixture, RawPayloadsToKeyedCommandsAreRefused) {
  EXPECT_EQ(call(raw_request("notes_save", {}, {})).json,
            R"("invalid args `id` for command `notes_save`: command notes_save expected a value for key id but the IPC call used a bytes payload")");
  EXPECT_EQ(call(raw_request("stock_search", {1}, {})).json,
            R"("invalid args `page` for command `stock_search`: command stock_search expected a value for key page but the IPC call used a bytes payload")");
  // A command that reads no argument accepts any payload.
  EXPECT_EQ(call(raw_request("ping", {1, 2, 3}, {})), (Answer{true, R"("pong")"}));
}

TEST_F(Fixture, InjectedStateMissingIsRefusedBeforeArguments) {
  WorkerPool p{1};
  Dispatcher d{Services{}, p, echo_registry()};
  Answers answers;
  ASSERT_TRUE(d.invoke_handler(Invocation{json_request("notes_save", "{}"), answers.responder()}));
  EXPECT_EQ(answers.wait(1)[0].json,
            R"("no state is registered for key `state` on command `notes_save`")");
}

TEST_F(Fixture, BodyErrorsAreRedactedAndTheOriginalLoggedOnce) {
  auto before = recent_diag_lines().size();
  Answer a = call(json_request("notes_delete", "{}"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json.find("example.org"), std::string::npos) << a.json;
  EXPECT_EQ(a.json.find("s3cret"), std::string::npos) << a.json;
  EXPECT_NE(a.json.find("could not reach the server"), std::string::npos) << a.json;
  auto lines = recent_diag_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().tag, "api");
  EXPECT_EQ(lines.back().level, "error");
  EXPECT_NE(lines.back().msg.find("api.example.org"), std::string::npos) << lines.back().msg;
}

// ---- raw bodies ---------------------------------------------------------------

RawBody floats_le(const std::vector<uint32_t>& bits) {
  RawBody out;
  for (uint32_t b : bits)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(b >> (8 * k)));
  return out;
}

TEST(RawBodies, HeadersAreCheckedFirstInOrder) {
  struct Case {
    Headers headers;
    bool json;
    size_t bytes;
    const char* answer;
  };
  const Headers good{{"x-rate", "48000"}, {"x-channels", "2"}, {"x-samples", "480"}};
  const Case cases[] = {
      {{}, false, 0, R"("missing/invalid x-rate header")"},
      {{}, true, 0, R"("missing/invalid x-rate header")"},
      {{{"x-rate", "7999"}, {"x-channels", "2"}, {"x-samples", "480"}}, false, 3840,
       R"("missing/invalid x-rate header")"},
      {{{"x-rate", " 48000"}, {"x-channels", "2"}, {"x-samples", "480"}}, false, 3840,
       R"("missing/invalid x-rate header")"},
      {{{"x-rate", "48000.0"}, {"x-channels", "2"}, {"x-samples", "480"}}, false, 3840,
       R"("missing/invalid x-rate header")"},
      {{{"x-rate", "+48000"}, {"x-channels", "2"}, {"x-samples", "480"}}, false, 3840, "null"},
      {{{"X-Rate", "48000"}, {"x-channels", "17"}, {"x-samples", "480"}}, false, 3840,
       R"("missing/invalid x-channels header")"},
      {{{"x-rate", "48000"}, {"x-channels", "2"}, {"x-samples", "48001"}}, false, 3840,
       R"("missing/invalid x-samples header")"},
      {good, true, 0, R"("expected raw body")"},
      {good, false, 3839, R"("audio block size mismatch")"},
      {good, false, 3844, R"("audio block size mismatch")"},
      {good, false, 3840, "null"},
  };
  WorkerPool pool{1};
  Dispatcher d{Services{}, pool};
  for (const char* name : {"room_sound_push", "ndi_output_audio"}) {
    for (const auto& c : cases) {
      InvokeRequest req;
      req.command = name;
      req.headers = c.headers;
      if (c.json) req.body = records::Json::object();
      else req.body = RawBody(c.bytes, 0);
      Answers answers;
      ASSERT_TRUE(d.invoke_handler(Invocation{std::move(req), answers.responder()}));
      EXPECT_EQ(answers.wait(1)[0].json, c.answer) << name << " " << c.bytes;
    }
  }
}

TEST(RawBodies, SamplesConvertBitForBit) {
  const std::vector<uint32_t> bits = {
      0x3f800000,  // 1.0
      0x80000000,  // -0.0
      0x7fc00001,  // a quiet NaN with payload
      0xffc00000,  // negative NaN
      0x7f800001,  // a signalling NaN
      0x00000001,  // smallest denormal
      0x807fffff,  // largest negative denormal
      0x7f800000,  // +inf
      0xc0490fdb,  // -pi
      0x00800000,  // smallest normal
  };
  std::vector<AudioBlock> got;
  std::vector<std::string> ids;
  set_room_sound_sink([&](AudioBlock b) { got.push_back(std::move(b)); });
  set_ndi_audio_sink([&](const std::string& id, AudioBlock b) {
    ids.push_back(id);
    got.push_back(std::move(b));
  });
  WorkerPool pool{1};
  Dispatcher d{Services{}, pool};
  auto send = [&](const char* name, Headers h) {
    Answers answers;
    d.invoke_handler(Invocation{raw_request(name, floats_le(bits), std::move(h)), answers.responder()});
    return answers.wait(1)[0];
  };
  const Headers h{{"x-rate", "8000"}, {"x-channels", "2"}, {"x-samples", "5"}};
  EXPECT_TRUE(send("room_sound_push", h).ok);
  Headers present = h;
  present.add("x-id", "present");
  EXPECT_TRUE(send("ndi_output_audio", present).ok);
  Headers odd = h;
  odd.add("x-id", "\x01");  // unreadable id: the external output
  EXPECT_TRUE(send("ndi_output_audio", odd).ok);
  Headers empty = h;
  empty.add("x-id", "");
  EXPECT_EQ(send("ndi_output_audio", empty).json, R"("unknown NDI output id ''")");
  set_room_sound_sink({});
  set_ndi_audio_sink({});

  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(ids, (std::vector<std::string>{"present", "external"}));
  for (const auto& b : got) {
    EXPECT_EQ(b.rate, 8000);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.samples, 5);
    ASSERT_EQ(b.data.size(), bits.size());
    for (size_t i = 0; i < bits.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(b.data[i]), bits[i]) << i;
  }
}

// ---- the table ------------------------------------------------------------------

TEST(Table, EveryNameIsEitherBuiltOrListedAsPending) {
  Registry r;
  register_all_commands(r);
  std::set<std::string_view> pending(pending_commands().begin(), pending_commands().end());
  EXPECT_EQ(pending.size(), pending_commands().size()) << "a name is listed twice";
  for (auto p : pending) EXPECT_TRUE(find_command(p).has_value()) << p << " is not a command";
  for (const auto& c : command_table()) {
    EXPECT_NE(r.has(c.name), pending.contains(c.name)) << c.name;
  }
  EXPECT_EQ(command_table().size(), COMMAND_COUNT);
  size_t tasks = std::count_if(command_table().begin(), command_table().end(),
                               [](const CommandName& c) { return c.route == Route::Task; });
  size_t raw = std::count_if(command_table().begin(), command_table().end(),
                             [](const CommandName& c) { return c.raw_body; });
  EXPECT_EQ(tasks, 149u);
  EXPECT_EQ(raw, 7u);
}

// Every name reaches its handler on its route. Probe handlers stand in for
// the bodies, so no real work (windows, devices, restarts) runs here.
TEST(Table, EveryNameDispatchesOnItsRouteAndAnswersOnce) {
  Registry probes;
  for (const auto& c : command_table()) {
    probes.set(c.name, [](Call& call) {
      call.answer(std::make_pair(call.name(), std::hash<std::thread::id>()(std::this_thread::get_id())));
    });
  }
  WorkerPool pool{4};
  Dispatcher d{Services{}, pool, std::move(probes)};
  const auto loop = std::hash<std::thread::id>()(std::this_thread::get_id());
  Answers answers;
  for (const auto& c : command_table()) {
    ASSERT_TRUE(d.invoke_handler(Invocation{json_request(std::string(c.name), "{}"), answers.responder()}))
        << c.name;
  }
  auto got = answers.wait(COMMAND_COUNT);
  std::set<std::string> answered;
  for (const auto& a : got) {
    auto v = records::from_json<std::pair<std::string, uint64_t>>(*records::parse_json(a.json));
    ASSERT_TRUE(v.has_value()) << a.json;
    auto index = find_command(v->first);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(v->second == loop, command_table()[*index].route == Route::AtOnce) << v->first;
    EXPECT_TRUE(answered.insert(v->first).second) << v->first << " answered twice";
  }
  EXPECT_EQ(answered.size(), COMMAND_COUNT);
}

TEST(Table, PendingNamesSayTheyAreNotAvailableYet) {
  WorkerPool pool{2};
  Dispatcher d{Services{}, pool};
  for (auto name : pending_commands()) {
    Answers answers;
    ASSERT_TRUE(d.invoke_handler(Invocation{json_request(std::string(name), "{}"), answers.responder()}));
    EXPECT_EQ(answers.wait(1)[0], (Answer{false, "\"" + std::string(name) + " is not available yet\""}));
  }
}

// The shell's bodies as the page reaches them (only those without outside
// effects are called here).
TEST(Table, ShellCommandsReadTheirKeys) {
  WorkerPool pool{1};
  Dispatcher d{Services{}, pool};
  auto call = [&](const char* name, const char* body) {
    Answers answers;
    EXPECT_TRUE(d.invoke_handler(Invocation{json_request(name, body), answers.responder()}));
    return answers.wait(1)[0];
  };
  Answer platform = call("app_platform", "{}");
  EXPECT_TRUE(platform.ok);
  EXPECT_EQ(platform.json.rfind(R"({"os":)", 0), 0u) << platform.json;
  EXPECT_EQ(call("open_external", R"({"url":"file:///etc/passwd"})"),
            (Answer{false, R"("invalid input: only http(s) URLs may be opened")"}));
  EXPECT_EQ(call("diag_verify_support_code", R"({"code":5})"),
            (Answer{false, R"("invalid args `code` for command `diag_verify_support_code`: invalid type: integer `5`, expected a string")"}));
  EXPECT_EQ(call("diag_log_js", R"({"tag":"page","msg":"hello from the page","level":null})"),
            (Answer{true, "null"}));
  auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().tag, "page");
  EXPECT_EQ(lines.back().level, "info");
  Answer id = call("diag_support_id", "{}");
  EXPECT_TRUE(id.ok) << id.json;
}

TEST(Table, VirtualCameraNamesShareOneAnswer) {
  WorkerPool pool{1};
  Dispatcher d{Services{}, pool};
  for (const char* name : {"vcam_open_approval", "vcam_set_up"}) {
    Answers answers;
    ASSERT_TRUE(d.invoke_handler(Invocation{json_request(name, "[1]"), answers.responder()}));
    EXPECT_EQ(answers.wait(1)[0], (Answer{true, "null"}));
  }
}

std::vector<std::string> near_misses(std::string_view name) {
  std::string n(name);
  std::vector<std::string> out;
  for (size_t i = 0; i < n.size(); ++i) {
    std::string up = n;
    if (up[i] >= 'a' && up[i] <= 'z') {
      up[i] = static_cast<char>(up[i] - 'a' + 'A');
      out.push_back(up);
    }
    std::string cut = n;
    cut.erase(i, 1);
    out.push_back(cut);
  }
  out.push_back(" " + n);
  out.push_back(n + "\n");
  out.push_back(n + " ");
  out.push_back(n + "s");
  out.push_back(n + "_x");
  out.push_back("plugin:x|" + n);
  return out;
}

TEST(Table, NearMissNamesAreNotFoundAndLeftUnanswered) {
  WorkerPool pool{1};
  Dispatcher d{Services{}, pool};
  std::set<std::string_view> names;
  for (const auto& c : command_table()) names.insert(c.name);
  size_t checked = 0;
  for (const auto& c : command_table()) {
    for (const auto& miss : near_misses(c.name)) {
      if (names.contains(miss)) continue;  // the variant happens to be another command
      Answers answers;
      EXPECT_FALSE(d.invoke_handler(Invocation{json_request(miss, "{}"), answers.responder()})) << miss;
      EXPECT_EQ(answers.count(), 0u) << miss;
      ++checked;
    }
  }
  EXPECT_GT(checked, 5000u);
  for (std::string miss : {"", "Ping", " ping", "ping\n", "pin", "pingg", "ping\t"}) {
    Answers answers;
    EXPECT_FALSE(d.invoke_handler(Invocation{json_request(miss, "{}"), answers.responder()}));
  }
  Answers answers;
  EXPECT_FALSE(d.invoke_handler(Invocation{json_request(std::string("ping\0", 5), "{}"), answers.responder()}));
  EXPECT_EQ(not_found_text("Ping"), "Command Ping not found");
}

TEST(Table, RandomNamesNeverCrashTheDispatcher) {
  // The lookup alone, against a plain set as the oracle.
  std::set<std::string, std::less<>> names;
  for (const auto& c : command_table()) names.emplace(c.name);
  std::mt19937_64 rng(42);
  std::string s;
  for (int i = 0; i < 300'000; ++i) {
    s.clear();
    if (i % 3 == 0) {
      s = command_table()[rng() % COMMAND_COUNT].name;
      s[rng() % s.size()] = static_cast<char>(rng());
    } else {
      size_t len = rng() % 40;
      for (size_t k = 0; k < len; ++k) s += static_cast<char>(rng());
    }
    ASSERT_EQ(find_command(s).has_value(), names.contains(s)) << s;
  }
  // Random payloads through the argument readers of every kind: the echo
  // bodies, every other name left without a body.
  WorkerPool pool{2};
  int runs = 0;
  Dispatcher d{Services{nullptr, reinterpret_cast<state::AppState*>(&runs)}, pool, echo_registry()};
  Answers answers;
  size_t expected = 0;
  const char* pieces[] = {"{", "}", "[", "]", ",", ":", "null", "1.5", "-1", "\"title\"", "\"id\"",
                          "\"content\"", "\"page\"", "\"frame\"", "true", "70000", "\"x\""};
  for (int i = 0; i < 3000; ++i) {
    InvokeRequest req;
    req.command = command_table()[rng() % COMMAND_COUNT].name;
    std::string text;
    for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k) text += pieces[rng() % std::size(pieces)];
    if (auto v = records::parse_json(text)) req.body = std::move(*v);
    if (rng() % 2) {
      RawBody bytes(rng() % 64);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      req.body = std::move(bytes);
    }
    req.headers.add("x-rate", std::to_string(rng() % 200000));
    if (d.invoke_handler(Invocation{std::move(req), answers.responder()})) ++expected;
  }
  EXPECT_EQ(answers.wait(expected).size(), expected);
}

// ---- tasks -----------------------------------------------------------------------

class Tasks : public ::testing::TestWithParam<bool> {
 protected:
  // The worker pool, or the program's runtime.
  std::unique_ptr<TaskSpawner> make_spawner() {
    if (!GetParam()) return std::make_unique<WorkerPool>(2);
    base::RuntimeOptions options;
    options.name = "test";
    options.workers = 2;
    runtime = std::make_unique<base::Runtime>(options);
    return std::make_unique<RuntimeSpawner>(*runtime);
  }
  std::unique_ptr<base::Runtime> runtime;
};
INSTANTIATE_TEST_SUITE_P(Spawners, Tasks, ::testing::Bool());

TEST_P(Tasks, AnswerInFinishingOrder) {
  std::promise<void> second_done;
  auto second_done_f = second_done.get_future().share();
  Registry r;
  r.set("settings_get", wrap([second_done_f](Call&) {
          second_done_f.wait();  // the first call ends only after the second
          return std::string("first");
        }));
  r.set("stt_validate_key", wrap([](Call&) { return std::string("second"); }));
  auto pool = make_spawner();
  Dispatcher d{Services{}, *pool, std::move(r)};
  Answers answers;
  std::vector<std::string> order;
  std::mutex m;
  auto responder = [&](std::promise<void>* done) {
    return Responder([&, done](Answer a) {
      {
        std::lock_guard<std::mutex> l(m);
        order.push_back(a.json);
      }
      if (done) done->set_value();
      answers.responder().succeed(a.json);
    });
  };
  ASSERT_TRUE(d.invoke_handler(Invocation{json_request("settings_get", "{}"), responder(nullptr)}));
  ASSERT_TRUE(d.invoke_handler(Invocation{json_request("stt_validate_key", "{}"), responder(&second_done)}));
  answers.wait(2);
  EXPECT_EQ(order, (std::vector<std::string>{R"("second")", R"("first")"}));
}

TEST_P(Tasks, APanickingTaskAnswersItsFallbackOnce) {
  base::set_panic_hook([](const base::PanicInfo&) {});
  Registry r;
  r.set("vcam_stop", wrap([](Call&) { base::panic("driver gone"); }), records::Json(nullptr));
  r.set("ndi_available", wrap([](Call&) -> bool { throw std::runtime_error("x"); }),
        records::Json(false));
  r.set("vcam_status", wrap([](Call&) -> bool { throw std::runtime_error("x"); }));
  r.set("room_sound_devices", wrap([](Call&) -> Result<std::vector<std::string>> {
          auto devices = blocking_work([]() -> std::vector<std::string> { base::panic("no ALSA"); });
          if (!devices) return fail(AppError::msg("device listing ended without a result"));
          return *devices;
        }));
  r.set("vcam_start", [](Call& c) {
    c.answer_json_text("1");
    c.answer_json_text("2");  // refused: a call is answered once
    base::panic("after answering");
  });
  auto pool = make_spawner();
  Dispatcher d{Services{}, *pool, std::move(r)};
  const std::pair<const char*, Answer> cases[] = {
      {"vcam_stop", {true, "null"}},
      {"ndi_available", {true, "false"}},
      {"vcam_status", {false, R"("the work of vcam_status ended without a result")"}},
      {"vcam_start", {true, "1"}},
      {"room_sound_devices", {false, R"("device listing ended without a result")"}},
  };
  uint64_t refused_before = Responder::refused_second_answers();
  for (const auto& [name, expected] : cases) {
    Answers answers;
    ASSERT_TRUE(d.invoke_handler(Invocation{json_request(name, "{}"), answers.responder()}));
    auto got = answers.wait(1);
    EXPECT_EQ(got[0], expected) << name;
  }
  pool.reset();  // every task has ended
  if (runtime) runtime->shutdown();
  EXPECT_EQ(Responder::refused_second_answers(), refused_before + 1);
  base::set_panic_hook(nullptr);
}

// A first step answers on the calling thread before invoke_handler returns,
// or leaves the rest of the call to a worker; a fault in either still
// answers the call once, and the plain handler never runs beside them.
TEST_P(Tasks, AFirstStepAnswersAtOnceOrLeavesTheRestToATask) {
  base::set_panic_hook([](const base::PanicInfo&) {});
  const auto caller = std::this_thread::get_id();
  std::atomic<int> handler_runs{0};
  Registry r;
  const char* names[] = {"vcam_stop", "vcam_status", "ndi_available", "room_sound_devices", "vcam_start"};
  for (const char* name : names) {
    r.set(name, [&](Call& c) { ++handler_runs; c.answer_json_text("\"handler\""); }, records::Json("fallback"));
  }
  // Answers at once from the body it was given.
  r.set_first_step("vcam_stop", [](Call& c) -> TaskRest {
    c.answer_json_text(records::write_json(*c.request().json()));
    return {};
  });
  // Leaves the rest; the worker sees the same request and says where it ran.
  r.set_first_step("vcam_status", [caller](Call&) -> TaskRest {
    return [caller](Call& c) {
      c.answer_json_text(std::this_thread::get_id() == caller ? "\"caller\"" : records::write_json(*c.request().json()));
    };
  });
  r.set_first_step("ndi_available", [](Call&) -> TaskRest { base::panic("step"); });
  r.set_first_step("room_sound_devices", [](Call&) -> TaskRest { return {}; });
  r.set_first_step("vcam_start", [](Call&) -> TaskRest { return [](Call&) { base::panic("rest"); }; });
  auto pool = make_spawner();
  Dispatcher d{Services{}, *pool, std::move(r)};
  const struct {
    const char* name;
    bool at_once;
    Answer expected;
  } cases[] = {
      {"vcam_stop", true, {true, "[7]"}},
      {"vcam_status", false, {true, "[7]"}},
      {"ndi_available", true, {true, R"("fallback")"}},
      {"room_sound_devices", true, {false, R"("the work of room_sound_devices ended without a result")"}},
      {"vcam_start", false, {true, R"("fallback")"}},
  };
  for (const auto& c : cases) {
    Answers answers;
    ASSERT_TRUE(d.invoke_handler(Invocation{json_request(c.name, "[7]"), answers.responder()}));
    if (c.at_once) {
      EXPECT_EQ(answers.count(), 1u) << c.name << " answers before invoke_handler returns";
    }
    EXPECT_EQ(answers.wait(1)[0], c.expected) << c.name;
  }
  pool.reset();
  if (runtime) runtime->shutdown();
  EXPECT_EQ(handler_runs.load(), 0);
  base::set_panic_hook(nullptr);
}

}  // namespace
}  // namespace vantora::commands
