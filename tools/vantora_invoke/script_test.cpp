/*
 * Feeds whole scripts to run_script as text and checks the JSON lines and the exit code that come
 * back, with real commands, events, live detection and settings behind them. The tests go through
 * run(), which starts on an emptied app-data folder, optionally with a settings.json, and parses
 * the output into a list in the order written. That order is itself under test in many cases, so
 * events and answers are often gathered into one list before comparing. Tests about pauses set
 * virtual_time and step the clock with "wait" lines, while those about "wait_ms" and "wait_for"
 * spend real time.
 */
#include "tools/vantora_invoke/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/test_folder.h"

namespace vantora::tools {
namespace {

// Runs the script on a fresh app-data folder, holding settings.json when given.
std::vector<nlohmann::json> run(const std::string& script, int* code = nullptr,
                                std::optional<std::string> settings = std::nullopt, ScriptOptions o = {}) {
  // The options come by value, so this overwrites the folder in the copy and a caller can reuse
  // its ScriptOptions for a second run. The process id keeps test processes running side by side
  // apart, but two runs within one process share the path, hence the removal before the start as
  // well as after it.
  o.app_data_dir = std::filesystem::path(::testing::TempDir()) / ("invoke-" + std::to_string(getpid()));
  std::filesystem::remove_all(o.app_data_dir);
  if (settings) {
    std::filesystem::create_directories(o.app_data_dir);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the core starts and reads them.
    std::ofstream(o.app_data_dir / "settings.json") << *settings;
  }
  std::istringstream in(script);
  std::ostringstream out;
  int c = run_script(in, out, o);
  // The folder is gone before the caller sees the result, so a test can judge a run by its output,
  // code and reason lines, not by files left behind.
  std::filesystem::remove_all(o.app_data_dir);
  if (code) *code = c;
  std::vector<nlohmann::json> lines;
  std::istringstream got(out.str());
  // Parsing throws on a line that is not JSON, so stray text in the output fails whichever test is
  // running.
  for (std::string l; std::getline(got, l);) lines.push_back(nlohmann::json::parse(l));
  return lines;
}

// Six input lines give five output lines: the comment and the blank line give none, and the emit
// gives two, first its event and then its own answer.
TEST(VantoraInvoke, RunsCommandsInOrderAndPrintsAnswersAndEvents) {
  int code = -1;
  auto lines = run(
      "# a comment\n"
      "{\"cmd\":\"ping\",\"id\":1}\n"
      "\n"
      "{\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"marker\",\"payload\":{\"n\":2}}}\n"
      "{\"cmd\":\"no_such_command\"}\n"
      "{\"cmd\":\"plugin:app|version\"}\n",
      &code);
  // A fatal check, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"cmd":"ping","id":1,"ok":true,"value":"pong"})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"event":"marker","payload":{"n":2}})"));
  EXPECT_EQ(lines[2]["cmd"], "plugin:event|emit");
  // An unknown command was still sent and answered, with an error. That differs from a line that
  // cannot be run, so the exit code stays 0.
  EXPECT_EQ(lines[3]["error"], "Command no_such_command not found");
  EXPECT_EQ(lines[4]["value"], "2.2.1");
  EXPECT_EQ(code, 0);
}

// A command sent with "nowait" lets the next lines run; its answer still
// comes, once, by an "await" line or the script's end.
TEST(VantoraInvoke, CommandsSentWithoutWaitingAreAnsweredOnce) {
  int code = -1;
  auto lines = run(
      "{\"cmd\":\"ping\",\"id\":1,\"nowait\":true}\n"
      "{\"cmd\":\"ping\",\"id\":2}\n"
      "{\"await\":true}\n"
      "{\"cmd\":\"no_such_command\",\"id\":3,\"nowait\":true}\n",
      &code);
  // A multiset keeps duplicates, so an answer written twice shows up as a second copy of its id.
  // It also leaves open whether 1 or 2 is answered first, which the script does not fix.
  std::multiset<int> ids;
  for (const auto& l : lines) {
    ASSERT_TRUE(l.contains("id")) << l;
    ids.insert(l["id"].get<int>());
    EXPECT_EQ(l["ok"], l["id"] != 3) << l;
  }
  EXPECT_EQ(ids, (std::multiset<int>{1, 2, 3}));
  // The "await" line has collected the answer to 1 before the third command is even sent, and no
  // line follows that command, so its answer can come only at the script's end.
  EXPECT_EQ(lines.back()["id"], 3) << "the last is answered at the end";
  EXPECT_EQ(code, 0);
}

// "wait_for" ends as soon as its event has come: one that came while an
// earlier line ran, or one that comes while it waits (a command sent
// without waiting emits it then); with a count, only once that many have
// come; one of the right name without the awaited text does not end the
// wait. At the deadline the line is refused, naming what it awaited and
// what came instead.
TEST(VantoraInvoke, WaitForEndsOnTheEventOrSaysWhatCameInstead) {
  const std::string emit_a = R"({"cmd":"plugin:event|emit","args":{"event":"marker","payload":{"n":"a"}}})";
  const std::string emit_b_later =
      R"({"cmd":"plugin:event|emit","args":{"event":"marker","payload":{"n":"b"}},"nowait":true})";
  // One script with what its waits should give. The ok list has one entry for each "wait_for"
  // line, false meaning the line was refused, and error_holds is a part of the joined error texts,
  // or null when no error text is checked.
  struct Case {
    const char* name;
    std::string script;
    std::vector<bool> ok;  // the wait_for lines' answers, in order
    const char* error_holds = nullptr;
  };
  // The awaited text is sought in the whole event line, so most needles carry their JSON quotes: a
  // bare a would also be found in "marker" and "payload". In "counted", one event has come when
  // the first wait asks for one and passes. The second asks for two and is refused after 200 ms,
  // the unwaited emit brings the second event, and the third wait then passes because the count
  // runs from the script's beginning, not from the wait's.
  const std::vector<Case> cases = {
      {"came before", emit_a + "\n" + R"({"wait_for":{"event":"marker","text":"\"a\""}})", {true}},
      {"comes while waiting", emit_b_later + "\n" + R"({"wait_for":{"event":"marker","text":["\"n\"","\"b\""]}})",
       {true}},
      {"counted",
       emit_a + "\n" + R"({"wait_for":{"event":"marker"}})" + "\n" +
           R"({"wait_for":{"event":"marker","count":2},"timeout_ms":200})" + "\n" + emit_b_later + "\n" +
           R"({"wait_for":{"event":"marker","count":2}})" + "\n" + R"({"wait_for":{"event":"marker","text":"a"}})",
       {true, false, true, true},
       "2 \"marker\" events did not come within 200 ms (1 came); of that kind came 1"},
      {"the text is not there",
       emit_a + "\n" + R"({"wait_for":{"event":"marker","text":"\"z\""},"timeout_ms":200})",
       {false},
       R"(a "marker" event with "\"z\"" did not come within 200 ms; of that kind came 1, the last: {"event":"marker","payload":{"n":"a"}})"},
      {"another kind came",
       emit_a + "\n" + R"({"wait_for":{"event":"scripture_detected"},"timeout_ms":200})",
       {false},
       "none of that kind came, only marker x1"},
      {"bad line",
       R"({"wait_for":{"text":"x"}})" "\n" R"({"wait_for":{"event":"e","text":[1]}})" "\n"
       R"({"wait_for":{"event":"e","count":0}})",
       {false, false, false},
       "\"wait_for\" needs {\"event\": name"},
  };
  for (const auto& c : cases) {
    int code = -1;
    // Real time is measured because a wait that missed its event and sat until its deadline would
    // be slow as well as wrong.
    const auto began = std::chrono::steady_clock::now();
    auto lines = run(c.script, &code);
    const auto took = std::chrono::steady_clock::now() - began;
    std::vector<bool> ok;
    std::string errors;
    for (const auto& l : lines) {
      // A wait that succeeded is written with a "wait_for" key, a refused one with a "line" number
      // instead. Both go into one list in output order, so the list lines up with the waits in the
      // script. Answers to the emits carry neither key and are passed over.
      if (l.contains("wait_for")) ok.push_back(l["ok"]);
      if (l.contains("line")) {
        ok.push_back(false);
        errors += l["error"].get<std::string>() + "\n";
      }
    }
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.error_holds) {
      EXPECT_NE(errors.find(c.error_holds), std::string::npos) << c.name << ": " << errors;
    }
    // The expected code follows from the case itself: one refused wait is enough for 1. For
    // "counted", with true, false, true, true, it is 1 although the later waits succeeded.
    EXPECT_EQ(code, std::find(c.ok.begin(), c.ok.end(), false) == c.ok.end() ? 0 : 1) << c.name;
    // A wait that found its event did not sit out the default 30 s.
    EXPECT_LT(took, std::chrono::seconds(25)) << c.name;
  }
}

