/*
 * Follows lines through the diagnostic log: stream keys are masked, sealed targets encrypted, and
 * the result goes to the day-log hand-offs, the ring and the event sink. Sealed texts are opened
 * by a separate Python script with the private half of a key pair made for each test, so sealing
 * is not checked against itself. The recipient key, sinks and clock are process-wide and are put
 * back after each fixture test. The ring is not emptied, so tests look at its last lines or fill
 * it. The closing tests cover day-log sizes and a process that exits while one-time keys are being
 * made.
 */
#include "app/shell/log.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <set>
#include <thread>

#include "app/base/clock.h"
#include "app/shell/day_log.h"
#include "app/shell/digest.h"
#include "app/shell/seal.h"
#include "app/shell/test_process.h"

namespace vantora {
namespace {

// The two halves are kept in the form their users take: hex for the script's argument, unpadded
// base64url for set_seal_recipient_key.
struct TestKeyPair {
  std::string private_hex;
  std::string public_b64;
};

TestKeyPair make_key_pair() {
  unsigned char priv[32];
  RAND_bytes(priv, 32);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  unsigned char pub[32];
  // Holds the buffer's size on the way in and the number of bytes written on the way out.
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(key, pub, &len);
  EVP_PKEY_free(key);
  return {hex_lower(priv, 32), base64url_encode(pub, 32)};
}

// Opens sealed texts with the independent opener; answers the plaintexts
// (or "FAIL") in order.
std::vector<std::string> open_with_python(const TestKeyPair& keys, const std::vector<std::string>& sealed) {
  std::string input;
  // One text per line, each ended by a newline, so the answers can be matched to the texts by
  // position.
  for (const auto& s : sealed) input += s + "\n";
  auto r = testing::run_process({"/usr/bin/python3", VANTORA_TESTDATA_DIR "/open_sealed.py", keys.private_hex}, input);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    std::string hex = r.out.substr(start, end - start);
    if (hex == "FAIL") {
      out.push_back("FAIL");
    } else {
      std::string bytes;
      // Two digits make one byte: "4a6f" gives "Jo". Hex lets any byte of a plaintext through the
      // line-based output, and an empty plaintext comes back as an empty line that still counts as
      // an answer.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.push_back(bytes);
    }
    start = end + 1;
  }
  return out;
}

// Needs a text at least as long as the prefix, since substr throws otherwise.
std::string encoded_part(const std::string& sealed) { return sealed.substr(SEAL_PREFIX.size()); }

class DiagLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = make_key_pair();
    set_seal_recipient_key(keys_.public_b64);
  }
  // The sinks set by the tests capture local variables by reference, so one left in place would be
  // called with dead references by the next line logged.
  void TearDown() override {
    set_seal_recipient_key(std::string(default_seal_recipient_key()));
    set_diag_event_sink(nullptr);
    set_service_log_handoff(nullptr);
    set_broadcast_log_handoff(nullptr);
    set_diag_clock(nullptr);
  }
  // The ring must hold a line already: back() on an empty vector is undefined.
  static DiagLine last_line() { return recent_diag_lines().back(); }
  TestKeyPair keys_;
};

TEST_F(DiagLogTest, RingKeepsTheLastThreeHundredLinesInOrder) {
  for (int i = 1; i <= 301; ++i) write_diag_log("ring", "line " + std::to_string(i), "info");
  auto lines = recent_diag_lines();
  ASSERT_EQ(lines.size(), DIAG_RING_LINES);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].msg, "line " + std::to_string(i + 2));
}

