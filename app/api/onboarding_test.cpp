/*
 * Drives onboarding, the church commands and the account picture against a fake cloud, then looks
 * at three things: the requests that arrived, the answer returned, and what was left in
 * settings.json or the held account. OnboardTest gives each test its own folder and state, while
 * AvatarTest counts fetches to tell a cached picture from a fetched one. The picture cache
 * outlives a single test, so the tests that fetch through it use different addresses.
 */
#include "app/api/onboarding.h"

#include <gtest/gtest.h>

#include "app/api/account.h"
#include "app/api/test_fixture.h"
#include "app/base/base64.h"
#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "platform/keychain.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;

// The signature followed by plain text: enough for the upload check, which looks only at the
// leading bytes.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-picture";

// Points the state at a temporary folder, so settings.json is written there, and installs a fake
// keychain so the real one is not touched. folder_ is declared before state_ and therefore
// outlives it.
class OnboardTest : public CloudTest {
 protected:
  OnboardTest() {
    platform::install_process_keychain(std::make_shared<platform::FakeKeychain>());
    *state_.data_dir.lock().value() = folder_.path();
    settings_file_ = folder_.path() / "settings.json";
  }
  // Only the required fields are filled; a test that needs optional ones adds them.
  OnboardData form() const {
    OnboardData d;
    d.full_name = "Ann Lee";
    d.country = "GH";
    d.church_name = "Grace Chapel";
    d.church_email = "office@grace.example";
    d.title_role = "Pastor";
    return d;
  }
  records::Json onboard(const OnboardData& d) { return auth_onboard(state_, client_, d); }
  // Reads the first onboarding request only. Tests that send several pick theirs by index, since
  // the requests pile up in the order sent.
  std::vector<ReadPart> sent_parts() { return read_multipart(cloud_.requests_to(ONBOARD_PATH).at(0)); }

  TempFolder folder_;
  std::filesystem::path settings_file_;
  state::AppState state_;
};

// Sends the form twice, without and with the optional fields, and compares the complete list of
// part names, so a change of order fails as well as a missing or extra part.
TEST_F(OnboardTest, FieldsGoInTheirOrderWithOptionalOnesOnlyWhenPresent) {
  cloud_.on("POST", ONBOARD_PATH, CloudAnswer::json(200, "{}"));
  onboard(form());
  auto parts = sent_parts();
  EXPECT_EQ(part_names(parts), (std::vector<std::string>{"churchName", "churchEmail", "fullName", "titleRole", "country"}));

  OnboardData full = form();
  full.church_name = "  Grace Chapel ";  // reaches the service unchanged
  full.branch_name = "East";
  full.phone = "+233 20";
  full.abbreviation = "GC";
  const auto logo = folder_.write("logo.png", PNG);
  picked_files(state_).remember(logo);
  full.logo_path = logo.string();
  onboard(full);
  parts = read_multipart(cloud_.requests_to(ONBOARD_PATH).at(1));
  EXPECT_EQ(part_names(parts), (std::vector<std::string>{"churchName", "branchName", "churchEmail", "fullName",
                                                         "titleRole", "country", "phone", "abbreviation", "logo"}));
  // Trimming belongs to the copy kept in the settings; the request carries the text as typed.
  EXPECT_EQ(parts[0].bytes, "  Grace Chapel ");
  EXPECT_EQ(parts[8].file_name, "logo.png");
  EXPECT_EQ(parts[8].content_type, "image/png");
  EXPECT_EQ(parts[8].bytes, PNG);
  // A text field has no file name, which is what sets it apart from the logo part.
  EXPECT_FALSE(parts[0].file_name.has_value());
}

