/*
 * Pins how the settings records are written as JSON and read back, down to the exact message for a
 * refused input. Helpers derive inputs from the default records, either as an object with one
 * value replaced or as an array of leading field values, and tables pair each input with the
 * expected message or path. Two golden files hold the default settings in compact and pretty form;
 * the compact one also supplies the element order of the settings arrays, so a change to it shifts
 * those cases as well. Seeded random records then go through both writers and back.
 */
#include "app/settings/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace vantora::settings {
namespace {

using records::Json;

// Binary mode keeps the bytes as stored, since the golden texts are compared byte for byte. A file
// that cannot be opened reads as an empty string, so the failure shows up later, in the
// comparison.
std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(VANTORA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A parse failure is recorded with its text but does not end the test: the caller gets a null
// value and carries on.
Json parse(std::string_view text) {
  auto v = records::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// The default settings object with one value put in at a dotted path.
Json defaults_with(const std::string& path, const Json& value) {
  // The path uses the JSON key names, which differ by record: display_theme itself is snake case,
  // but its members are camel case, as in "display_theme.fontSize".
  Json o = records::to_value(app_settings_default());
  Json* at = &o;
  size_t start = 0;
  // Each turn steps into the object before the next dot, and the last part is assigned after the
  // loop. For "display_theme.songBackground.backgroundColor" it enters display_theme, then
  // songBackground. That one is unset in the defaults, so indexing makes a new object there that
  // holds just the assigned value.
  for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
    at = &(*at)[path.substr(start, dot - start)];
  (*at)[path.substr(start)] = value;
  return o;
}

// Gives the reader's message, or "(read)" when the input was accepted, so a case that wrongly
// succeeds fails with a visible difference.
template <class T>
std::string error_of(const Json& v) {
  auto r = records::from_json<T>(v);
  return r ? std::string("(read)") : r.error();
}

Json array_of(size_t n, const Json& element) {
  Json a = Json::array();
  for (size_t i = 0; i < n; ++i) a.push_back(element);
  return a;
}

// The first n field values of the default settings, in declaration order.
Json settings_array(size_t n) {
  // Declaration order is kept in text only; take it from the golden text.
  std::string text = read_testdata("default_settings_get.json");
  records::JsonSpan spans;
  auto parsed = records::parse_json_spanned(text, spans);
  Json a = Json::array();
  // Stops at the end of the golden text, so an n above its member count gives a shorter array
  // instead of an error. Keys the compact writer leaves out are not in the array either.
  for (size_t i = 0; i < n && i < spans.members.size(); ++i) a.push_back((*parsed)[spans.members[i].key]);
  return a;
}

Json theme_array(size_t n) {
  // These must follow the declaration order of DisplayTheme, because array elements are matched to
  // fields by position and the object built below does not keep that order.
  const char* keys[] = {"backgroundMode", "backgroundColor", "gradientFrom", "gradientTo", "gradientAngle",
                        "backgroundImage", "textColor", "textBold", "referenceColor", "referenceFontFamily",
                        "referenceBold", "referenceFontSize", "referenceAlign", "referencePosition", "fontFamily",
                        "fontSize", "textAlign", "textOutline", "textOutlineColor", "textOutlineWidth", "textShadow",
                        "textShadowColor", "textShadowBlur", "textShadowX", "textShadowY", "textUppercase",
                        "highlightColor", "highlightTextColor", "songBackground", "noteBackground", "extra"};
  Json theme = records::to_value(display_theme_default());
  Json a = Json::array();
  // Only the first 30 keys are looked up. Anything past them is a null, which is enough to make an
  // array one element too long.
  for (size_t i = 0; i < n; ++i) a.push_back(i < 30 ? theme[keys[i]] : Json(nullptr));
  return a;
}

TEST(SettingsRecords, DefaultAnswerIsTheGoldenText) {
  EXPECT_EQ(records::to_json(app_settings_default()), read_testdata("default_settings_get.json"));
  // The pretty form is built from the value, so its keys come in byte order, while the compact
  // text above follows the declaration order. The two golden files therefore differ in more than
  // white space.
  EXPECT_EQ(records::write_json_pretty(records::to_value(app_settings_default())),
            read_testdata("default_settings_file.json"));
  EXPECT_EQ(records::to_json(social_export_settings_default()),
            R"({"pastor_name":"","church_name":"","default_hashtags":"#SundaySermon","image_size":"1080x1080",)"
            R"("include_scriptures":true,"auto_correct":true})");
  // An unset optional is written as null in this record, unlike in ApiKeys, which leaves the key
  // out.
  EXPECT_EQ(records::to_json(FollowPromptState{}), R"({"last_prompted_at":null,"times_prompted":0,"opted_out":false})");
}

TEST(SettingsRecords, ReaderTexts) {
  using Reader = std::function<std::string(const Json&)>;
  const Reader settings = error_of<AppSettings>;
  const Reader theme = error_of<DisplayTheme>;
  const Reader profile = error_of<ChurchProfile>;
  const Reader social = error_of<SocialExportSettings>;
  const Reader rate = error_of<RatePromptState>;
  const Reader ndi = error_of<NdiResolution>;
  const Reader transcription = error_of<Transcription>;
  const Reader keys = error_of<ApiKeys>;
  Json theme_obj = records::to_value(display_theme_default());
  // textShadowY has a default initialiser and is still required on reading: an initialiser alone
  // does not make a key optional.
  Json theme_no_y = theme_obj;
  theme_no_y.erase("textShadowY");
  Json profile_obj = records::to_value(ChurchProfile{});
  Json profile_no_tail = profile_obj;
  profile_no_tail.erase("tagline");
  // With both keys gone the message names website, which is declared before tagline, although
  // tagline sorts first. Missing fields are thus reported in declaration order, while bad values
  // are met in key order.
  profile_no_tail.erase("website");
  // The reader is held by reference, so the named readers above must outlive the table.
  struct Case {
    const Reader& read;
    Json input;
    std::string error;
  };
  // For a short array, the length in the message is the position of the first absent element that
  // has no fallback, not always the array's size. Five settings elements give 11, because
  // positions 5 to 10 may be absent and api_keys at 11 may not. Thirteen theme elements give 14:
  // referencePosition at 13 has a fallback, fontFamily at 14 has none. Making a field required or
  // optional, or moving it, changes these numbers.
  const Case cases[] = {
      {settings, Json::object(), "missing field `stt_mode`"},
      {settings, Json(nullptr), "invalid type: null, expected struct AppSettings"},
      {settings, Json("x"), "invalid type: string \"x\", expected struct AppSettings"},
      {settings, parse("true"), "invalid type: boolean `true`, expected struct AppSettings"},
      {settings, defaults_with("ndi_fps", parse("30.0")), "invalid type: floating point `30.0`, expected i64"},
      {settings, defaults_with("mic_volume", parse("50.5")), "invalid type: floating point `50.5`, expected i64"},
      {settings, defaults_with("ndi_fps", "30"), "invalid type: string \"30\", expected i64"},
      {settings, defaults_with("translation", nullptr), "invalid type: null, expected a string"},
      {settings, defaults_with("recording_prompt_before_start", nullptr), "invalid type: null, expected a boolean"},
      {settings, defaults_with("transcription", nullptr), "invalid type: null, expected struct Transcription"},
      {settings, defaults_with("pinned_translations", parse(R"(["KJV",3])")),
       "invalid type: integer `3`, expected a string"},
      {settings, defaults_with("pinned_translations", "KJV"), "invalid type: string \"KJV\", expected a sequence"},
      {settings, defaults_with("display_theme", 5), "invalid type: integer `5`, expected struct DisplayTheme"},
      {settings, defaults_with("social_export", 5), "invalid type: integer `5`, expected struct SocialExportSettings"},
      {settings, defaults_with("social_export", Json::array()),
       "invalid length 0, expected struct SocialExportSettings with 6 elements"},
      {settings, defaults_with("api_keys.deepgram", 5), "invalid type: integer `5`, expected a string"},
      {settings, defaults_with("church_profile.church_logo", nullptr), "invalid type: null, expected a string"},
      {settings, defaults_with("social_export.include_scriptures", 1), "invalid type: integer `1`, expected a boolean"},
      {settings, defaults_with("display_theme.songBackground", Json::array()),
       "invalid length 0, expected struct DisplayBackground with 6 elements"},
      {settings, defaults_with("display_theme.songBackground", "none"),
       "invalid type: string \"none\", expected struct DisplayBackground"},
      {settings, defaults_with("display_theme.noteBackground", parse(R"({"backgroundMode":"image","backgroundImage":"a.png"})")),
       "missing field `backgroundColor`"},
      // Members are read in key order: mic_volume is met before ndi_fps.
      {settings, [] {
         Json o = defaults_with("ndi_fps", "bad");
         o["mic_volume"] = "worse";
         return o;
       }(),
       "invalid type: string \"worse\", expected i64"},
      {settings, settings_array(28), "invalid length 28, expected struct AppSettings with 46 elements"},
      {settings, settings_array(5), "invalid length 11, expected struct AppSettings with 46 elements"},
      {settings, settings_array(17), "invalid length 17, expected struct AppSettings with 46 elements"},
      {settings, [] {
         // the golden text leaves out the unset mic_device_id and
         // secondary_translation, which come last
         Json a = settings_array(44);
         a.push_back(nullptr);
         a.push_back(nullptr);
         // The first two nulls fill the record up to its 46 elements; this third one is the
         // surplus that makes 47.
         a.push_back(nullptr);
         return a;
       }(),
       "invalid length 47, expected fewer elements in array"},
      {theme, Json::object(), "missing field `backgroundMode`"},
      {theme, theme_no_y, "missing field `textShadowY`"},
      {theme, [&] {
         Json t = theme_obj;
         // A whole number written with a fraction is still a floating point value and is not
         // converted to an integer.
         t["fontSize"] = parse("48.0");
         return t;
       }(),
       "invalid type: floating point `48.0`, expected i64"},
      {theme, [&] {
         Json t = theme_obj;
         // The exponent form is parsed to the same double, so the message shows `48.0` and not the
         // text as it was written.
         t["fontSize"] = parse("4.8e1");
         return t;
       }(),
       "invalid type: floating point `48.0`, expected i64"},
      {theme, [&] {
         Json t = theme_obj;
         t["fontSize"] = "48";
         return t;
       }(),
       "invalid type: string \"48\", expected i64"},
      {theme, [&] {
         Json t = theme_obj;
         // highlightColor may be absent, but null does not count as absent: only optional fields
         // take it.
         t["highlightColor"] = nullptr;
         return t;
       }(),
       "invalid type: null, expected a string"},
      {theme, [&] {
         Json t = theme_obj;
         // This is 2^63, one above the largest int64_t. It is an integer of the wrong size, so the
         // message says "invalid value" and not "invalid type".
         t["gradientAngle"] = parse("9223372036854775808");
         return t;
       }(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {theme, [&] {
         Json t = theme_obj;
         t.erase("backgroundMode");
         // Key names match by exact case. The capitalised key is an unknown one and is ignored,
         // which leaves the required field missing.
         t["BackgroundMode"] = "solid";
         return t;
       }(),
       "missing field `backgroundMode`"},
      {theme, theme_array(13), "invalid length 14, expected struct DisplayTheme with 30 elements"},
      {theme, theme_array(25), "invalid length 25, expected struct DisplayTheme with 30 elements"},
      {theme, theme_array(31), "invalid length 31, expected fewer elements in array"},
      {profile, parse(R"({"church_name":"Grace"})"), "missing field `church_abbreviation`"},
      {profile, profile_no_tail, "missing field `website`"},
      {profile, array_of(10, ""), "invalid length 10, expected struct ChurchProfile with 18 elements"},
      {profile, parse(R"(["","","","","","","","","","","","","","","",false,false,"",""])"),
       "invalid length 19, expected fewer elements in array"},
      {social, [] {
         Json s = records::to_value(social_export_settings_default());
         s.erase("auto_correct");
         return s;
       }(),
       "missing field `auto_correct`"},
      {rate, parse(R"({"times_prompted":-1})"), "invalid value: integer `-1`, expected u32"},
      {rate, parse(R"({"sessions_completed":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {rate, parse(R"({"sessions_completed":null})"), "invalid type: null, expected u32"},
      {rate, parse(R"({"last_prompted_at":1.5})"), "invalid type: floating point `1.5`, expected i64"},
      {rate, parse(R"({"opted_out":null})"), "invalid type: null, expected a boolean"},
      {ndi, parse(R"({"width":1920})"), "missing field `height`"},
      {ndi, parse(R"({"width":1920.0,"height":1080})"), "invalid type: floating point `1920.0`, expected i64"},
      {ndi, parse(R"({"width":null,"height":1080})"), "invalid type: null, expected i64"},
      {ndi, parse("[1920]"), "invalid length 1, expected struct NdiResolution with 2 elements"},
      {transcription, parse(R"({"language":"en","punctuate":true,"smart_format":true,"interimResults":true,"profanityFilter":false})"),
       "missing field `smartFormat`"},
      {transcription, parse(R"(["en",true,true,true])"), "invalid length 4, expected struct Transcription with 5 elements"},
      {keys, parse(R"([null,null,null,null,null,null])"), "invalid length 6, expected fewer elements in array"},
  };
  // The dumped input identifies the failing case, since the table entries carry no names.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.input.dump();
}

TEST(SettingsRecords, AbsentKeysTakeTheirValues) {
  // Only the eighteen required keys.
  const char* required[] = {"stt_mode",    "stt_provider",    "api_keys",       "translation",     "pinned_translations",
                            "audio_source", "mic_volume",     "output_mode",    "display_theme",   "overlay_enabled",
                            "ndi_enabled",  "ndi_lower_third", "overlay_lower_third", "ndi_name", "ndi_resolution",
                            "ndi_fps",      "social_export",   "church_profile"};
  Json full = records::to_value(app_settings_default());
  Json only;
  for (const char* k : required) only[k] = full[k];
  // A value other than the default shows that the key was really read and not filled in from the
  // initialiser.
  only["stt_mode"] = "basic";
  auto s = records::from_json<AppSettings>(only);
  ASSERT_TRUE(s) << s.error();
  AppSettings want;
  want.stt_mode = "basic";
  // Comparing whole records covers every absent key at once, including fields added later, because
  // operator== is defaulted.
  EXPECT_EQ(*s, want);

  // Optional values: null and absent are unset; negative integers read as they are.
  Json o = defaults_with("follow_mode", nullptr);
  o["mic_device_index"] = 2;
  o["mic_volume"] = -5;
  o["local_stt_failed_at"] = -7;
  o["unknown_key"] = Json::array({1, 2});
  // The number would be a type error if it were matched to stt_mode, so a successful read shows
  // that this key is ignored.
  o["STT_MODE"] = 5;
  s = records::from_json<AppSettings>(o);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->follow_mode);
  EXPECT_EQ(s->mic_device_index, 2);
  EXPECT_EQ(s->mic_volume, -5);
  EXPECT_EQ(s->local_stt_failed_at, -7);

  // The shortest settings array holds the fields up to church_profile.
  s = records::from_json<AppSettings>(settings_array(29));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, app_settings_default());

  // The 26 elements run from backgroundMode to textUppercase, the last required field. The two
  // highlight colours and the two backgrounds after it take their defaults; the error table shows
  // 25 elements being refused.
  auto t = records::from_json<DisplayTheme>(theme_array(26));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, display_theme_default());

  // Eleven elements reach exactly to tagline, the last required field, and the strings and flags
  // after it keep their defaults. Ten are refused in the error table.
  auto p = records::from_json<ChurchProfile>(array_of(11, "x"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->tagline, "x");
  EXPECT_EQ(p->branch_name, "");
  EXPECT_FALSE(p->devotional_own);

  // Every provider key is optional, so an array of any length up to five reads, and the elements
  // fill the fields in declaration order.
  auto k = records::from_json<ApiKeys>(parse(R"(["a","b"])"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->elevenlabs, "b");
  EXPECT_FALSE(k->gladia);

  // The largest value a uint32_t holds; one more is refused in the error table. The other keys of
  // this record may all be absent.
  auto r = records::from_json<RatePromptState>(parse(R"({"sessions_completed":4294967295})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessions_completed, 4294967295u);
}

TEST(SettingsRecords, ApiKeysWriteOnlyTheKeysThatHoldAValue) {
  ApiKeys k;
  EXPECT_EQ(records::to_json(k), "{}");
  // With no key set the value must still be an empty object, not null.
  EXPECT_EQ(records::to_value(k), Json::object());
  k.gladia = "g";
  // An empty string is a value and is written, so it stays distinct from an unset key in both
  // directions.
  k.bible = "";
  EXPECT_EQ(records::to_json(k), R"({"gladia":"g","bible":""})");
  auto back = records::from_json<ApiKeys>(parse(R"({"deepgram":null,"gladia":"g","bible":""})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, k);
}

// Random records through both writers and back.
class RandomSettings {
 public:
  // A fixed seed repeats the same records on every run, so a failing round trip can be reproduced.
  explicit RandomSettings(uint32_t seed) : rng_(seed) {}

  // Only the fields assigned here vary. The others, such as broadcast and display_monitor, go
  // through the round trip with their defaults, so a new field needs a line here to be tested with
  // other values. Adding or moving a line also changes the values drawn for the fields after it.
  AppSettings make() {
    AppSettings s;
    s.stt_mode = text();
    s.local_stt_asked = texts();
    s.local_stt_tested_engine = maybe_text();
    s.local_stt_failed_at = integer();
    s.transcription.language = text();
    s.transcription.smart_format = flag();
    s.api_keys.deepgram = maybe_text();
    s.api_keys.bible = maybe_text();
    s.pinned_translations = texts();
    s.follow_mode = maybe_text();
    s.mic_device_index = maybe_integer();
    s.mic_volume = integer();
    s.display_theme.font_family = text();
    s.display_theme.text_shadow_x = integer();
    s.display_theme.background_image = maybe_text();
    s.display_theme.song_background = maybe_background();
    s.display_theme.note_background = maybe_background();
    // Initialisers in braces are evaluated left to right, so width takes the first draw and height
    // the second with any compiler.
    s.ndi_resolution = {integer(), integer()};
    s.church_profile.church_name = text();
    s.church_profile.devotional_template = text();
    s.church_profile.prefilled_from_account = flag();
    s.social_export.image_size = text();
    s.accepted_legal_at = maybe_integer();
    s.camera_compatibility = flag();
    // The generator's result type may be wider than 32 bits, but its values fit, so the cast loses
    // nothing and covers the full uint32_t range.
    s.rate_prompt.sessions_completed = static_cast<uint32_t>(rng_());
    s.rate_prompt.last_rated_at = maybe_integer();
    s.feedback_prompt.last_submitted_at = maybe_integer();
    s.follow_prompt.times_prompted = static_cast<uint32_t>(rng_());
    return s;
  }

 private:
  bool flag() { return rng_() & 1; }
  // Half of the draws are the two int64_t limits, where a detour through double or a narrower type
  // would lose the value. The others are 0 down to -999, or a non-negative number below 2^32.
  int64_t integer() {
    switch (rng_() % 4) {
      case 0: return std::numeric_limits<int64_t>::min();
      case 1: return std::numeric_limits<int64_t>::max();
      // The cast comes before the minus sign because negating the unsigned remainder would wrap to
      // a large positive number.
      case 2: return -static_cast<int64_t>(rng_() % 1000);
      default: return static_cast<int64_t>(rng_());
    }
  }
  // Joins zero to five fragments, so the empty string occurs too. The fragments are ones a JSON
  // writer can get wrong: quotes, backslashes, control characters, and text that looks like JSON
  // itself. Multi-byte characters are added whole, so the result stays valid UTF-8.
  std::string text() {
    static const char* fragments[] = {"a", "Grace", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "/",
                                   "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x99\x8F", "{}", "null"};
    std::string s;
    for (size_t n = rng_() % 6; n > 0; --n) s += fragments[rng_() % std::size(fragments)];
    return s;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v;
    for (size_t n = rng_() % 3; n > 0; --n) v.push_back(text());
    return v;
  }
  std::optional<std::string> maybe_text() { return flag() ? std::optional(text()) : std::nullopt; }
  std::optional<int64_t> maybe_integer() { return flag() ? std::optional(integer()) : std::nullopt; }
  std::optional<DisplayBackground> maybe_background() {
    // The flag has the opposite sense to the other maybe_ helpers: set means no background.
    if (flag()) return std::nullopt;
    return DisplayBackground{text(), text(), text(), text(), integer(), maybe_text()};
  }
  std::mt19937 rng_;
};

TEST(SettingsRecords, RandomRecordsRoundTripThroughBothWriters) {
  RandomSettings gen(20261216);
  for (int i = 0; i < 300; ++i) {
    AppSettings s = gen.make();
    // Reads the compact text, with keys in declaration order; the second half of the loop reads
    // the pretty text, with keys in byte order. Both must give back an equal record, so reading
    // must not depend on key order.
    auto from_text = records::from_json_text<AppSettings>(records::to_json(s));
    // A failed read has to end the test here, because the next line dereferences the result.
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, s);
    auto from_file = records::from_json_text<AppSettings>(records::write_json_pretty(records::to_value(s)));
    ASSERT_TRUE(from_file) << from_file.error().text();
    EXPECT_EQ(*from_file, s);
  }
}

TEST(SettingsRecords, FailingPathNamesTheValue) {
  struct Case {
    Json object;
    std::string path;
  };
  // A wrong value is named by its own path, but a missing field has no value to name, so the path
  // stops at the object that lacks it, as with noteBackground. In the songBackground case the
  // object lacks other required keys too, and the bad backgroundColor is still what gets reported.
  // An array in place of the whole record gives the empty path.
  const Case cases[] = {
      {defaults_with("mic_volume", "loud"), "mic_volume"},
      {defaults_with("display_theme.fontSize", 4.5), "display_theme.fontSize"},
      {defaults_with("display_theme.songBackground.backgroundColor", 5), "display_theme.songBackground.backgroundColor"},
      {defaults_with("display_theme.noteBackground", parse(R"({"backgroundMode":"x"})")), "display_theme.noteBackground"},
      {defaults_with("church_profile.church_logo", nullptr), "church_profile.church_logo"},
      {defaults_with("rate_prompt.times_prompted", -1), "rate_prompt.times_prompted"},
      {Json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failing_settings_path(c.object), c.path) << c.object.dump();
}

}  // namespace
}  // namespace vantora::settings