// Four bad lines are refused one by one and the script goes on to the ping. A wait of -5 is
// refused but one of 0 is valid and writes nothing, so six lines in give five out.
TEST(VantoraInvoke, ReportsLinesItCannotRun) {
  int code = -1;
  auto lines = run("not json\n[1]\n{\"args\":{}}\n{\"wait_ms\":-5}\n{\"wait_ms\":0}\n{\"cmd\":\"ping\"}\n", &code);
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    // Script lines are numbered from 1, while the list counts from 0.
    EXPECT_EQ(lines[i]["line"], i + 1);
    EXPECT_FALSE(lines[i]["ok"]);
  }
  EXPECT_TRUE(lines[4]["ok"]) << "a wait says nothing";
  EXPECT_EQ(code, 1);
}

// An idle program sends the loop nothing: each wait still ends on its time,
// not a second later. Three waits against the same script without them, so
// the start-up's own time drops out.
TEST(VantoraInvoke, WaitMsTakesItsTimeOnAnIdleProgram) {
  // Measures a whole run, start-up and folder removal included, and checks that the waits wrote
  // nothing. The message after the check is built only on failure, so front() is not reached on an
  // empty list.
  auto timed = [](const std::string& script) {
    const auto began = std::chrono::steady_clock::now();
    auto lines = run(script);
    EXPECT_TRUE(lines.empty()) << lines.front().dump();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  };
  const auto bare = timed("");
  const auto waited = timed("{\"wait_ms\":300}\n{\"wait_ms\":300}\n{\"wait_ms\":300}\n");
  // Three waits of 300 ms cannot take less than 900 ms in all. The upper bound leaves 1500 ms of
  // slack beyond that, yet waits that each ended a second late would add up to 3900 ms and fail.
  EXPECT_GE(waited.count(), 900);
  EXPECT_LT((waited - bare).count(), 2400) << "three waits of 300 ms took " << waited.count() << " ms, the bare start "
                                           << bare.count() << " ms";
}