// Tries one path after another and checks both effects of a refusal: no logo part in the request,
// and no logo path in the settings. Onboarding itself has to succeed each time.
TEST_F(OnboardTest, OnlyAPictureThePickerReturnedGoesOut) {
  cloud_.on("POST", ONBOARD_PATH, CloudAnswer::json(200, "{}"));
  const auto picked_png = folder_.write("picked.png", PNG);
  const auto picked_text = folder_.write("notes.png", "just some text");
  const auto unpicked = folder_.write("secret.png", PNG);
  picked_files(state_).remember(picked_png);
  // Named .png and really picked, but it holds text, so only the signature check can refuse it.
  picked_files(state_).remember(picked_text);
  const auto gone = folder_.write("gone.png", PNG);
  picked_files(state_).remember(gone);
  // Removed after remember, which would not have recorded a missing file. This leaves a listed
  // pick that no longer resolves.
  std::filesystem::remove(gone);

  struct Case {
    std::string path;
    bool sent;
  };
  std::vector<Case> cases = {
      {picked_png.string(), true},
      {(folder_.path() / "." / "picked.png").string(), true},  // the same file, named another way
      {picked_text.string(), false},                            // no picture signature
      {unpicked.string(), false},                               // never picked
      {gone.string(), false},                                   // picked, since removed
      {folder_.path().string(), false},                         // a folder
  };
  cases.push_back({"/etc/passwd", false});
  for (size_t i = 0; i < cases.size(); ++i) {
    // Settings updates keep keys they do not mention, so without this an accepted logo path from
    // an earlier round would still be there when a refused one is checked.
    std::filesystem::remove(settings_file_);
    OnboardData d = form();
    d.logo_path = cases[i].path;
    EXPECT_EQ(onboard(d)["success"], true) << cases[i].path;
    auto names = part_names(read_multipart(cloud_.requests_to(ONBOARD_PATH).at(i)));
    // The logo is added after the text fields; when it is left out, the last part is country.
    EXPECT_EQ(names.back() == "logo", cases[i].sent) << cases[i].path;
    // A refused path is not kept in the settings either.
    auto stored = records::parse_json(file_bytes(settings_file_)).value()["church_profile"];
    // A refused path reads as empty whether the key is missing or holds its empty default.
    EXPECT_EQ(stored.value("church_logo", std::string()), cases[i].sent ? cases[i].path : "") << cases[i].path;
  }
}

TEST_F(OnboardTest, LogoSizeLimitAtTheByte) {
  cloud_.on("POST", ONBOARD_PATH, CloudAnswer::json(200, "{}"));
  // The first size is the largest allowed, the second one byte more. Both begin with the
  // signature, so size alone makes the difference.
  for (uint64_t size : {LOGO_MAX_BYTES, LOGO_MAX_BYTES + 1}) {
    std::string bytes = PNG;
    bytes.resize(size, 'x');
    const auto logo = folder_.write("big-" + std::to_string(size) + ".png", bytes);
    picked_files(state_).remember(logo);
    OnboardData d = form();
    d.logo_path = logo.string();
    onboard(d);
  }
  EXPECT_EQ(part_names(read_multipart(cloud_.requests_to(ONBOARD_PATH).at(0))).back(), "logo");
  // The form without optional fields ends in country, which shows the larger logo was dropped and
  // the rest still sent.
  EXPECT_EQ(part_names(read_multipart(cloud_.requests_to(ONBOARD_PATH).at(1))).back(), "country");
}

// Uses 201 to show that success is not tied to 200. The unknown key "extra" is dropped at the top
// level, while "Odd" inside user passes through untouched.
TEST_F(OnboardTest, AnswerPassesUserAndChurchThroughAndSeedsTheSettings) {
  cloud_.on("POST", ONBOARD_PATH,
            CloudAnswer::json(201, R"({"user":{"id":"u1","Odd":[1]},"church":{"name":"Grace"},"extra":1})"));
  OnboardData d = form();
  d.church_name = "  Grace Chapel  ";
  d.abbreviation = "   ";
  auto answer = onboard(d);
  // Keys are written in byte order, so "Odd" comes before "id".
  EXPECT_EQ(records::write_json(answer),
            R"({"church":{"name":"Grace"},"success":true,"user":{"Odd":[1],"id":"u1"}})");
  auto stored = records::parse_json(file_bytes(settings_file_)).value()["church_profile"];
  EXPECT_EQ(stored["church_name"], "Grace Chapel");
  EXPECT_EQ(stored["church_email"], "office@grace.example");
  EXPECT_EQ(stored["country"], "GH");
  EXPECT_EQ(stored["church_abbreviation"], "");  // blank: left at its default
  EXPECT_EQ(stored["prefilled_from_account"], false);
}

