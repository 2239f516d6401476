// A real WebKitGTK window under a private X server, with the program's own
// page policy: local videos made by Debian's ffmpeg play from the core's
// loopback media addresses, and the canvas they are drawn on stays readable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/context/context.h"
#include "app/media/media_http.h"
#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;
namespace fs = std::filesystem;

// Each clip is played, drawn at 64×36 and its middle pixel read back.
const char* PAGE = R"HTML(<!doctype html><html><body><script>
const core = window.__VANTORA__;
const report = (name, value) => core.invoke("report", {name, value: String(value)});
async function picture(path) {
  const url = await core.invoke("media_http_url", {path});
  const v = document.createElement("video");
  v.muted = true;
  v.loop = true;
  v.crossOrigin = "anonymous";
  document.body.appendChild(v);
  v.src = url;
  try { await v.play(); } catch (e) { return "play failed " + e.name + " " + (v.error ? v.error.code : ""); }
  const c = document.createElement("canvas");
  c.width = 64;
  c.height = 36;
  const g = c.getContext("2d");
  for (let i = 0; i < 150; i++) {
    if (v.readyState >= 2 && v.videoWidth) {
      g.drawImage(v, 0, 0, 64, 36);
      const d = g.getImageData(32, 18, 1, 1).data;
      if (d[0] + d[1] + d[2] > 60) return (url.startsWith("http://127.0.0.1:") ? "loopback " : url + " ") + d[0] + "," + d[1] + "," + d[2];
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return "no picture " + v.readyState + " " + (v.error ? v.error.code : "");
}
(async () => {
  for (const name of ["clip.mp4", "clip.webm"]) {
    try { await report(name, await picture(CLIP_DIR + "/" + name)); } catch (e) { await report(name, "error " + e); }
  }
  try { await report("outside", await core.invoke("media_http_url", {path: OUTSIDE})); } catch (e) { await report("outside", "error " + e); }
})();
</script></body></html>)HTML";

// Encodes three seconds of one flat colour, so the pixel read back is the same whichever frame is
// on screen. The codec arguments go after the input and before the path, since ffmpeg applies
// output options to the file that follows them. The return type has to stay void for ASSERT_EQ.
void make_clip(const fs::path& out, const std::vector<std::string>& codec) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=0xd02020:s=320x180:r=25:d=3", "-an"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(out.string());
  auto r = vantora::testing::run_process(argv);
  ASSERT_EQ(r.exit_code, 0) << r.out;
}

// "loopback R,G,B" near #d02020 (the colour passes through YUV).
void expect_red(const std::string& report) {
  // The page also reports failures as text ("play failed …", "no picture …"), so the prefix is
  // checked first and the whole report printed.
  ASSERT_TRUE(report.starts_with("loopback ")) << report;
  int r = 0, g = 0, b = 0;
  // Nine characters are skipped, the length of "loopback " with its space: "loopback 208,32,32"
  // leaves "208,32,32".
  ASSERT_EQ(std::sscanf(report.c_str() + 9, "%d,%d,%d", &r, &g, &b), 3) << report;
  // With 24 either way, red may be 184 to 232, green and blue 8 to 56.
  EXPECT_NEAR(r, 0xd0, 24) << report;
  EXPECT_NEAR(g, 0x20, 24) << report;
  EXPECT_NEAR(b, 0x20, 24) << report;
}

TEST(MediaHttpE2E, LocalVideosPlayFromLoopbackOntoAReadableCanvas) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  // GTK opens the display named here, so this comes before the backend is made.
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend(gtk::GtkOptions{true});
  ASSERT_TRUE(backend) << backend.error().message;

  const vantora::testing::TempFolder folder("media-http-e2e");
  const fs::path app_data = folder.path();
  fs::create_directories(app_data / "media");
  // canonical() fails on a path that does not exist, hence the folder is made first.
  const fs::path clips = fs::canonical(app_data) / "media";
  // The faststart flag moves the mp4's index to the front, so playback can begin before the end of
  // the file is read.
  make_clip(clips / "clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  make_clip(clips / "clip.webm", {"-c:v", "libvpx", "-b:v", "1M"});
  const fs::path outside = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("media-http-e2e-" + std::to_string(getpid()));
  // A destructor also runs when an ASSERT leaves the test early. The error_code overload keeps
  // remove_all from throwing there, and a folder that was never made is no error.
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } outside_removed{outside};
  fs::create_directories(outside);
  // A real video, so that its refusal cannot be put down to a missing file.
  make_clip(outside / "away.webm", {"-c:v", "libvpx"});

  std::string page = PAGE;
  // Replacing zero characters inserts the two constants ahead of the script's first statement.
  // PAGE must keep the text "const core", or replace throws; dump() quotes and escapes the paths
  // as string literals.
  page.replace(page.find("const core"), 0,
               "const CLIP_DIR = " + Json(clips.string()).dump() + ";\nconst OUTSIDE = " +
                   Json((outside / "away.webm").string()).dump() + ";\n");
  media::MediaHttp server{std::string(APP_ORIGIN)};
  std::map<std::string, std::string> reports;
  // Filled once the app is built and before its loop runs; the handler needs it to end the loop.
  AppHandle* handle = nullptr;
  Builder b;
  b.app_data_dir(app_data.string());
  b.invoke_handler([&](Invocation&& inv) {
    if (inv.name == "media_http_url") {
      AppHandle app = *inv.app;
      auto url = server.address_for(inv.json()->value("path", ""),
                                    [app](const std::string& canonical) { return app.asset_scope_allows(canonical); });
      // The address goes back as a JSON string; a refusal rejects the page's promise, and its
      // catch turns that into "error …".
      if (url) inv.responder.resolve(Json(*url).dump());
      else inv.responder.reject_text(url.error().message);
      return true;
    }
    if (inv.name != "report") return false;
    const Json& j = *inv.json();
    reports[j.value("name", "")] = j.value("value", "");
    inv.responder.resolve("null");
    // Three different names end the run: both clips and "outside". Exit code 0 tells this end from
    // the watchdog's 1.
    if (reports.size() == 3) handle->exit(0);
    return true;
  });
  b.setup(open_operator_window);
  auto built = b.build(context::generate_context(std::make_shared<OnePageAssets>(page)), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  handle = &(*built)->handle();

  // The page looks for a picture for about 15 s a clip (150 tries, 100 ms apart), so two clips
  // that stay blank still report within the limit.
  auto code = run_with_watchdog(**built, std::chrono::seconds(120));
  server.stop();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the page did not finish in time";
  // A name that never came reads as an empty string here and fails the prefix check.
  expect_red(reports["clip.mp4"]);
  expect_red(reports["clip.webm"]);
  EXPECT_EQ(reports["outside"], "error this page may not play " + (outside / "away.webm").string());
}

}  // namespace
}  // namespace vantora::e2e