TEST_F(DiagLogTest, SealedTargetsAreKeptOnlySealedAndOpenWithTheRecipientKey) {
  std::vector<DiagLine> announced;
  std::vector<DiagLine> service;
  set_diag_event_sink([&](const DiagLine& l) { announced.push_back(l); });
  set_service_log_handoff([&](const DiagLine& l) { service.push_back(l); });

  const std::string secret = "John 3:16 spoken at 10:02";
  write_diag_log("scripture", secret, "info");
  DiagLine kept = last_line();
  ASSERT_TRUE(kept.msg.starts_with(SEAL_PREFIX)) << kept.msg;
  EXPECT_EQ(kept.msg.find("John"), std::string::npos);
  ASSERT_EQ(announced.size(), 1u);
  ASSERT_EQ(service.size(), 1u);
  // The line is sealed once, before it is handed round. Sealing it per receiver would give
  // different texts, because each sealing uses a new key and nonce.
  EXPECT_EQ(announced[0].msg, kept.msg);
  EXPECT_EQ(service[0].msg, kept.msg);

  // The plain-text neighbours: other case, other target, day-log target.
  for (const char* target : {"Scripture", "pipeline", "scripture-search", "stt "}) {
    write_diag_log(target, secret, "info");
    // Targets are compared exactly, so another case or a trailing space is enough to leave a line
    // in plain text.
    EXPECT_EQ(last_line().msg, secret) << target;
  }
  for (const char* target : {"stt", "token", "sidecar"}) {
    write_diag_log(target, secret, "info");
    EXPECT_TRUE(last_line().msg.starts_with(SEAL_PREFIX)) << target;
  }

  auto opened = open_with_python(keys_, {kept.msg});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], secret);
}

TEST_F(DiagLogTest, StreamKeysAreRemovedBeforeSealing) {
  // The spaces around the key are trimmed on registering; otherwise the bare key in the next
  // message would not match.
  register_stream_key("  live_abcdef123  ");
  write_diag_log("broadcast", "publishing rtmp://a/app/live_abcdef123", "info");
  EXPECT_EQ(last_line().msg, "publishing rtmp://a/app/[stream key]");

  write_diag_log("stt", "key live_abcdef123 twice live_abcdef123", "info");
  // The masking cannot be seen in the sealed text, so the line is opened to show that the key was
  // gone before encryption.
  auto opened = open_with_python(keys_, {last_line().msg});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "key [stream key] twice [stream key]");
}

