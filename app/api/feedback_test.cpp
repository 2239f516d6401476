/*
 * Runs feedback submission against a fake cloud and builds log bundles from files on disk. The
 * fixture tests fill a FeedbackData, send it through submit with ports the test controls, then
 * read the upload back as multipart parts or compare the returned record. Uploads are counted on
 * across the submits of one test, so the indexes given to parts and the expected totals depend on
 * the order of the calls. The bundle tests call export_log_bundle directly and unpack its gzip
 * bytes with gunzip.
 */
#include "app/api/feedback.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "app/api/onboarding.h"
#include "app/api/test_fixture.h"
#include "app/state/app_state.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;

class FeedbackTest : public CloudTest {
 protected:
  // The ports capture this and read the fields when called, so a test can change crash_report_ or
  // bundle_ between two submits and the next one sees the new value. Removal is only recorded: the
  // report file stays on disk and can be sent again.
  FeedbackTest() {
    ports_.latest_crash_report = [this] { return crash_report_; };
    ports_.remove_sent_crash_report = [this](const std::filesystem::path& p) { removed_.push_back(p); };
    ports_.export_logs = [this](bool service, bool broadcast) -> std::optional<LogBundle> {
      asked_logs_.emplace_back(service, broadcast);
      return bundle_;
    };
  }
  FeedbackData data() const {
    FeedbackData d;
    d.category = "bug";
    d.subject = "Verses";
    d.description = "It froze";
    return d;
  }
  SuccessResult submit(const FeedbackData& d) { return submit_feedback(state_, client_, d, ports_); }
  // Index i is zero-based over the uploads this test has made so far; at() throws when there was
  // no such upload.
  std::vector<ReadPart> parts(size_t i) { return read_multipart(cloud_.requests_to(FEEDBACK_PATH).at(i)); }
  // Writes the file and also remembers it as picked in state_, without which submit would leave
  // the attachment out.
  std::filesystem::path picked(const std::string& name, std::string_view bytes) {
    auto p = folder_.write(name, bytes);
    picked_files(state_).remember(p);
    return p;
  }

  TempFolder folder_;
  state::AppState state_;
  FeedbackPorts ports_;
  std::optional<std::filesystem::path> crash_report_;
  std::optional<LogBundle> bundle_;
  std::vector<std::filesystem::path> removed_;
  std::vector<std::pair<bool, bool>> asked_logs_;
};

TEST_F(FeedbackTest, FormFieldsInOrderAndOnlyWhenPresent) {
  cloud_.on("POST", FEEDBACK_PATH, CloudAnswer::json(200, "{}"));
  EXPECT_EQ(records::to_json(submit(data())), R"({"success":true})");
  auto p = parts(0);
  EXPECT_EQ(part_names(p), (std::vector<std::string>{"category", "subject", "description", "deviceInfo",
                                                     "appVersion", "platform"}));
  EXPECT_EQ(p[3].bytes, "linux x86_64");
  EXPECT_EQ(p[4].bytes, std::string(VANTORA_VERSION));
  EXPECT_EQ(p[5].bytes, "Linux");

  // An empty email and a rating of 0 are still present values and must be sent; only an unset
  // optional drops its field. The new fields go between description and deviceInfo, so index 3 is
  // now the email.
  FeedbackData all = data();
  all.email = "";
  all.rating = 0;
  all.source = "settings";
  submit(all);
  p = parts(1);
  EXPECT_EQ(part_names(p), (std::vector<std::string>{"category", "subject", "description", "email", "rating",
                                                     "source", "deviceInfo", "appVersion", "platform"}));
  EXPECT_EQ(p[3].bytes, "");
  EXPECT_EQ(p[4].bytes, "0");
}

