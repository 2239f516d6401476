// The NDI commands' boundary: what a posted frame must carry, and which
// capture a source stop ends.
#include <gtest/gtest.h>

#include "app/capture/registry.h"
#include "app/commands/dispatcher.h"
#include "app/commands/test_call.h"

namespace vantora::commands {
namespace {

// Services are empty here, so these tests fit only commands that need neither the app nor the
// state; ndi_output_start, which may read the stored settings, is not among them.
struct NdiCommands : ::testing::Test {
  // With a size, the body is that many zero bytes; without one, it is the JSON object {}, which
  // the command has to refuse as not raw.
  Answer frame(std::vector<std::pair<std::string, std::string>> headers, std::optional<size_t> body) {
    InvokeRequest req;
    req.command = "ndi_output_frame";
    if (body) {
      req.body = RawBody(*body, 0);
    } else {
      req.body = *records::parse_json("{}");
    }
    for (auto& [k, v] : headers) req.headers.add(k, v);
    return testing::call_request_and_wait(dispatcher, std::move(req));
  }
  WorkerPool pool{2};
  Dispatcher dispatcher{Services{}, pool};
};

TEST_F(NdiCommands, AFrameIsCheckedBeforeAnythingIsQueued) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The first two rows sit on either side of the size rule: 1920 x 1080 x 4 is 8,294,400, and one
  // byte less is refused. The width rows lie just outside the range at both ends. In the last row
  // the size is right, so the id alone causes the refusal.
  const struct {
    H headers;
    std::optional<size_t> body;
    std::string answer;
  } cases[] = {
      {{{"x-width", "1920"}, {"x-height", "1080"}}, 8'294'400, "null"},
      {{{"x-width", "1920"}, {"x-height", "1080"}}, 8'294'399, R"("frame size mismatch")"},
      {{{"x-width", "8193"}, {"x-height", "1"}}, 4, R"("missing/invalid x-width header")"},
      {{{"x-width", "0"}, {"x-height", "1"}}, 4, R"("missing/invalid x-width header")"},
      {{{"x-width", "1"}}, 4, R"("missing/invalid x-height header")"},
      {{{"x-width", "1"}, {"x-height", "1"}}, std::nullopt, R"("expected raw body")"},
      {{{"x-width", "1"}, {"x-height", "1"}, {"x-id", "external"}}, 4, "null"},
      {{{"x-width", "1"}, {"x-height", "1"}, {"x-id", "foo"}}, 4, R"("unknown NDI output id 'foo'")"},
  };
  for (const auto& c : cases) {
    auto got = frame(c.headers, c.body);
    EXPECT_EQ(got.json, c.answer) << c.headers.size() << " " << c.body.value_or(0);
  }
}

// A page whose picture stands still asks for the last one again: each
// output has its own, none after the output was stopped, and the page is
// told when there is none so it sends the whole picture.
TEST_F(NdiCommands, ThePictureOfAnOutputIsSentAgainOnlyWhenItHasOne) {
  auto repeat = [&](const char* args) { return testing::call_and_wait(dispatcher, "ndi_output_repeat", args).json; };
  // The last pictures are kept for the whole process, and the frame test above posts to both
  // outputs. Without these stops the result would depend on which tests ran before.
  for (const char* id : {R"({"id":"external"})", "{}"}) EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_output_stop", id).json, "null");
  EXPECT_EQ(repeat(R"({"id":"external"})"), "false");
  // Two by two pixels at four bytes each make the 16 bytes.
  EXPECT_EQ(frame({{"x-width", "2"}, {"x-height", "2"}, {"x-id", "external"}}, 16).json, "null");
  // An output with no picture gives false, which the page can act on, while an unknown id gives an
  // error sentence.
  const struct {
    const char* args;
    std::string answer;
  } cases[] = {
      {R"({"id":"external"})", "true"},
      {R"({"id":"external"})", "true"},  // as often as the page asks
      {"{}", "false"},                   // "present" was sent nothing
      {R"({"id":"present"})", "false"},
      {R"({"id":"foo"})", R"("unknown NDI output id 'foo'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(repeat(c.args), c.answer) << c.args;
  EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_output_stop", R"({"id":"external"})").json, "null");
  EXPECT_EQ(repeat(R"({"id":"external"})"), "false") << "a stopped output kept its picture";
}

// Two captures whose names differ only by the prefix show that the stop adds "ndi-" and does not
// touch the plain name.
TEST_F(NdiCommands, ASourceStopEndsTheNdiCaptureOfThatSource) {
  auto handle = capture::register_capture("ndi-cam 1");
  auto other = capture::register_capture("cam 1");
  EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_source_stop", R"({"sourceId":"cam 1"})").json, "null");
  // Both effects are checked: the holder of the handle is told to stop, and the name is no longer
  // registered.
  EXPECT_TRUE(handle.stop_requested());
  EXPECT_FALSE(capture::capture_is_registered("ndi-cam 1"));
  EXPECT_TRUE(capture::capture_is_registered("cam 1"));
  // The registry of captures outlives the test, so the remaining one is ended here.
  capture::stop_capture("cam 1");
}

// The same unknown id is an error for a stop but plain false for a status question, just like an
// output that is not running.
TEST_F(NdiCommands, OutputIdsAreCheckedWithoutARuntime) {
  EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_output_stop", R"({"id":"foo"})").json,
            R"("unknown NDI output id 'foo'")");
  EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_output_status", R"({"id":"foo"})").json, "false");
  EXPECT_EQ(testing::call_and_wait(dispatcher, "ndi_output_status", "{}").json, "false");
}

}  // namespace
}  // namespace vantora::commands