// The page reads the account again right after: it must have the church
// now, not at the next start. Signed out, nothing is made up.
TEST_F(OnboardTest, TheAccountHeldHasTheChurchAtOnce) {
  struct Case {
    const char* answer;
    const char* church;
  };
  // In turn: the answered name wins over the typed one; no church answered falls back to the typed
  // name, trimmed; a church answered with an empty name does the same.
  const Case cases[] = {
      {R"({"user":{"id":"u1"},"church":{"id":"c9","name":"Grace Chapel East"}})", "Grace Chapel East"},
      {R"({"user":{"id":"u1"}})", "Grace Chapel"},
      {R"({"church":{"name":""}})", "Grace Chapel"},
  };
  for (const auto& c : cases) {
    UserProfile me;
    me.id = "u1";
    me.name = "Ann Lee";
    // Signed in afresh each round without a church, as a church left from the round before would
    // be preferred to the typed name.
    store_account_state(state_, AccountState{true, me, false, false});
    cloud_.script("POST", ONBOARD_PATH, {CloudAnswer::json(200, c.answer)});
    OnboardData d = form();
    d.church_name = "  Grace Chapel ";
    ASSERT_EQ(onboard(d)["success"], true) << c.answer;
    const AccountState now = current_account_state(state_);
    ASSERT_TRUE(now.user && now.user->church) << c.answer;
    EXPECT_EQ(now.user->church->name, c.church) << c.answer;
    EXPECT_TRUE(now.user->onboarded);
    // The rest of the profile has to survive: only the church and the onboarded flag change.
    EXPECT_EQ(now.user->name, "Ann Lee");
  }
  store_account_state(state_, AccountState::signed_out());
  cloud_.script("POST", ONBOARD_PATH, {CloudAnswer::json(200, "{}")});
  onboard(form());
  // The whole state is compared, so a successful onboarding must not create a user while signed
  // out.
  EXPECT_EQ(current_account_state(state_), AccountState::signed_out());
}

TEST_F(OnboardTest, BodyThatIsNotJsonStillSucceedsWithNulls) {
  cloud_.on("POST", ONBOARD_PATH, CloudAnswer::text(200, "text/html", "<p>ok</p>"));
  EXPECT_EQ(records::write_json(onboard(form())), R"({"church":null,"success":true,"user":null})");
  // The form is still copied into the settings, as the status alone decides success.
  EXPECT_TRUE(std::filesystem::exists(settings_file_));
}

// Covers refusals, a server error and a redirect, then a service that cannot be reached. Comparing
// the bytes of the file also catches a rewrite with equal content in another layout.
TEST_F(OnboardTest, FailuresAnswerFalseAndLeaveSettingsByteIdentical) {
  const std::string before = R"({"church_profile":{"church_name":"Old","phone":"123"},"theme":"dark"})";
  folder_.write("settings.json", before);
  for (uint16_t status : {400, 401, 500, 302}) {
    cloud_.script("POST", ONBOARD_PATH, {CloudAnswer::json(status, R"({"error":"no"})")});
    EXPECT_EQ(records::write_json(onboard(form())), R"({"success":false})") << status;
  }
  // Nothing is expected to listen on this local port, so the request fails without an answer.
  auto away = api_client_for("http://127.0.0.1:1", ctx_, std::make_shared<net::HttpClient>());
  EXPECT_EQ(records::write_json(auth_onboard(state_, away, form())), R"({"success":false})");
  EXPECT_EQ(file_bytes(settings_file_), before);
}