TEST_F(FeedbackTest, ReaderDefaultsAndRefusals) {
  auto read = [](std::string_view text) { return records::from_json<FeedbackData>(records::parse_json(text).value()); };
  // An unknown key is ignored and a null rating reads as unset, while the absent switches take
  // their defaults.
  auto d = read(R"({"category":"c","subject":"s","description":"d","rating":null,"other":1})");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->include_crash_report);
  EXPECT_FALSE(d->include_broadcast_log);
  EXPECT_FALSE(d->rating.has_value());
  // Refused are a missing and a null category, a null for a switch that could have been left out,
  // and a rating of 256, one above what uint8_t holds.
  for (const char* bad : {R"({"subject":"s","description":"d"})",
                          R"({"category":null,"subject":"s","description":"d"})",
                          R"({"category":"c","subject":"s","description":"d","includeCrashReport":null})",
                          R"({"category":"c","subject":"s","description":"d","rating":256})"})
    EXPECT_FALSE(read(bad).has_value()) << bad;
}

TEST_F(FeedbackTest, AttachmentLimitAtTheByteAndNothingSentAbove) {
  cloud_.on("POST", FEEDBACK_PATH, CloudAnswer::json(200, "{}"));
  FeedbackData d = data();
  // Exactly 10,485,760 bytes must still pass; the limit itself is allowed.
  d.attachment_path = picked("exact.png", std::string(FEEDBACK_ATTACHMENT_MAX_BYTES, 'p')).string();
  EXPECT_TRUE(submit(d).success);
  auto p = parts(0);
  ASSERT_EQ(p.back().name, "attachment");
  EXPECT_EQ(p.back().bytes.size(), FEEDBACK_ATTACHMENT_MAX_BYTES);
  EXPECT_EQ(p.back().file_name, "exact.png");
  EXPECT_EQ(p.back().content_type, "image/png");

  // One byte more fails the whole submission instead of dropping the attachment, and the count
  // stays at 1, the upload made above.
  d.attachment_path = picked("over.png", std::string(FEEDBACK_ATTACHMENT_MAX_BYTES + 1, 'p')).string();
  bundle_ = LogBundle{"gz", "service-log.log.gz"};  // a bundle would otherwise bring a second attempt
  d.include_service_log = true;
  EXPECT_EQ(records::to_json(submit(d)), std::string(R"({"success":false,"error":")") + ATTACHMENT_TOO_LARGE + "\"}");
  EXPECT_EQ(cloud_.count(FEEDBACK_PATH), 1u);
}

TEST_F(FeedbackTest, AttachmentMustBeAPickedRegularFile) {
  cloud_.on("POST", FEEDBACK_PATH, CloudAnswer::json(200, "{}"));
  const auto unpicked = folder_.write("private.txt", "keys");
  // Four ways to be no valid pick: an existing file never picked, a missing file, a path outside
  // the folder, and a folder. The report still goes out each time, without the attachment.
  for (std::string path : {unpicked.string(), (folder_.path() / "missing.png").string(), std::string("/etc/passwd"),
                           folder_.path().string()}) {
    FeedbackData d = data();
    d.attachment_path = path;
    EXPECT_TRUE(submit(d).success) << path;
  }
  // With no crash report or logs set, platform is the last part unless an attachment follows it.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(part_names(parts(i)).back(), "platform");
}

TEST_F(FeedbackTest, CrashReportWholeUpToTheLimitThenCut) {
  cloud_.on("POST", FEEDBACK_PATH, CloudAnswer::json(200, "{}"));
  // 524,288 bytes go out whole and 524,289 are cut. The size is part of the file name, so the two
  // reports don't overwrite each other.
  for (uint64_t size : {CRASH_REPORT_PART_MAX_BYTES, CRASH_REPORT_PART_MAX_BYTES + 1}) {
    crash_report_ = folder_.write("crash-20240101-" + std::to_string(size) + ".log", std::string(size, 'r'));
    submit(data());
  }
  auto whole = parts(0).back();
  EXPECT_EQ(whole.name, "crashReport");
  EXPECT_EQ(whole.content_type, "text/plain");
  EXPECT_EQ(whole.bytes.size(), CRASH_REPORT_PART_MAX_BYTES);
  auto cut = parts(1).back();
  // The marker counts towards the limit, so the kept text has to be shorter than the limit by at
  // least the marker's length. The three escaped bytes are the UTF-8 ellipsis.
  EXPECT_LE(cut.bytes.size(), CRASH_REPORT_PART_MAX_BYTES);
  EXPECT_TRUE(cut.bytes.ends_with("\n\xe2\x80\xa6[truncated]\n"));

  FeedbackData without = data();
  without.include_crash_report = false;
  submit(without);
  EXPECT_EQ(part_names(parts(2)).back(), "platform");
}

