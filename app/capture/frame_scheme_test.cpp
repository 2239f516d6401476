/*
 * Checks the capframe answers against a registry of their own on a manual clock, without a window
 * or the process's registry. The fixture registers four captures, so the tags of cam1 start with 4
 * and end in the number of pictures put so far. Requests go through get(), which calls
 * capframe_answer directly; the last test covers the step to the framework's response alone.
 */
#include "app/capture/frame_scheme.h"

#include <gtest/gtest.h>

namespace vantora::capture {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class Capframe : public ::testing::Test {
 protected:
  // The fourth registration: its tags are "4.<count>".
  void SetUp() override {
    // These three only use up registration numbers, which makes the expected tags differ from a
    // plain picture count.
    for (const char* id : {"a", "b", "c"}) registry.register_capture(id);
    cam = registry.register_capture("cam1");
  }
  SchemeAnswer get(std::string_view path, std::string_view query = {}, std::string_view label = "main") {
    return capframe_answer(registry, label, path, query);
  }
  static std::string body_of(const SchemeAnswer& a) {
    return a.frame ? std::string(a.frame->begin(), a.frame->end()) : std::string();
  }
  void put(CaptureHandle& h, std::string_view s) { h.slot->put_frame(Bytes(s.begin(), s.end())); }

  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, 1'700'000'000'000);
  CaptureRegistry registry{clock};
  CaptureHandle cam;
};

TEST_F(Capframe, AnswersEachOutcomeWithItsHeadersInOrder) {
  SchemeAnswer none = get("/cam1");
  EXPECT_EQ(none.status, 404);  // registered, no picture yet
  EXPECT_EQ(none.headers, (Headers{{"Access-Control-Allow-Origin", "*"}}));
  // Even a tag that fits the count of zero gets 404, not 204: without a picture there is nothing
  // unchanged to report.
  EXPECT_EQ(get("/cam1", "have=4.0").status, 404);
  EXPECT_EQ(get("/nobody").headers, (Headers{{"Access-Control-Allow-Origin", "*"}}));

  // Two pictures bring the tag to 4.2, so a page that shows 4.1 gets the newer one.
  for (int i = 0; i < 2; ++i) put(cam, "jpeg bytes");
  SchemeAnswer frame = get("/cam1", "have=4.1");
  EXPECT_EQ(frame.status, 200);
  EXPECT_EQ(frame.headers, (Headers{{"Content-Type", "image/jpeg"},
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Expose-Headers", "X-Frame-Tag"},
                                    {"X-Frame-Tag", "4.2"},
                                    {"Cache-Control", "no-store"}}));
  EXPECT_EQ(body_of(frame), "jpeg bytes");

  SchemeAnswer same = get("/cam1", "have=4.2");
  EXPECT_EQ(same.status, 204);
  EXPECT_EQ(same.headers, (Headers{{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}));
  EXPECT_FALSE(same.frame);

  registry.stop_capture("cam1");
  // Once the capture is stopped, a tag that matched a moment ago no longer helps.
  EXPECT_EQ(get("/cam1", "have=4.2").status, 404);
}

TEST_F(Capframe, TakesTheFirstWellFormedHave) {
  for (int i = 0; i < 2; ++i) put(cam, "x");
  struct Case {
    const char* query;
    int status;
  };
  // The current tag is 4.2, so 204 shows that it was found and 200 that it was not. In
  // "have=4.3&have=4.2" the first piece wins, and a higher count is simply a different tag.
  // "4%2E2" is compared undecoded and does not match.
  for (const Case& c : {Case{"a=1&have=4.2&have=4.3", 204}, Case{"have=4.3&have=4.2", 200},
                        Case{"have=", 200}, Case{"have", 200}, Case{"have4.2", 200}, Case{"&&have=4.2", 204},
                        Case{"xhave=4.2", 200}, Case{"have=4.2&", 204}, Case{"have=4%2E2", 200}, Case{"", 200}}) {
    EXPECT_EQ(get("/cam1", c.query).status, c.status) << c.query;
  }
}

TEST_F(Capframe, TheIdIsThePathWithoutLeadingSlashesUndecoded) {
  put(cam, "plain");
  // Odd ids, each with its own picture, show which one a path reaches. The empty id can be
  // registered too, so both "/" and "" find it.
  for (const char* id : {"cam1/", "cam%201", ""}) {
    CaptureHandle h = registry.register_capture(id);
    put(h, std::string("picture of ") + id);
  }
  struct Case {
    const char* path;
    const char* body;
  };
  for (const Case& c : {Case{"/cam1", "plain"}, Case{"//cam1", "plain"}, Case{"/cam1/", "picture of cam1/"},
                        Case{"/cam%201", "picture of cam%201"}, Case{"/", "picture of "},
                        Case{"", "picture of "}}) {
    EXPECT_EQ(body_of(get(c.path)), c.body) << c.path;
  }
}

TEST_F(Capframe, OutsideContentIsRefusedWithoutTouchingTheCapture) {
  put(cam, "x");
  // Registration already sets a last-read time. With the clock 5 s further on, any read would
  // change it, so an equal value proves that the refusals came before the registry.
  const uint64_t registered = cam.last_read_ms->load();
  clock->advance_ms(5000);
  for (const char* label : {"web-page-3", "web-page-", "page-bar-12", "browser", "chat", "docs", "lyrics-search"}) {
    SchemeAnswer a = get("/cam1", {}, label);
    EXPECT_EQ(a.status, 403) << label;
    EXPECT_TRUE(a.headers.empty());
    EXPECT_TRUE(is_untrusted_web_view(label));
  }
  EXPECT_EQ(cam.last_read_ms->load(), registered);
  for (const char* label : {"main", "page-bar-", "page-bar-1a", "display", "Browser", "chatroom"}) {
    EXPECT_FALSE(is_untrusted_web_view(label)) << label;
  }
  // The control for the check above: an accepted label does move the last-read time, by exactly
  // those 5000 ms.
  EXPECT_EQ(get("/cam1", {}, "page-bar-1a").status, 200);
  EXPECT_EQ(cam.last_read_ms->load(), registered + 5000);
}

TEST(CapframeHandOver, HeadersGoToTheShellAndTheBodyIsCopied) {
  auto frame = std::make_shared<const Bytes>(Bytes{0xFF, 0xD8});
  framework::SchemeResponse r = to_scheme_response(
      {200, {{"Content-Type", "image/jpeg"}, {"X-Frame-Tag", "1.1"}}, frame, {}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "image/jpeg");
  // The content type has left the headers and is found only in the mime field.
  EXPECT_EQ(r.headers, (framework::Headers{{"x-frame-tag", "1.1"}}));
  EXPECT_EQ(r.body, *frame);
}

}  // namespace
}  // namespace vantora::capture