// Keys under six characters are not kept: a one-letter key would otherwise
// spoil every later line ("RTMP co[stream key][stream key]ecti...").
TEST_F(DiagLogTest, ShortStreamKeysAreNotRegistered) {
  // The last key is five characters but ten bytes long: the limit counts characters, and it counts
  // them after trimming.
  for (const char* key : {"n", "  nn  ", "sh0rt", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}) register_stream_key(key);
  write_diag_log("broadcast", "RTMP connection to rtmp://h/app lost; sh0rt \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "info");
  EXPECT_EQ(last_line().msg, "RTMP connection to rtmp://h/app lost; sh0rt \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // Six characters is the shortest length that is kept.
  register_stream_key("six6ix");
  write_diag_log("broadcast", "key six6ix", "info");
  EXPECT_EQ(last_line().msg, "key [stream key]");
}

TEST_F(DiagLogTest, StreamKeysAreMaskedWholeInEveryFormTheyAppearIn) {
  // Registered as the destinations would, the shorter key first.
  register_stream_keys({"k9x-2a", "k9x-2awq7 rs/tu", "", "   "});
  struct Case {
    const char* name;
    const char* message;
    const char* expected;
  };
  // If the shorter key were masked first, "k9x-2awq7 rs/tu" would become "[stream key]wq7 rs/tu"
  // and show the rest of the longer one. In an rtmp address the last path part is masked even when
  // it was never registered, together with its query, but a single part such as "/app" names no
  // key and stays.
  const Case cases[] = {
      {"longest first", "key k9x-2awq7 rs/tu then k9x-2a", "key [stream key] then [stream key]"},
      {"percent-encoded, upper hex", "GET /live/k9x-2awq7%20rs%2Ftu", "GET /live/[stream key]"},
      {"percent-encoded, lower hex", "GET /live/k9x-2awq7%20rs%2ftu", "GET /live/[stream key]"},
      {"a full address, key unregistered", "connect rtmps://live.example.net:443/app/abcUNREG?x=1 failed",
       "connect rtmps://live.example.net:443/app/[stream key] failed"},
      {"address in any case, quoted", "url=\"RTMP://h/app/inst/zzKEY\"", "url=\"RTMP://h/app/inst/[stream key]\""},
      {"server address alone stays", "server rtmp://h/app", "server rtmp://h/app"},
      {"host alone stays", "server rtmp://h/ and rtmp://h", "server rtmp://h/ and rtmp://h"},
      {"two addresses", "a rtmp://h/x/K1 b rtmp://h/y/K2", "a rtmp://h/x/[stream key] b rtmp://h/y/[stream key]"},
      {"empty keys register nothing", "nothing   here", "nothing   here"},
  };
  for (const auto& c : cases) {
    write_diag_log("broadcast", c.message, "info");
    EXPECT_EQ(last_line().msg, c.expected) << c.name;
  }
}

TEST_F(DiagLogTest, SealedLinesCutLongMessagesOnCharacterBoundaries) {
  std::string exact(SEAL_MAX_PLAIN_BYTES, 'a');
  std::string over = exact + "b";
  // Byte 1397 falls inside the three-byte "…": the cut goes before it.
  std::string split = std::string(1396, 'c') + "\xE2\x80\xA6" + std::string(10, 'd');
  std::vector<std::string> sealed = {seal_diag_line(""), seal_diag_line(exact), seal_diag_line(over),
                                     seal_diag_line(split), seal_diag_line("same"), seal_diag_line("same")};
  // An empty message still gives 1 + 32 + 12 + 16 = 61 bytes: version, public key, nonce and tag.
  // Sixty of them make 80 characters and the last one makes 2.
  EXPECT_EQ(encoded_part(sealed[0]).size(), 82u);
  EXPECT_NE(sealed[4], sealed[5]);
  for (const auto& s : sealed) {
    EXPECT_EQ(encoded_part(s).find_first_of("+/="), std::string::npos);
  }
  auto opened = open_with_python(keys_, sealed);
  ASSERT_EQ(opened.size(), sealed.size());
  EXPECT_EQ(opened[0], "");
  EXPECT_EQ(opened[1], exact);
  // 1401 bytes are one too many, so 1397 are kept and the three-byte "…" brings the text back to
  // 1400.
  EXPECT_EQ(opened[2], std::string(1397, 'a') + "\xE2\x80\xA6");
  // The "…" here is the mark added by the cut, not the one from the message, which was dropped
  // whole. The result is 1399 bytes long.
  EXPECT_EQ(opened[3], std::string(1396, 'c') + "\xE2\x80\xA6");
  EXPECT_EQ(opened[4], "same");
  EXPECT_EQ(opened[5], "same");
}

// One-time keys are made ahead on a thread of their own: however fast lines
// come, and across a change of recipient, every line has a key of its own
// agreed with the recipient it was sealed for.
TEST_F(DiagLogTest, EveryLineHasItsOwnOneTimeKeyForItsRecipient) {
  auto other = make_key_pair();
  std::vector<std::string> mine, theirs;
  // Eighty lines are more than the 64 keys the pool holds, and a line that finds the pool empty
  // makes its own key on the spot. The very first line for a recipient does so too.
  for (int i = 0; i < 80; ++i) mine.push_back(seal_diag_line("line " + std::to_string(i)));
  // A new recipient empties the pool, and a key still being made for the old one is thrown away
  // when it is ready.
  set_seal_recipient_key(other.public_b64);
  for (int i = 0; i < 5; ++i) theirs.push_back(seal_diag_line("other " + std::to_string(i)));
  set_seal_recipient_key(keys_.public_b64);
  mine.push_back(seal_diag_line("back"));

  std::set<std::string> ephemeral_keys;
  for (const auto* list : {&mine, &theirs})
    for (const auto& s : *list) {
      auto blob = base64url_decode(encoded_part(s));
      ASSERT_TRUE(blob && blob->size() > 33) << s;
      // Byte 0 is the version and the next 32 are the one-time public key, hence the size check
      // before the slice.
      ephemeral_keys.insert(std::string(blob->begin() + 1, blob->begin() + 33));
    }
  // The set drops duplicates, so the sizes match only if no key was used twice.
  EXPECT_EQ(ephemeral_keys.size(), mine.size() + theirs.size());

  auto opened = open_with_python(keys_, mine);
  ASSERT_EQ(opened.size(), mine.size());
  for (int i = 0; i < 80; ++i) EXPECT_EQ(opened[static_cast<size_t>(i)], "line " + std::to_string(i));
  EXPECT_EQ(opened.back(), "back");
  auto opened_other = open_with_python(other, theirs);
  ASSERT_EQ(opened_other.size(), theirs.size());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(opened_other[static_cast<size_t>(i)], "other " + std::to_string(i));
  EXPECT_EQ(open_with_python(other, {mine.front()}), std::vector<std::string>{"FAIL"});
}

TEST_F(DiagLogTest, ATamperedLineFailsTheTagCheck) {
  std::string sealed = seal_diag_line("tamper me");
  std::string changed = sealed;
  // This character lies inside the 16-byte tag at the end. The very last character would not do:
  // it carries unused bits, and changing those could make the decoding fail before the tag is
  // checked.
  char& c = changed[changed.size() - 5];
  c = c == 'A' ? 'B' : 'A';
  auto opened = open_with_python(keys_, {sealed, changed});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "tamper me");
  EXPECT_EQ(opened[1], "FAIL");
}

TEST_F(DiagLogTest, ABadRecipientKeyLogsOnlyTheNotice) {
  unsigned char bytes[33] = {};
  // Both lengths decode without trouble and fail only the check for 32 bytes. The notice then
  // replaces the message, so the plain text is not kept.
  for (size_t n : {31u, 33u}) {
    set_seal_recipient_key(base64url_encode(bytes, n));
    write_diag_log("token", "refresh token abc", "warn");
    EXPECT_EQ(last_line().msg, SEAL_NOTICE);
  }
  // With the "=" the key has 44 characters, a length the decoder accepts, but the sign is not in
  // its alphabet.
  set_seal_recipient_key(keys_.public_b64 + "=");
  EXPECT_EQ(seal_diag_line("x"), SEAL_NOTICE);
}

TEST_F(DiagLogTest, LinesCarryTheirFieldsUnchangedAndAClampedTime) {
  auto clock = std::make_shared<base::ManualClock>(0, 1'700'000'000'123);
  set_diag_clock(clock);
  write_diag_log("", "", "debug");
  EXPECT_EQ(last_line(), (DiagLine{1'700'000'000'123, "", "", "debug"}));
  clock->set_unix_ms(-5000);
  write_diag_log("app", "before the epoch", "info");
  EXPECT_EQ(last_line().ts, 0);

  // The JSON type keeps insertion order, so the whole text can be compared, field order included.
  EXPECT_EQ(diag_line_json(DiagLine{42, "t", "m", "warn"}).dump(), R"({"ts":42,"tag":"t","msg":"m","level":"warn"})");
}

TEST_F(DiagLogTest, LinesBeforeASinkIsSetAreKeptButNotAnnounced) {
  write_diag_log("app", "early line", "info");
  std::vector<std::string> announced;
  set_diag_event_sink([&](const DiagLine& l) {
    announced.push_back(l.msg);
    write_diag_log("app", "the sink logged", "warn");  // must not loop
  });
  write_diag_log("app", "late line", "info");
  EXPECT_EQ(announced, std::vector<std::string>{"late line"});
  auto lines = recent_diag_lines();
  ASSERT_GE(lines.size(), 3u);
  // The ring takes a line before the sink is called, so the order is "early line", "late line",
  // "the sink logged".
  EXPECT_EQ(lines[lines.size() - 3].msg, "early line");
  EXPECT_EQ(lines[lines.size() - 1].msg, "the sink logged");
}

TEST_F(DiagLogTest, DayLogsReceiveOnlyTheirTargets) {
  std::vector<std::string> service;
  std::vector<std::string> broadcast;
  set_service_log_handoff([&](const DiagLine& l) { service.push_back(l.tag); });
  set_broadcast_log_handoff([&](const DiagLine& l) { broadcast.push_back(l.tag); });
  for (const char* t : {"stt", "pipeline", "ndi", "room-sound", "api", "NDI", "app"}) write_diag_log(t, "x", "info");
  // Targets are matched by exact case: "NDI" reaches neither log, nor do "api" and "app".
  EXPECT_EQ(service, (std::vector<std::string>{"stt", "pipeline"}));
  EXPECT_EQ(broadcast, (std::vector<std::string>{"ndi", "room-sound"}));
}

TEST_F(DiagLogTest, AHandoffThatLogsDoesNotLoop) {
  int calls = 0;
  set_service_log_handoff([&](const DiagLine&) {
    ++calls;
    write_diag_log("stt", "queue full", "warn");  // a service-log target again
  });
  write_diag_log("pipeline", "segment", "info");
  EXPECT_EQ(calls, 1);
  auto lines = recent_diag_lines();
  // The hand-off runs before the outer line enters the ring, so the line it logs comes first, the
  // reverse of the event sink's order.
  EXPECT_EQ(lines[lines.size() - 2].tag, "stt");
  EXPECT_EQ(lines.back().msg, "segment");
}

TEST_F(DiagLogTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) write_diag_log("conc", std::to_string(t) + ":" + std::to_string(i), "info");
    });
  }
  for (auto& th : threads) th.join();
  auto lines = recent_diag_lines();
  size_t count = 0;
  for (const auto& l : lines) count += l.tag == "conc";
  // Four threads with 50 lines each stay under the ring's 300, so none of these lines can push out
  // another.
  EXPECT_EQ(count, 200u);
}

