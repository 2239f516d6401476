// The document exports against the cloud service on loopback: the bodies
// sent, the server's file or the offline one, and where each file goes.
#include "app/studio/exports/document_exports.h"

#include <gtest/gtest.h>

#include "app/base/base64.h"
#include "app/studio/social/church.h"
#include "app/studio/social/post_cards.h"
#include "app/studio/social/test_fixture.h"

namespace vantora::studio {
namespace {

using vantora::testing::CloudAnswer;
using records::Json;
using testing::read_bytes;
namespace fs = std::filesystem;

// The last path segment is the kind string the export passes to render_with_fallback, so the two
// must change together.
const std::string PDF_PATH = "/api/v1/studio/render/document-pdf";
const std::string DEV_PDF_PATH = "/api/v1/studio/render/devotional-pdf";
const std::string DEV_PNG_PATH = "/api/v1/studio/render/devotional-image";
// Version 1.4 tells this file from the offline writer's, which starts with "%PDF-1.3". The export
// itself checks only for "%PDF-".
const std::string SERVER_PDF = "%PDF-1.4\n% from the server\n";

// Puts a recorder in place of the save dialog, so tests can see which dialogs opened and with what
// proposed name, without user input.
class DocumentExports : public testing::StudioTest {
 protected:
  void SetUp() override {
    set_profile(Json{{"church_name", "Grace Church"}, {"pastor_name", "Pastor Lee"}});
    // The callback reads cancel_ when it is called, so a test may set it after SetUp. It records
    // the call before it answers, so cancelled dialogs are listed too.
    set_studio_dialogs(state_, {nullptr, [this](const std::string& title, const std::string& proposed)
                                             -> std::optional<fs::path> {
                                  dialogs_.push_back(title + " | " + proposed);
                                  if (cancel_) return std::nullopt;
                                  return folder_ / "chosen" / proposed;
                                }});
    fs::create_directories(folder_ / "chosen");
  }
  std::vector<std::string> dialogs_;
  bool cancel_ = false;
};

// Covers the blank inputs: a file name of spaces gives way to the title, but a date of one space
// is not empty and is sent as it stands.
TEST_F(DocumentExports, NotesBodyAndServerFile) {
  cloud_.on("POST", PDF_PATH, CloudAnswer::json(200, records::write_json(Json{{"pdf", base::base64_encode(SERVER_PDF)}})));
  auto r = studio_export_pdf(nullptr, state_, {"Hope: Rising", "# Hi", std::string(" "), std::nullopt, std::string("   ")});
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_FALSE(r->offline);
  // The colon and the space after it leave two dashes in the proposed name.
  EXPECT_EQ(dialogs_, std::vector<std::string>{"Save PDF | Hope--Rising.pdf"});
  EXPECT_EQ(read_bytes(r->path), SERVER_PDF);
  const auto sent = cloud_.requests_to(PDF_PATH);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as exact text, so the alphabetical key order matters. With no logo given, the
  // branding holds no logo entry.
  EXPECT_EQ(sent[0].body, R"({"badge":"Hope: Rising","branding":{"churchName":"Grace Church","pastor":"Pastor Lee"},)"
                          R"("dateStr":" ","fallbackTitle":"Hope: Rising","markdown":"# Hi"})");
  // Only a failed request writes a trace, so a server-made file must leave none.
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(api::serialize_export_result(*r), R"({"path":")" + r->path + R"(","offline":false})");
}

TEST_F(DocumentExports, DevotionalBodiesAndDefaults) {
  cloud_.on("POST", DEV_PDF_PATH, CloudAnswer::json(200, records::write_json(Json{{"pdf", base::base64_encode(SERVER_PDF)}})));
  // The number given as logo is not a string and is read as no logo, while "Ann" takes the place
  // of the profile's "Pastor Lee".
  auto r = studio_export_devotional_pdf(nullptr, state_,
                                        Json{{"day", "Friday"}, {"title", "Light"}, {"date", "June 6"},
                                             {"author", "Ann"}, {"content", "Grace"}, {"logo", 7}});
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ(cloud_.requests_to(DEV_PDF_PATH)[0].body,
            R"({"branding":{"churchName":"Grace Church","pastor":"Ann"},"content":"Grace","date":"June 6",)"
            R"("day":"Friday","title":"Light"})");
  EXPECT_EQ(dialogs_.back(), "Save Devotional PDF | Friday-Devotional---Light.pdf");

  // An empty object: every default, today's date, the image into exports/.
  auto img = studio_export_devotional_image(state_, Json::object());
  ASSERT_TRUE(img) << fmt_app_error(img.error());
  EXPECT_TRUE(img->offline);  // no route: the service answers 404
  // The name is built from the default day and title, as the empty object supplies neither.
  EXPECT_EQ(fs::path(img->path), data_ / "exports" / "Devotional-Devotional---Daily-Devotional.png");
  EXPECT_TRUE(read_bytes(img->path).starts_with("\x89PNG"));
  const Json sent = *records::parse_json(cloud_.requests_to(DEV_PNG_PATH)[0].body);
  EXPECT_EQ(sent["day"], "Devotional");
  EXPECT_EQ(sent["title"], "Daily Devotional");
  EXPECT_EQ(sent["date"], today_long_date());
  // Without an author the pastor from the profile stays in the card.
  EXPECT_EQ(sent["branding"]["pastor"], "Pastor Lee");
  // The one trace belongs to the image; the PDF request before it succeeded and added nothing.
  ASSERT_EQ(traces().size(), 1u);
  EXPECT_TRUE(traces()[0].starts_with("warn: studio export: server render failed for devotional image, using offline "
                                      "renderer: network error: "));
}

// Draws the line between the two kinds of failure: a request that fails yields an offline file,
// but a JSON answer without a usable file is an error.
TEST_F(DocumentExports, FailedRequestsGoOfflineUnusableAnswersFail) {
  // The HTML page comes with status 200, yet it is no JSON answer and so counts as a failed
  // request.
  for (auto answer : {CloudAnswer::json(500, R"({"error":"down"})"), CloudAnswer::json(403, "{}"),
                      CloudAnswer::text(200, "text/html", "<html>")}) {
    cloud_.on("POST", PDF_PATH, answer);
    auto r = studio_export_pdf(nullptr, state_, {"T", "- a", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(r) << fmt_app_error(r.error());
    EXPECT_TRUE(r->offline);
    EXPECT_TRUE(read_bytes(r->path).starts_with("%PDF-1.3"));
  }
  // Drops the three dialogs of the offline exports above, so the later emptiness check speaks for
  // the unusable answers alone.
  dialogs_.clear();
  // The cases fail at successive checks: wrong type, missing member, no bytes, bytes without the
  // PDF signature ("hello"), and base64 without its padding.
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"pdf":3})", "export server returned no pdf"},
      {R"({"other":"x"})", "export server returned no pdf"},
      {R"({"pdf":""})", "export server returned no pdf"},
      {R"({"pdf":"aGVsbG8="})", "export server returned no pdf"},
      {R"({"pdf":"QQ"})", "bad base64 from export server: Invalid padding"},
  };
  for (const auto& c : cases) {
    cloud_.on("POST", PDF_PATH, CloudAnswer::json(200, c.body));
    auto r = studio_export_pdf(nullptr, state_, {"T", "", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(fmt_app_error(r.error()), c.error) << c.body;
  }
  EXPECT_TRUE(dialogs_.empty());  // no dialog for a file that was not made
  // The same "hello" under the other member shows that the signature check and message follow the
  // requested kind.
  cloud_.on("POST", DEV_PNG_PATH, CloudAnswer::json(200, R"({"png":"aGVsbG8="})"));
  auto png = studio_export_devotional_image(state_, Json::object());
  ASSERT_FALSE(png);
  EXPECT_EQ(fmt_app_error(png.error()), "export server returned no png");
}

TEST_F(DocumentExports, CancelledDialogAndUnsetDataFolder) {
  cancel_ = true;
  cloud_.on("POST", PDF_PATH, CloudAnswer::json(200, records::write_json(Json{{"pdf", base::base64_encode(SERVER_PDF)}})));
  auto r = studio_export_pdf(nullptr, state_, {"T", "", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(r);
  // offline is still false, because the server had made the file before the dialog was cancelled.
  EXPECT_EQ(*r, (api::ExportResult{"", false}));
  **state_.data_dir.lock() = std::nullopt;
  // The image export asks for no path and depends on the data folder, so its absence surfaces as
  // an error, not as a cancelled save.
  auto img = studio_export_devotional_image(state_, Json::object());
  ASSERT_FALSE(img);
  EXPECT_EQ(fmt_app_error(img.error()), "configuration error: app data dir not resolved");
}

// Covers a plain data URL, bare base64, a second comma and a payload that does not decode, which
// gives empty bytes.
TEST(LogoDataUrl, DecodesAfterTheLastComma) {
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/png;base64,aGk=", "hi"}, {"aGk=", "hi"}, {"data:,x,aGk=", "hi"}, {"data:image/png;base64,***", ""}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_logo_data_url(text), bytes) << text;
}

}  // namespace
}  // namespace vantora::studio