TEST_F(FeedbackTest, SentReportRemovedOnlyWhenTheServiceSaysItKeptIt) {
  crash_report_ = folder_.write("crash-1.log", "boom");
  // Removal needs both a success status and a JSON true under crashReport. A missing key, a body
  // that isn't JSON, the string "true" and a 500 carrying the right body all keep the report.
  const std::vector<std::pair<CloudAnswer, bool>> cases = {
      {CloudAnswer::json(200, R"({"crashReport":true})"), true},
      {CloudAnswer::json(200, "{}"), false},
      {CloudAnswer::text(200, "text/plain", "ok"), false},
      {CloudAnswer::json(200, R"({"crashReport":"true"})"), false},
      {CloudAnswer::json(500, R"({"crashReport":true})"), false},
  };
  for (const auto& [answer, removed] : cases) {
    removed_.clear();
    cloud_.script("POST", FEEDBACK_PATH, {answer});
    submit(data());
    EXPECT_EQ(removed_.size(), removed ? 1u : 0u) << answer.body;
  }
}

TEST_F(FeedbackTest, OneRetryWithoutLogsExceptAfter429) {
  bundle_ = LogBundle{"gzip-bytes", "vantora-logs.log.gz"};
  FeedbackData d = data();
  d.include_broadcast_log = true;

  // The upload with the log gets the 500 and the one without it gets the 200, so the caller sees
  // plain success.
  cloud_.script("POST", FEEDBACK_PATH, {CloudAnswer::json(500, "{}"), CloudAnswer::json(200, "{}")});
  EXPECT_EQ(records::to_json(submit(d)), R"({"success":true})");
  ASSERT_EQ(cloud_.count(FEEDBACK_PATH), 2u);
  auto first = parts(0);
  EXPECT_EQ(first.back().name, "broadcastLog");
  EXPECT_EQ(first.back().file_name, "vantora-logs.log.gz");
  EXPECT_EQ(first.back().content_type, "application/gzip");
  EXPECT_EQ(part_names(parts(1)).back(), "platform");
  // One entry for two uploads: the logs are exported once, before the first attempt. Checked here
  // because the later submits add entries of their own.
  EXPECT_EQ(asked_logs_, (std::vector<std::pair<bool, bool>>{{false, true}}));

  // The total goes from 2 to 3, so a 429 ends the submission even though a bundle was sent, and
  // the service's own text is passed on.
  cloud_.script("POST", FEEDBACK_PATH, {CloudAnswer::json(429, R"({"error":"Slow down"})")});
  EXPECT_EQ(records::to_json(submit(d)), R"({"success":false,"error":"Slow down"})");
  EXPECT_EQ(cloud_.count(FEEDBACK_PATH), 3u);

  bundle_.reset();  // logs asked for, none there: one upload
  cloud_.script("POST", FEEDBACK_PATH, {CloudAnswer::json(500, "{}")});
  EXPECT_EQ(records::to_json(submit(d)), R"({"success":false,"error":"Server error 500"})");
  EXPECT_EQ(cloud_.count(FEEDBACK_PATH), 4u);
}