// With each seeded field blank or absent the file must not change by a byte, so not even the
// prefilled flag is written. With one name filled in, that name and the flag are written and the
// email and phone already stored remain.
TEST_F(OnboardTest, SeedKeepsOtherProfileKeysAndSkipsBlankForms) {
  const std::string before = R"({"church_profile":{"church_email":"kept@x.example","phone":"123"}})";
  folder_.write("settings.json", before);
  OnboardData blank = form();
  blank.church_name = " ";
  blank.church_email = "\t";
  blank.country = "";
  blank.branch_name = "  ";
  seed_church_profile(state_, blank);
  EXPECT_EQ(file_bytes(settings_file_), before);

  OnboardData only_name = blank;
  only_name.church_name = " New Name ";
  seed_church_profile(state_, only_name);
  auto stored = records::parse_json(file_bytes(settings_file_)).value()["church_profile"];
  EXPECT_EQ(stored["church_name"], "New Name");
  EXPECT_EQ(stored["church_email"], "kept@x.example");
  EXPECT_EQ(stored["phone"], "123");
  EXPECT_EQ(stored["prefilled_from_account"], false);
}

TEST_F(OnboardTest, RefusedSeedIsLoggedAndTheFileKept) {
  // A settings file that cannot be read is never written over.
  std::filesystem::create_directories(settings_file_ / "inner");
  seed_church_profile(state_, form());
  EXPECT_TRUE(std::filesystem::is_directory(settings_file_ / "inner"));
  // The seed returns nothing, so the log line is the only sign of the failure.
  auto lines = recent_diag_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const DiagLine& l) {
    return l.tag == "auth" && l.msg.starts_with("church profile seed failed: ");
  }));
}

// Runs both commands through the same statuses; 204 shows that a success needs no particular code
// within 2xx.
TEST_F(OnboardTest, ChurchCommandsSendOneKeyAndAnswerByStatus) {
  struct Case {
    uint16_t status;
    bool answer;
  };
  for (auto [status, expected] : {Case{200, true}, Case{204, true}, Case{404, false}, Case{500, false}}) {
    cloud_.script("PATCH", CHURCH_COUNTRY_PATH, {CloudAnswer::json(status, "{}")});
    cloud_.script("PATCH", BRANCH_NAME_PATH, {CloudAnswer::json(status, "{}")});
    EXPECT_EQ(update_church_country(client_, "KE"), expected) << status;
    // The quotes in the name must arrive escaped, as the body check below confirms.
    EXPECT_EQ(set_branch_name(client_, "East \"Side\""), expected) << status;
  }
  auto country = cloud_.requests_to(CHURCH_COUNTRY_PATH).at(0);
  EXPECT_EQ(country.method, "PATCH");
  EXPECT_EQ(country.body, R"({"country":"KE"})");
  EXPECT_EQ(country.header("Content-Type"), "application/json");
  EXPECT_EQ(cloud_.requests_to(BRANCH_NAME_PATH).at(0).body, R"({"name":"East \"Side\""})");

  auto away = api_client_for("http://127.0.0.1:1", ctx_, std::make_shared<net::HttpClient>());
  EXPECT_FALSE(update_church_country(away, "KE"));
  EXPECT_FALSE(set_branch_name(away, "East"));
}

// ---- the account picture ----------------------------------------------------