// Spoken number words must come out as numbers, chapter 8 and verse 28, and with no saved settings
// the verse text is taken from the KJV. Nothing here sets virtual time, so the first line settles
// on the real clock.
TEST(VantoraInvoke, TranscriptLinesGoThroughLiveDetection) {
  int code = -1;
  auto lines = run(
      "{\"transcript\":{\"text\":\"turn with me to Romans chapter eight verse twenty eight\",\"isFinal\":true}}\n"
      "{\"transcript\":{\"isFinal\":true}}\n",
      &code);
  std::vector<nlohmann::json> detected, refused;
  for (const auto& l : lines) {
    if (l.value("event", "") == "scripture_detected") detected.push_back(l["payload"]);
    // Event lines have no "ok", and indexing a const JSON object with a missing key is undefined
    // behaviour, so contains() has to come first.
    if (l.contains("ok") && !l["ok"].get<bool>()) refused.push_back(l);
  }
  // Only the line without text is refused: the first settles.
  ASSERT_EQ(refused.size(), 1u) << refused.front().dump();
  EXPECT_EQ(refused[0]["line"], 2);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0]["reference"]["book"], "Romans");
  EXPECT_EQ(detected[0]["reference"]["chapter"], 8);
  EXPECT_EQ(detected[0]["reference"]["verseStart"], 28);
  EXPECT_EQ(detected[0]["translation"], "KJV");
  EXPECT_TRUE(detected[0]["text"].get<std::string>().starts_with("And we know that all things work together for good"));
  EXPECT_EQ(code, 1);  // the second line has no text
}