TEST_F(FeedbackTest, ErrorTexts) {
  // Only a string under error is shown to the user; an object there, HTML or an empty body gives
  // the status number instead.
  const std::vector<std::pair<CloudAnswer, std::string>> cases = {
      {CloudAnswer::json(400, R"({"error":"Subject too long"})"), "Subject too long"},
      {CloudAnswer::json(502, R"({"error":{"code":1}})"), "Server error 502"},
      {CloudAnswer::text(502, "text/html", "<html>bad gateway</html>"), "Server error 502"},
      {CloudAnswer::text(503, "text/plain", ""), "Server error 503"},
  };
  for (const auto& [answer, text] : cases) {
    cloud_.script("POST", FEEDBACK_PATH, {answer});
    EXPECT_EQ(submit(data()), (SuccessResult{false, text}));
  }
  // A client whose connection is expected to fail: the problem comes back in the record, with a
  // fixed prefix before the transport's own text.
  auto away = api_client_for("http://127.0.0.1:1", ctx_, std::make_shared<net::HttpClient>());
  auto r = submit_feedback(state_, away, data(), ports_);
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->starts_with("network error: ")) << *r.error;
}

// ---- the log bundle -------------------------------------------------------

std::string gunzip(const std::string& gz) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer.
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // Runs until the stream ends or inflate reports an error. Input that stops early ends in
  // Z_BUF_ERROR, so a cut bundle comes back as "<broken>" instead of partial text.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<broken>";
}

// Text that compresses to about three quarters of its size.
std::string noisy_text(size_t n, uint32_t seed) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, ' ');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    // The top six bits give an index from 0 to 63, one for each character of A. The same seed
    // repeats the same text, so the compressed size doesn't vary between runs.
    c = A[seed >> 26];
  }
  return s;
}

TEST(LogBundle, NamesAndContentFollowTheSelection) {
  TempFolder service, broadcast;
  service.write("service-2024-03-01.log", "old day\n");
  service.write("service-2024-03-02.log", "new day");
  service.write("service-notes.log", "never sent\n");
  broadcast.write("broadcast.log", "live\n");
  broadcast.write("broadcast.1.log", "earlier\n");

  auto both = export_log_bundle(service.path(), broadcast.path());
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->file_name, "vantora-logs.log.gz");
  // Service logs come first, oldest day first, then broadcast.1.log before the live broadcast.log.
  // "new day" has no line end of its own, so one is added to keep the next heading on a fresh
  // line. service-notes.log has no date in its name and stays out.
  EXPECT_EQ(gunzip(both->bytes),
            "===== service-2024-03-01.log =====\nold day\n===== service-2024-03-02.log =====\nnew day\n"
            "===== broadcast.1.log =====\nearlier\n===== broadcast.log =====\nlive\n");
  EXPECT_EQ(export_log_bundle(service.path(), std::nullopt)->file_name, "service-log.log.gz");
  EXPECT_EQ(export_log_bundle(std::nullopt, broadcast.path())->file_name, "broadcast-log.log.gz");
  TempFolder empty;
  // Folders without logs and no folders at all both give no bundle, not an empty archive.
  EXPECT_FALSE(export_log_bundle(empty.path(), empty.path()).has_value());
  EXPECT_FALSE(export_log_bundle(std::nullopt, std::nullopt).has_value());
}

TEST(LogBundle, TooLargeTogetherFallsBackToTheServiceLog) {
  TempFolder service, broadcast;
  // Each log packs to roughly 5.25 MB, which fits alone; the two together, about 10.5 MB, don't,
  // and the broadcast log is the one given up.
  service.write("service-2024-03-02.log", noisy_text(7'000'000, 1));
  broadcast.write("broadcast.log", noisy_text(7'000'000, 2));
  auto b = export_log_bundle(service.path(), broadcast.path());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->file_name, "service-log.log.gz");
  EXPECT_LE(b->bytes.size(), LOG_BUNDLE_MAX_BYTES);
}

}  // namespace
}  // namespace vantora::api
