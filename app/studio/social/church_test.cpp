/*
 * Checks dates, logo reading, the church card, export files and file stems, using real files in
 * temporary folders. LocalTime fixes the time zone so that expected dates don't depend on the
 * machine. The ChurchCard tests take their state, profile and data folder from the StudioTest
 * fixture, and use default-built AppState objects for the case without a data folder.
 */
#include "app/studio/social/church.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "app/base/base64.h"
#include "app/shell/test_process.h"
#include "app/studio/social/test_fixture.h"

namespace vantora::studio {
namespace {

namespace fs = std::filesystem;
using records::Json;
using testing::read_bytes;
using testing::write_bytes;

// Sets TZ (and optionally LC_TIME) for one test, restoring them after.
class LocalTime {
 public:
  // Copies the old value before setenv, which may invalidate the pointer that getenv gave. tzset
  // makes the C library take up the new zone, since localtime_r isn't required to do that itself.
  explicit LocalTime(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // TZ is removed when it was absent before, because an empty TZ isn't the same as none. LC_TIME
  // goes to "C", the locale a C program starts in.
  ~LocalTime() {
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    std::setlocale(LC_TIME, "C");
  }

 private:
  std::optional<std::string> old_tz_;
};

TEST(LongDates, LocalDatesInEnglish) {
  // The sign in Etc zone names is reversed, which is why minus one lies an hour ahead of UTC.
  LocalTime tz("Etc/GMT-1");  // UTC+1
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"2025-03-09T23:30:00Z", "Monday, March 10, 2025"},
      {"2025-03-09T22:59:59.999Z", "Sunday, March 9, 2025"},
      {"2025-03-09 12:00:00+02:00", "Sunday, March 9, 2025"},
      {"2025-03-09t12:00:00-11:00", "Monday, March 10, 2025"},
      {"2025-03-09", std::nullopt},
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"2025-03-09T10:00:00Z trailing", std::nullopt},
      {"", std::nullopt},
  };
  // At UTC+1, 23:30Z is 00:30 on the 10th, while 22:59:59.999Z is still 23:59:59.999 on the 9th.
  // 12:00-11:00 is 23:00Z, exactly midnight at the start of the 10th. A date without a time, 30
  // February and trailing text must give nothing.
  for (const auto& c : cases) EXPECT_EQ(long_date_from_timestamp(c.in), c.out) << c.in;
  EXPECT_EQ(long_date(2025, 3, 9, 6), "Sunday, March 9, 2025");
  EXPECT_EQ(long_date(2024, 12, 25, 2), "Wednesday, December 25, 2024");
}

TEST(LongDates, StayEnglishUnderAGermanTimeLocale) {
  // Builds the German locale in a temporary folder, so that the test doesn't need it installed.
  // LOCPATH has to be set before setlocale looks for it.
  vantora::testing::TempFolder locales("locales");
  const auto made = vantora::testing::run_process(
      {"localedef", "-i", "de_DE", "-f", "UTF-8", (locales.path() / "de_DE.UTF-8").string()});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  setenv("LOCPATH", locales.path().c_str(), 1);
  LocalTime tz("UTC");
  ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr);
  char probe[64];
  std::tm tm{};
  tm.tm_wday = 0;
  std::strftime(probe, sizeof probe, "%A", &tm);
  EXPECT_STREQ(probe, "Sonntag");  // the locale is really in force
  EXPECT_EQ(long_date_from_timestamp("2025-03-09T12:00:00Z"), "Sunday, March 9, 2025");
  const auto today = today_long_date();
  // Today's date isn't fixed, but every English weekday name ends in "day" and is followed by a
  // comma.
  EXPECT_TRUE(today.find("day, ") != std::string::npos) << today;
  unsetenv("LOCPATH");
}

TEST(LogoFiles, MediaTypesAndSafeReading) {
  EXPECT_EQ(logo_media_type("/x/Logo.PNG"), "image/png");
  EXPECT_EQ(logo_media_type("/x/logo.jpeg"), "image/jpeg");
  EXPECT_EQ(logo_media_type("/x/logo"), "image/jpeg");
  EXPECT_EQ(logo_media_type("/x/logo.svg"), "image/svg+xml");
  EXPECT_EQ(logo_media_type("/x/logo.WebP"), "image/webp");

  vantora::testing::TempFolder dir("logo");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  write_bytes(dir / "Logo.PNG", png);
  EXPECT_EQ(logo_data_url(dir / "Logo.PNG"), "data:image/png;base64," + base::base64_encode(png));
  const std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  write_bytes(dir / "logo.svg", svg);
  EXPECT_EQ(logo_data_url(dir / "logo.svg"), "data:image/svg+xml;base64," + base::base64_encode(svg));
  write_bytes(dir / "logo.jpeg", "\xFF\xD8\xFF\xE0 jfif");
  EXPECT_TRUE(logo_data_url(dir / "logo.jpeg").value().starts_with("data:image/jpeg;base64,"));

  write_bytes(dir / "notes.png", "just some text");
  write_bytes(dir / "logo", png);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  // The paths fail for different reasons: notes.png has the wrong first bytes, logo has PNG bytes
  // but no extension, pipe.png isn't a regular file, /dev/zero has no picture extension and
  // missing.png doesn't exist. A plain blocking open of a pipe without a writer would hang, so a
  // stuck test points to the file-kind check.
  for (const fs::path& p : {dir / "notes.png", dir / "logo", dir / "pipe.png", fs::path("/dev/zero"),
                            dir / "missing.png", dir.path()}) {
    EXPECT_EQ(logo_data_url(p), std::nullopt) << p;
  }
  // Larger than the limit.
  write_bytes(dir / "huge.png", png + std::string(LOGO_MAX_BYTES, 'x'));
  // The file is 12 bytes over the limit, 8 of signature and 4 of "rest" before the filler. Its
  // signature is right, so it is the size that gets it refused.
  EXPECT_EQ(logo_data_url(dir / "huge.png"), std::nullopt);
}

