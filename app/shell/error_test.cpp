/*
 * Checks how an error becomes the text a user reads: a prefix for its kind, and plain words in
 * place of web addresses. When an address is hidden, the original goes to the diagnostic log
 * without its user name, query and fragment. The log's ring is shared by the whole process, so the
 * logging test compares line counts around a call.
 */
#include "app/shell/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/log.h"

namespace vantora {
namespace {

TEST(AppErrorText, EachKindPrintsItsPrefix) {
  const std::pair<AppError, std::string> cases[] = {
      {AppError::database("locked"), "database error: locked"},
      {AppError::not_found("song 4"), "not found: song 4"},
      {AppError::invalid_input("bad id"), "invalid input: bad id"},
      {AppError::network("timeout"), "network error: timeout"},
      {AppError::authentication("expired"), "authentication error: expired"},
      {AppError::configuration("no key"), "configuration error: no key"},
      {AppError::io("disk full"), "io error: disk full"},
      {AppError::msg("The broadcast log is not available on this computer."),
       "The broadcast log is not available on this computer."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(fmt_app_error(error), text);
    // None of these texts holds an address, so the redacting function must give the same result as
    // the plain one.
    EXPECT_EQ(app_error_text(error), text);
  }
}

TEST(RedactUrls, AddressesBecomePlainWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"error sending request for url (https://api.example.org/v1/x?token=abc): timed out",
       "could not reach the server: timed out"},
      {"upload failed for url (https://a.example/x) after retry", "upload failed after retry"},
      {"See https://example.org/help.", "See the server."},
      {"an address starts with http:// or https://", "an address starts with http:// or https://"},
      {"http://. then https://x.example/", "http://. then the server"},
      {"(see http://a.example/x) and then wss://b.example/y!?", "(see the server) and then the server!?"},
      {"HTTPS://upper.example and ftp://files.example stay", "HTTPS://upper.example and ftp://files.example stay"},
      {"gluedhttps://x.example/p more", "gluedthe server more"},
      {"https://x.example/a,b,c end", "the server end"},
      {"error sending request for url (https://never.closed/path", "error sending request for url (the server"},
      {"quoted \"ws://q.example/s\" and <http://angle.example/a>", "quoted \"the server\" and <the server>"},
      {"tab\thttp://t.example/\xC2\xA0next", "tab\tthe server\xC2\xA0next"},
      {"nothing to see", "nothing to see"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_urls(in), out) << in;
}

TEST(RedactUrls, TheOriginalIsLoggedOnceWithoutSecrets) {
  auto before = recent_diag_lines().size();
  AppError e = AppError::network("error sending request for url (https://user:pw@api.example.org/v1/me?token=s3cret#frag)");
  EXPECT_EQ(app_error_text(e), "network error: could not reach the server");
  auto lines = recent_diag_lines();
  // A full ring drops its oldest line for the new one, so at 300 lines the size stays the same.
  ASSERT_EQ(lines.size(), std::min(before + 1, DIAG_RING_LINES));
  EXPECT_EQ(lines.back().tag, "api");
  EXPECT_EQ(lines.back().level, "error");
  EXPECT_EQ(lines.back().msg, "network error: error sending request for url (https://api.example.org/v1/me)");

  EXPECT_EQ(error_text_redacted(std::runtime_error("GET https://api.example.org/x failed")), "GET the server failed");

  // No address: unchanged and nothing logged.
  before = recent_diag_lines().size();
  EXPECT_EQ(error_text_redacted("plain failure"), "plain failure");
  EXPECT_EQ(recent_diag_lines().size(), before);
}

TEST(StripUrlSecrets, KeepsSchemeHostAndPath) {
  EXPECT_EQ(strip_url_secrets("a https://u@h.example:8443/p/q?x=1 b wss://h2/s#f"), "a https://h.example:8443/p/q b wss://h2/s");
  // An @ after the first slash belongs to the path and does not end a user name, so it stays.
  EXPECT_EQ(strip_url_secrets("http://h.example/a@b"), "http://h.example/a@b");
}

}  // namespace
}  // namespace vantora