// A session opened as a Start opens it: finals with their words are stored,
// interims are not, a detected reference is recorded, and the history
// commands see it all.
TEST(VantoraInvoke, FinalsAndDetectionsReachTheTranscriptHistory) {
  // Virtual time lets the four-second pause in the script pass at once.
  ScriptOptions o;
  o.virtual_time = true;
  int code = -1;
  auto lines = run(
      "{\"session\":\"start\",\"sttMode\":\"enhanced\"}\n"
      "{\"transcript\":{\"text\":\"good morning church\",\"isFinal\":false}}\n"
      "{\"transcript\":{\"text\":\"good morning church\",\"isFinal\":true,"
      "\"words\":[{\"text\":\"good\",\"start\":1,\"end\":2},{\"text\":\"morning\",\"start\":2,\"end\":3}]}}\n"
      "{\"wait\":4000}\n"
      "{\"transcript\":{\"text\":\"turn with me to Romans chapter eight verse twenty eight\",\"isFinal\":true}}\n"
      "{\"session\":\"end\"}\n"
      "{\"cmd\":\"transcription_get_sessions\",\"args\":{}}\n"
      "{\"cmd\":\"transcription_search\",\"args\":{\"query\":\"romans eig\"}}\n"
      "{\"transcript\":{\"text\":\"after the end\",\"isFinal\":true}}\n"
      "{\"session\":\"again\"}\n",
      &code, std::nullopt, o);
  // Left empty until the matching answer is seen, so a command that never answered is told apart
  // from one that answered with an empty list.
  std::optional<nlohmann::json> sessions, hits;
  std::string id;
  for (const auto& l : lines) {
    if (l.value("session", "") == "start") id = l.value("id", "");
    if (l.value("cmd", "") == "transcription_get_sessions") sessions = l["value"];
    if (l.value("cmd", "") == "transcription_search") hits = l["value"];
  }
  // The id stays empty when no start line was written, so the length check catches that too.
  ASSERT_EQ(id.size(), 36u);
  ASSERT_TRUE(sessions && hits);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0]["id"], id);
  EXPECT_EQ((*sessions)[0]["segment_count"], 2) << "two finals; the interim and the line after the end are not kept";
  // The reference is spoken in a final that ends on it. That line settles before "end" is read, so
  // the detection falls inside the session and is counted.
  EXPECT_EQ((*sessions)[0]["scripture_count"], 1);
  EXPECT_FALSE((*sessions)[0]["ended_at"].is_null());
  // The query is "romans eig" and the stored text has "Romans chapter eight": case does not
  // matter, the words need not be adjacent, and the last one may be unfinished.
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0]["text"], "turn with me to Romans chapter eight verse twenty eight");
  EXPECT_EQ(lines.back()["error"], "\"session\" is \"start\" or \"end\"");
  EXPECT_EQ(code, 1);
}

// In each case the text is valid and one field is wrong, so the refusal can come only from that
// field. The error must name the field and say what it takes.
TEST(VantoraInvoke, WrongTypedTranscriptFieldsAreRefusedAndTheScriptGoesOn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("isFinal":"yes")", "\"isFinal\" must be true or false"},
      {R"("final":1)", "\"final\" must be true or false"},
      {R"("timestamp":-5)", "\"timestamp\" must be a whole number of at least 0"},
      {R"("timestamp":"now")", "\"timestamp\" must be a whole number of at least 0"},
      {R"("epoch":1.5)", "\"epoch\" must be a whole number of at least 0"},
      {R"("words":"good morning")", "\"words\" is a list of {\"text\", \"start\", \"end\"}"},
      {R"("words":[{"text":"good","start":-1}])", "\"start\" must be a whole number of at least 0"},
  };
  std::string script;
  // One script line per case, in order, so case i is refused as line i + 1.
  for (const auto& [field, _] : cases) script += R"({"transcript":{"text":"hello",)" + field + "}}\n";
  script += "{\"cmd\":\"ping\"}\n";
  int code = -1;
  auto lines = run(script, &code);
  // One refusal per case plus the ping's answer. A field quietly accepted would leave the list a
  // line short or shift the ones after it.
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(lines[i]["line"], i + 1);
    EXPECT_EQ(lines[i]["ok"], false);
    EXPECT_EQ(lines[i]["error"], cases[i].second);
  }
  EXPECT_EQ(lines.back()["value"], "pong");
  EXPECT_EQ(code, 1);
}