class ChurchCard : public testing::StudioTest {};

TEST_F(ChurchCard, MembersInByteOrderAndOnlyWhenSet) {
  write_bytes(folder_ / "Logo.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
  // The twitter, branch and country entries show that the card leaves them out. The pastor of one
  // space shows that values aren't trimmed before they count as set.
  set_profile(Json{{"church_name", "Grace Church"},
                   {"pastor_name", " "},
                   {"social_twitter", "@grace"},
                   {"branch_name", "North"},
                   {"country", "NG"},
                   {"tagline", "Loved"},
                   {"church_logo", (folder_ / "Logo.PNG").string()},
                   {"church_email", "hi@grace.example"}});
  const auto card = church_card_json(state_, std::nullopt);
  EXPECT_EQ(records::write_json(card),
            R"({"churchName":"Grace Church","email":"hi@grace.example","logo":"data:image/png;base64,iVBORw0KGgo=",)"
            R"("pastor":" ","tagline":"Loved"})");
  // A logo the caller passes wins and is not checked.
  EXPECT_EQ(church_card_json(state_, std::string("data:x"))["logo"], "data:x");
  // An empty logo counts as none, so the profile's file is read; it holds just the 8 signature
  // bytes.
  EXPECT_EQ(church_card_json(state_, std::string(""))["logo"], "data:image/png;base64,iVBORw0KGgo=");

  const auto b = load_church_branding(state_, "Sunday");
  EXPECT_EQ(b.church_name, "Grace Church");
  EXPECT_EQ(b.pastor_name, " ");
  EXPECT_EQ(b.church_logo, (folder_ / "Logo.PNG").string());
  EXPECT_EQ(b.date_text, "Sunday");
  EXPECT_TRUE(b.logo_bytes.empty());
  EXPECT_EQ(church_name_or_empty(state_), "Grace Church");
}

TEST_F(ChurchCard, UnreadableSettingsGiveEmptyValues) {
  // Broken JSON and a state without a data folder must look alike to callers: empty values, with a
  // passed logo or date text still carried through.
  write_bytes(data_ / "settings.json", "{not json");
  EXPECT_EQ(church_card_json(state_, std::nullopt), Json::object());
  EXPECT_EQ(church_card_json(state_, std::string("data:x")), (Json{{"logo", "data:x"}}));
  EXPECT_EQ(church_name_or_empty(state_), "");
  state::AppState no_folder;
  EXPECT_EQ(church_card_json(no_folder, std::nullopt), Json::object());
  ChurchBranding only_date;
  only_date.date_text = "d";
  EXPECT_EQ(load_church_branding(no_folder, "d"), only_date);
}

TEST_F(ChurchCard, ExportFilesReplaceAndRefuseOtherPlaces) {
  auto first = write_export_file(state_, "card.png", "one");
  ASSERT_TRUE(first) << fmt_app_error(first.error());
  EXPECT_EQ(*first, (data_ / "exports" / "card.png").string());
  ASSERT_TRUE(write_export_file(state_, "card.png", "two"));
  EXPECT_EQ(read_bytes(data_ / "exports" / "card.png"), "two");
  EXPECT_EQ(fs::directory_iterator(data_ / "exports")->path().filename(), "card.png");  // no leftovers

  // The name with a NUL needs its explicit length of 3, or the string would stop early and become
  // the acceptable name "a".
  for (const std::string& bad : std::vector<std::string>{"../x.png", "/tmp/x.png", "a/b.png", "..", ".", "",
                                                          std::string("a\0b", 3)}) {
    auto r = write_export_file(state_, bad, "x");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(fmt_app_error(r.error()), "invalid input: bad export file name");
  }
  EXPECT_FALSE(fs::exists(data_ / "x.png"));
  state::AppState no_folder;
  EXPECT_EQ(fmt_app_error(write_export_file(no_folder, "a.png", "x").error()),
            "configuration error: app data dir not resolved");
  // A folder in the way of "exports" is an io error.
  vantora::testing::TempFolder other("blocked");
  write_bytes(other / "exports", "file, not folder");
  state::AppState blocked;
  **blocked.data_dir.lock() = other.path();
  auto r = write_export_file(blocked, "a.png", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fmt_app_error(r.error()).starts_with("io error: ")) << fmt_app_error(r.error());
}

TEST(ExportFileStem, LettersDigitsAndUnderscoreStay) {
  // Space, "&" and space each give one "-", hence three in a row.
  EXPECT_EQ(export_file_stem("Grace & Truth"), "Grace---Truth");
  EXPECT_EQ(export_file_stem("John 3:16"), "John-3-16");
  EXPECT_EQ(export_file_stem("Key Takeaways"), "Key-Takeaways");
  EXPECT_EQ(export_file_stem("été_Ж-1"), "été_Ж-1");
  EXPECT_EQ(export_file_stem("a: b"), "a--b");
  EXPECT_EQ(export_file_stem("../etc"), "---etc");
}

}  // namespace
}  // namespace vantora::studio