TEST(AvatarUrl, OnlyThePictureHostOverHttps) {
  const std::string d(AVATAR_DOMAIN);
  // Pins the length that the suffix test in is_allowed_avatar_url works with.
  ASSERT_EQ(d.size(), 21u);
  // The refused addresses each bend one rule: scheme, its case, a user part, the domain without a
  // separating dot, the domain as a prefix, in the path or behind a backslash, and an empty host.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://" + d + "/a/pic", true},
      {"https://lh3." + d + ":443/a/pic", true},
      {"https://" + d, true},
      {"http://" + d + "/a", false},
      {"HTTPS://" + d + "/a", false},
      {"https://user@" + d + "/a", false},
      {"https://evil" + d + "/a", false},
      {"https://" + d + ".evil.example/a", false},
      {"https://evil.example/" + d, false},
      {"https://evil.example\\@" + d, false},
      {"https://", false},
      {"https:///" + d, false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_avatar_url(url), ok) << url;
}

// Builds answers by hand, without a network, to reach the status, type and size checks one at a
// time.
TEST(AvatarUrl, DataUrlFromTheAnswer) {
  auto answer = [](uint16_t status, std::optional<std::string> type, std::string body) {
    net::ClientResponse r;
    r.status = status;
    if (type) r.headers.push_back({"Content-Type", *type});
    r.body = std::move(body);
    return r;
  };
  // Three bytes fill one Base64 group, so "abc" gives "YWJj" without padding; the two bytes of
  // "ab" below give "YWI=".
  EXPECT_EQ(avatar_data_url_of(answer(200, "image/png; charset=binary", "abc")), "data:image/png;base64,YWJj");
  EXPECT_EQ(avatar_data_url_of(answer(200, " image/jpeg ", "ab")), "data:image/jpeg;base64,YWI=");
  // The type is compared case-sensitively, so upper case is refused like a type that is no image.
  EXPECT_EQ(avatar_data_url_of(answer(200, "IMAGE/PNG", "abc")), std::nullopt);
  EXPECT_EQ(avatar_data_url_of(answer(200, "text/html", "abc")), std::nullopt);
  EXPECT_EQ(avatar_data_url_of(answer(200, std::nullopt, "abc")), std::nullopt);
  // One control character at the end voids the whole type, although it begins with "image/".
  EXPECT_EQ(avatar_data_url_of(answer(200, "image/png\x01", "abc")), std::nullopt);
  EXPECT_EQ(avatar_data_url_of(answer(302, "image/png", "abc")), std::nullopt);
  // The limit counts the raw body, not the longer Base64 text, and includes the limit itself.
  EXPECT_TRUE(avatar_data_url_of(answer(200, "image/png", std::string(AVATAR_MAX_BYTES, 'x'))).has_value());
  EXPECT_EQ(avatar_data_url_of(answer(200, "image/png", std::string(AVATAR_MAX_BYTES + 1, 'x'))), std::nullopt);
}

TEST(Base64, Rfc4648Vectors) {
  // The short inputs cover all three padding cases. The last pair has bytes above 0x7f: ff fe
  // splits into the values 63, 63 and 56, written "//4" in the standard alphabet, plus one "=".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base::base64_encode(in), out);
}

// Signs a user in with a given picture address and redirects the fetch to the fake cloud, so the
// host check sees a real address while no outside request is made.
class AvatarTest : public CloudTest {
 protected:
  void signed_in_with_picture(const std::string& url) {
    UserProfile u;
    u.id = "u1";
    u.avatar_url = url;
    store_account_state(state_, AccountState{true, u, false, false});
  }
  // Sends every address to the fake cloud, keeping its path.
  AvatarFetch to_cloud() {
    return [this](const std::string& url) -> std::optional<net::ClientResponse> {
      // Counted before the request, so failed fetches count as well.
      ++fetches_;
      const auto path = url.substr(url.find('/', 8));
      net::ClientRequest req;
      req.url = cloud_.base_url() + path;
      req.max_body_bytes = AVATAR_MAX_BYTES;
      static const net::HttpClient http;
      auto a = http.send(req);
      if (!a) return std::nullopt;
      return *a;
    };
  }
  state::AppState state_;
  int fetches_ = 0;
};