TEST(DayLogSizes, CountOnlyTheLogFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("vantora-daylog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the size is on disk before it is
  // read. Writing a name again replaces the old content.
  auto put = [&](const std::string& name, size_t n) { std::ofstream(dir / name) << std::string(n, 'x'); };
  EXPECT_EQ(service_log_total_size(dir), std::nullopt);
  EXPECT_EQ(broadcast_log_size(dir), std::nullopt);
  put("broadcast.log", 0);
  EXPECT_EQ(broadcast_log_size(dir), std::nullopt);
  put("service-2026-03-01.log", 10);
  put("service-2026-03-02.log", 5);
  put("service-latest.log", 100);
  put("broadcast.log", 7);
  put("broadcast.4.log", 3);
  put("broadcast.5.log", 100);
  // 10 + 5: "service-latest.log" carries no date and is left out.
  EXPECT_EQ(service_log_total_size(dir), 15u);
  // 7 + 3: number 4 still counts as a broadcast log, number 5 does not.
  EXPECT_EQ(broadcast_log_size(dir), 10u);
  EXPECT_EQ(service_log_total_size(dir / "missing"), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantora

namespace vantora {
namespace {

// A process that seals a line and ends at once: the key maker is still at
// work when the process's exit handlers run, and must be stopped before the
// crypto library tears itself down.
TEST(SealAtExit, ChildProcess) {
  // In an ordinary run of the tests this one is skipped, since std::exit below would end the whole
  // run.
  if (std::getenv("VANTORA_SEAL_EXIT_CHILD") == nullptr) GTEST_SKIP() << "run by ProcessesThatEndWhileKeysAreMadeExitCleanly";
  (void)seal_diag_line("the first line starts the key maker");
  // Runs the exit handlers, among them the pool's stop, which joins the key maker's thread.
  std::exit(0);
}

TEST(SealAtExit, ProcessesThatEndWhileKeysAreMadeExitCleanly) {
  ::setenv("VANTORA_SEAL_EXIT_CHILD", "1", 1);
  int failed = 0;
  // Whether the key maker is at work at exit depends on timing, so one clean exit would prove
  // little.
  for (int i = 0; i < 60; ++i) {
    auto r = testing::run_process({"/proc/self/exe", "--gtest_filter=SealAtExit.ChildProcess"});
    failed += r.exit_code != 0;
  }
  ::unsetenv("VANTORA_SEAL_EXIT_CHILD");
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vantora
