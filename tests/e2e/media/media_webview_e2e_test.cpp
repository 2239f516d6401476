// A real WebKitGTK window under a private X server plays a WebM copy made by
// the real converter through the mediastream scheme (metadata, then a seek,
// which takes a range from the middle of the file); a video outside the
// asset scope does not play.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/context/context.h"
#include "app/media/media_convert.h"
#include "app/media/media_stream.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using namespace framework;

const char* PAGE = R"HTML(<!doctype html><html><body><script>
const core = window.__VANTORA__;
const report = (name, value) => core.invoke("report", {name, value: String(value)});
const play = (name, src, onMeta) => {
  const v = document.createElement("video");
  v.muted = true;
  v.preload = "auto";
  v.onloadedmetadata = () => onMeta(v);
  v.onerror = () => report(name, "error " + (v.error ? v.error.code : "?"));
  v.src = src;
  document.body.appendChild(v);
};
play("copy", "@COPY@", (v) => {
  report("copy", v.videoWidth + "x" + v.videoHeight + " " + v.duration.toFixed(1));
  v.onseeked = () => report("seeked", v.currentTime.toFixed(1));
  v.currentTime = 2;
});
play("outside", "@OUTSIDE@", () => report("outside", "played"));
</script></body></html>)HTML";

std::string media_url(const fs::path& p) {
  return "mediastream://localhost/" + percent_encode_component(p.string());
}

TEST(MediaWebViewE2E, TheOperatorPagePlaysAConvertedCopyAndNothingOutsideTheScope) {
  vantora::testing::TempFolder dir("media-webview-e2e");
  const fs::path app_data = fs::canonical(dir.path()) / "data";
  fs::create_directories(app_data);
  const fs::path clip = dir / "clip.mov";
  auto made = vantora::testing::run_process(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f",
       "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  media::Conversions conversions;
  auto copy = conversions.convert(media::converter_path(fs::path(VANTORA_BINARY_DIR)), clip.string(), "e2e", app_data,
                                  {});
  ASSERT_TRUE(copy) << fmt_app_error(copy.error());
  const fs::path outside = dir / "outside.webm";
  fs::copy_file(*copy, outside);

  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend(gtk::GtkOptions{true});
  ASSERT_TRUE(backend) << backend.error().message;

  std::string page = PAGE;
  page.replace(page.find("@COPY@"), 6, media_url(*copy));
  page.replace(page.find("@OUTSIDE@"), 9, media_url(outside));
  std::map<std::string, std::string> reports;
  AppHandle* handle = nullptr;
  auto scope_app = std::make_shared<AppHandle*>(nullptr);
  Builder b;
  b.app_data_dir(app_data.string());
  b.register_async_uri_scheme("mediastream", media::mediastream_handler([scope_app](const std::string& canonical) {
    return *scope_app && (*scope_app)->asset_scope_allows(canonical);
  }));
  b.invoke_handler([&](Invocation&& inv) {
    if (inv.name != "report") return false;
    const Json& j = std::get<Json>(inv.payload);
    reports[j.value("name", "")] = j.value("value", "");
    inv.responder.resolve("null");
    if (reports.contains("seeked") && reports.contains("outside")) inv.app->exit(0);
    return true;
  });
  b.setup([&](AppHandle& app) -> FwResult<void> {
    WindowConfig main;
    main.label = "main";
    main.title = "media e2e";
    return app.create_window(main);
  });
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(page)), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  handle = &(*built)->handle();
  *scope_app = handle;
  auto code = run_with_watchdog(**built, std::chrono::seconds(90));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the page did not finish in time";
  EXPECT_EQ(reports["copy"], "320x240 3.0");
  EXPECT_EQ(reports["seeked"], "2.0");
  EXPECT_TRUE(reports["outside"].starts_with("error")) << reports["outside"];
}

}  // namespace
}  // namespace vantora::e2e