TEST(VantoraInvoke, DeeplyNestedLinesAreRefusedWithoutRunningOffTheStack) {
  // Gives depth opening brackets and as many closing ones: nested(2) is [[]].
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  int code = -1;
  auto lines = run("{\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"deep\",\"payload\":" + nested(100000) +
                       "}}\n{\"cmd\":\"ping\",\"id\":" + nested(100000) +
                       "}\n{\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"deep\",\"payload\":" +
                       nested(100) + "}}\n{\"cmd\":\"ping\"}\n",
                   &code);
  ASSERT_EQ(lines.size(), 5u);
  // The deep value sits in the arguments of the first line and in the id of the second, so the
  // limit has to hold for the whole line, not just for "args".
  for (int i : {0, 1}) {
    EXPECT_EQ(lines[i]["line"], i + 1);
    EXPECT_EQ(lines[i]["error"], "the line nests deeper than 127 levels");
  }
  // A value as deep as the program reads is carried through whole.
  EXPECT_EQ(lines[2]["event"], "deep");
  // The payload is 100 levels deep inside two objects, 102 in all and under the limit of 127.
  // dump() without arguments writes no spaces, so the text can be compared directly with what was
  // sent.
  EXPECT_EQ(lines[2]["payload"].dump(), nested(100));
  EXPECT_EQ(lines[3]["ok"], true);
  EXPECT_EQ(lines[4]["value"], "pong");
  EXPECT_EQ(code, 1);
}

// A start with a saved translation other than KJV: spoken references resolve
// in it, also after a spoken switch heard early is taken back by its final.
TEST(VantoraInvoke, TheSavedTranslationIsTheOneSpokenReferencesResolveIn) {
  auto lines = run(
      "{\"cmd\":\"scripture_follow_mode\",\"args\":{\"mode\":\"off\",\"autoDisplay\":true}}\n"
      "{\"transcript\":{\"text\":\"John 3:16 tells us\",\"isFinal\":true}}\n"
      "{\"transcript\":{\"text\":\"the American Standard Version says\",\"isFinal\":false}}\n"
      "{\"transcript\":{\"text\":\"the American stand in vertigo says\",\"isFinal\":true}}\n"
      "{\"transcript\":{\"text\":\"turn with me to John 3:16 for God so loved the world\",\"isFinal\":true}}\n",
      nullptr, R"({"translation":"WEB"})");
  // Verses and switches go into one list so that their order is checked too. The first verse
  // resolves in WEB, the interim switches to ASV, its final turns out to say something else and
  // switches back to WEB, and the last verse must then resolve in WEB again.
  std::vector<std::string> seen;
  for (const auto& l : lines) {
    const std::string e = l.value("event", "");
    if (e == "scripture_detected") seen.push_back("verse " + l["payload"]["translation"].get<std::string>());
    if (e == "translation_auto_detected") seen.push_back("switch " + l["payload"]["to"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"verse WEB", "switch ASV", "switch WEB", "verse WEB"}));
}

// Turns each scripture_detected event into a label such as "Numbers 6:24-26", in output order.
// Repeats are kept, so a verse that goes up twice gives two labels and fails a comparison with
// one.
std::vector<std::string> detected_labels(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.value("event", "") != "scripture_detected") continue;
    const auto& r = l["payload"]["reference"];
    std::string label = r["book"].get<std::string>() + " " + std::to_string(r["chapter"].get<int>()) + ":" +
                        std::to_string(r["verseStart"].get<int>());
    // A single verse has no "verseEnd", so the key is tested before it is read.
    if (r.contains("verseEnd")) label += "-" + std::to_string(r["verseEnd"].get<int>());
    out.push_back(label);
  }
  return out;
}