TEST_F(AvatarTest, FetchedOnceThenAnsweredFromTheCache) {
  const std::string url = "https://lh3." + std::string(AVATAR_DOMAIN) + "/pic-cache-test";
  signed_in_with_picture(url);
  // A second fetch would meet the 500 and give none, so a repeated picture can only have come from
  // the cache.
  cloud_.script("GET", "/pic-cache-test",
                {CloudAnswer::text(200, "image/png", "PNGDATA"), CloudAnswer::json(500, "{}")});
  EXPECT_EQ(auth_avatar_data_url(state_, to_cloud()), "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_EQ(auth_avatar_data_url(state_, to_cloud()), "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_EQ(fetches_, 1);
}

// The first answer is one byte too large and gives none. The second, exactly at the limit, is
// accepted, which is possible only if the failure was not cached.
TEST_F(AvatarTest, FailuresAreNullAndNotCached) {
  const std::string url = "https://" + std::string(AVATAR_DOMAIN) + "/pic-fail-test";
  signed_in_with_picture(url);
  cloud_.script("GET", "/pic-fail-test",
                {CloudAnswer::text(200, "image/png", std::string(AVATAR_MAX_BYTES + 1, 'x')),
                 CloudAnswer::text(200, "image/png", std::string(AVATAR_MAX_BYTES, 'x'))});
  EXPECT_EQ(auth_avatar_data_url(state_, to_cloud()), std::nullopt);
  EXPECT_TRUE(auth_avatar_data_url(state_, to_cloud()).has_value());
  EXPECT_EQ(fetches_, 2);

  // From here on nothing may be fetched: the plain http address fails the host check, and a
  // signed-out account has no address. The count stays at 2.
  signed_in_with_picture("http://" + std::string(AVATAR_DOMAIN) + "/pic");
  EXPECT_EQ(auth_avatar_data_url(state_, to_cloud()), std::nullopt);
  store_account_state(state_, AccountState::signed_out());
  EXPECT_EQ(auth_avatar_data_url(state_, to_cloud()), std::nullopt);
  EXPECT_EQ(fetches_, 2);
}

// Calls the real fetch directly. The host check sits in auth_avatar_data_url, so a local address
// can be used here.
TEST_F(AvatarTest, TheProgramsFetchFollowsNoRedirect) {
  cloud_.on("GET", "/moved", CloudAnswer::json(302, "{}").with_header("Location", cloud_.base_url() + "/pic"));
  cloud_.on("GET", "/pic", CloudAnswer::text(200, "image/png", "PNG"));
  auto answer = default_avatar_fetch()(cloud_.base_url() + "/moved");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(avatar_data_url_of(*answer), std::nullopt);
  // The redirect target would have served a valid picture; no request for it shows that the 302
  // itself came back.
  EXPECT_EQ(cloud_.count("/pic"), 0u);
}

TEST_F(OnboardTest, AnAnsweredOfferIsNotedOncePerAccount) {
  // Reads the file again on each call, so the checks see what was stored and not a copy in memory.
  auto asked = [&] { return settings::load_settings(settings_file_)->local_stt_asked; };
  ASSERT_TRUE(note_local_stt_offer_answered(state_, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(settings_file_)) << "no account, nothing written";
  ASSERT_TRUE(note_local_stt_offer_answered(state_, std::string("u1")));
  // The same id again must succeed without adding a second entry.
  ASSERT_TRUE(note_local_stt_offer_answered(state_, std::string("u1")));
  EXPECT_EQ(asked(), (std::vector<std::string>{"u1"}));
  // Brings the ids to u1 through u17, one more than is kept. The last call still succeeds, but u17
  // is cut off and u16 stays at the end.
  for (int i = 2; i <= 17; ++i) ASSERT_TRUE(note_local_stt_offer_answered(state_, "u" + std::to_string(i)));
  ASSERT_EQ(asked().size(), 16u);
  EXPECT_EQ(asked().front(), "u1");
  EXPECT_EQ(asked().back(), "u16");
}

}  // namespace
}  // namespace vantora::api