// In virtual time a script models the preacher's pauses: a final that ends
// on a reference is held, and "wait" lets the hold run out at once; the
// reason lines say why, in the clear.
TEST(VantoraInvoke, WaitLinesLetAHeldFinalRunOutInVirtualTime) {
  // The options hold a bare pointer to this stream, so it has to outlive the run.
  std::ostringstream reasons;
  ScriptOptions o;
  o.virtual_time = true;
  o.reasons = &reasons;
  int code = -1;
  // The hold lasts 1200 ms, as the second reason line below says. After 1000 ms it still stands;
  // 300 more make 1300 and it has run out. "settle": false is essential, since otherwise the
  // transcript line would itself run the hold out before the first ping.
  auto lines = run(
      "{\"transcript\":{\"text\":\"turn with me to John 3:16\",\"isFinal\":true,\"settle\":false}}\n"
      "{\"cmd\":\"ping\",\"id\":\"held\"}\n"
      "{\"wait\":1000}\n"
      "{\"cmd\":\"ping\",\"id\":\"still held\"}\n"
      "{\"wait\":300}\n"
      "{\"cmd\":\"ping\",\"id\":\"released\"}\n",
      &code, std::nullopt, o);
  EXPECT_EQ(code, 0);
  // The pings serve as marks in the output: the place of "detected" between them shows during
  // which wait the verse was released.
  std::vector<std::string> order;
  for (const auto& l : lines) {
    if (l.contains("id")) order.push_back(l["id"].get<std::string>());
    if (l.value("event", "") == "scripture_detected") order.push_back("detected");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"held", "still held", "detected", "released"}));
  EXPECT_NE(reasons.str().find("scripture: the final ends on \"John 3:16\": waiting for the next words\n"),
            std::string::npos)
      << reasons.str();
  EXPECT_NE(reasons.str().find("scripture: nothing followed \"John 3:16\" within 1200 ms: shown as it stands"),
            std::string::npos)
      << reasons.str();
}

// The reason lines say the Auto Display the settings hold, as the program
// does once its operator page has opened; a script may still change it.
TEST(VantoraInvoke, ReasonLinesSayTheSavedAutoDisplay) {
  // A saved settings file or none, lines to run before the final, and the ending expected on its
  // reason line.
  struct Case {
    std::optional<std::string> settings;
    std::string script_before;
    const char* said;
  };
  const std::string final_line =
      "{\"transcript\":{\"text\":\"turn with me to John 3:16 for God so loved the world\",\"isFinal\":true}}\n";
  // With nothing saved Auto Display is off. The two "smart" cases show that the saved follow mode
  // does not decide it, and the last that a command in the script overrides the saved value.
  const Case cases[] = {
      {std::nullopt, "", "; Auto Display off"},
      {R"({"auto_display":true})", "", "; Auto Display on"},
      {R"({"auto_display":true,"follow_mode":"smart"})", "", "; Auto Display on"},
      {R"({"auto_display":false,"follow_mode":"smart"})", "", "; Auto Display off"},
      {R"({"auto_display":true})", "{\"cmd\":\"scripture_follow_mode\",\"args\":{\"mode\":\"off\",\"autoDisplay\":false}}\n",
       "; Auto Display off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("no settings") + " " + c.script_before);
    std::ostringstream reasons;
    ScriptOptions o;
    o.reasons = &reasons;
    auto lines = run(c.script_before + final_line, nullptr, c.settings, o);
    // The verse is detected in each case, whether Auto Display is on or off; the setting changes
    // what the reason line says.
    EXPECT_EQ(detected_labels(lines), std::vector<std::string>{"John 3:16"});
    const std::string said = reasons.str();
    const auto at = said.find("scripture: final John 3:16");
    ASSERT_NE(at, std::string::npos) << said;
    // Cut down to the one line, so that an ending found on some other reason line cannot satisfy
    // the check.
    const std::string line = said.substr(at, said.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(c.said)) << line;
  }
}

// A range finished after a pause: the verse the first final ended on never
// goes up alone. A settled transcript line runs holds out by itself.
TEST(VantoraInvoke, ARangeFinishedAfterAPauseGoesUpOnce) {
  ScriptOptions o;
  o.virtual_time = true;
  // The waits add up to 700 + 330 + 250 = 1280 ms, more than the 1200 ms a hold lasts when nothing
  // follows. A hold timed from the first final alone would therefore run out and show verse 24 by
  // itself, so the words arriving in between must keep it from doing so.
  auto lines = run(
      "{\"transcript\":{\"text\":\"Let's read Numbers 6:24\",\"isFinal\":true,\"settle\":false}}\n"
      "{\"wait\":700}\n"
      "{\"transcript\":{\"text\":\"through\",\"settle\":false}}\n"
      "{\"wait\":330}\n"
      "{\"transcript\":{\"text\":\"through 26\",\"settle\":false}}\n"
      "{\"wait\":250}\n"
      "{\"transcript\":{\"text\":\"through 26.\",\"isFinal\":true}}\n",
      nullptr, std::nullopt, o);
  EXPECT_EQ(detected_labels(lines), std::vector<std::string>{"Numbers 6:24-26"});
  // There is no "wait" line here and "settle" is left at its default, so the transcript line has
  // to move the virtual clock on itself until the hold is over.
  lines = run("{\"transcript\":{\"text\":\"turn with me to Romans 8:28\",\"isFinal\":true}}\n", nullptr, std::nullopt, o);
  EXPECT_EQ(detected_labels(lines), std::vector<std::string>{"Romans 8:28"});
}

// Covers a negative number, a string, a fraction and 600001, one more than MAX_WAIT_MS. A wait of
// 0 is valid and writes nothing.
TEST(VantoraInvoke, RefusesWaitsAndSettleFlagsItCannotRead) {
  ScriptOptions o;
  o.virtual_time = true;
  int code = -1;
  auto lines = run(
      "{\"wait\":-1}\n"
      "{\"wait\":\"soon\"}\n"
      "{\"wait\":600001}\n"
      "{\"wait\":1.5}\n"
      "{\"transcript\":{\"text\":\"John 3:16\",\"settle\":\"no\"}}\n"
      "{\"wait\":0}\n",
      &code, std::nullopt, o);
  // Five refusals and no more: the reference in the line with the bad "settle" must not show up as
  // an event.
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i]["error"], "\"wait\" needs a whole number of milliseconds up to 600000") << i;
  EXPECT_EQ(lines[4]["error"], "\"settle\" is true or false");
  EXPECT_EQ(code, 1);
}

// The script walks one frame id through its life: unknown, registered with a frame, asked for by
// another window, then stopped. The last two lines are ones that cannot be run.
TEST(VantoraInvoke, FetchLinesShowWhatTheSchemesAnswer) {
  const vantora::testing::TempFolder scratch("invoke-frame");
  const auto jpeg = scratch / "frame.jpg";
  // The temporary stream closes here, so the file is complete before the script reads it. Its
  // content need not be a real picture, as the bytes are passed on without being decoded by this
  // test.
  std::ofstream(jpeg, std::ios::binary) << "\xFF\xD8 not much of a picture \xFF\xD9";
  int code = -1;
  auto lines = run("{\"fetch\":\"capframe://localhost/script-cam\"}\n"
                   "{\"capture\":{\"id\":\"script-cam\",\"jpeg\":\"" + jpeg.string() + "\"}}\n"
                   "{\"fetch\":\"capframe://localhost/script-cam\"}\n"
                   "{\"fetch\":\"capframe://localhost/script-cam\",\"window\":\"web-page-1\"}\n"
                   "{\"capture\":{\"id\":\"script-cam\",\"stop\":true}}\n"
                   "{\"fetch\":\"capau://localhost/script-phone\"}\n"
                   "{\"fetch\":5}\n"
                   "{\"capture\":{\"id\":\"x\",\"jpeg\":\"/no/such/file.jpg\"}}\n",
                   &code);
  std::vector<nlohmann::json> fetched, refused;
  for (const auto& l : lines) {
    if (l.contains("fetch")) fetched.push_back(l);
    // A line without "ok" counts as not refused. A fetch answered with 404 or 403 was carried out
    // and is no refusal, so the exit code of 1 comes from the last two script lines.
    if (!l.value("ok", true)) refused.push_back(l);
  }
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_EQ(fetched[0]["status"], 404);  // nothing registered yet
  EXPECT_EQ(fetched[1]["status"], 200);
  EXPECT_EQ(fetched[1]["headers"]["content-type"], "image/jpeg");
  EXPECT_TRUE(fetched[1]["headers"]["x-frame-tag"].get<std::string>().ends_with(".1"));
  // Two marker bytes, 23 characters of text with its spaces, and two marker bytes make 27, so the
  // file arrives whole.
  EXPECT_EQ(fetched[1]["bodyLength"], 27);
  // The same address gave 200 a line earlier; what differs is the window that asks.
  EXPECT_EQ(fetched[2]["status"], 403);
  // An id that was not registered gives 204 on this scheme, where the other one gave 404.
  EXPECT_EQ(fetched[3]["status"], 204);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0]["error"], "\"fetch\" needs an address (a string)");
  EXPECT_EQ(refused[1]["error"], "cannot read /no/such/file.jpg");
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace vantora::tools
