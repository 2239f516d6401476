/*
 * Drives the overlay through its process-wide functions: a test sets what is displayed and the
 * theme, then checks the JSON state document, the page and the background pictures that come back.
 * Most tests call overlay_state_document or handle_overlay_request directly; three start the real
 * server and talk to it over a socket. The fixture points the overlay's theme source at its own
 * theme_ member, so changing that member is how a test changes the settings. Because the overlay's
 * state outlives a test, SetUp replaces what an earlier test left, and TearDown stops the server
 * before the fixture goes.
 */
#include "app/overlay/overlay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/overlay/testing_http.h"
#include "app/shell/log.h"

namespace vantora::overlay {
namespace {

using nlohmann::json;
using testing::http;

// The length is given because a string made from a bare literal ends at its first zero byte: this
// one would keep 8 of its 16 bytes.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string JPEG("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
const std::string GIF = "GIF89a\x01\x00\x01\x00";
const std::string WEBP = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() / ("overlay-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // A pull source left by an earlier test holds references to that test's locals, so it is taken
    // away before anything asks for a document.
    overlay_set_display_source(nullptr);
    overlay_set_display_snapshot(OverlayDisplaySnapshot{});
    // A new object at every call: the overlay must compare what it is given.
    overlay_set_theme_source(
        [this]() -> OverlayTheme { return theme_ ? std::make_shared<const json>(*theme_) : nullptr; });
    // Port 0 lets the system pick a free port, so tests must ask overlay_bound_port for the real
    // one after the start.
    overlay_set_listen_for_tests({"127.0.0.1", 0});
  }
  // The server stops first, so that no request is still being answered when the theme source,
  // which captures this fixture, and the pictures are taken away.
  void TearDown() override {
    overlay_stop();
    overlay_set_theme_source(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Writes the bytes unchanged and returns the full path. The stream is a temporary, closed at the
  // end of its statement, so the file is complete before the path is handed out.
  std::string file(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Counts the overlay's log lines that contain the text. The log is shared by the whole process
  // and keeps lines from earlier tests, so callers compare a count from before with one from
  // after.
  static int lines_with(const std::string& text) {
    int n = 0;
    for (const auto& l : recent_diag_lines())
      if (l.tag == "overlay" && l.msg.find(text) != std::string::npos) ++n;
    return n;
  }

  std::filesystem::path dir_;
  // Empty stands for settings that cannot be read: the theme source then returns null. Changes
  // made here are seen at the next request, since the source copies the member at each call.
  std::optional<json> theme_ = json{{"backgroundMode", "solid"}, {"textColor", "#fff"}};
};

// The document is compared as text, not as parsed JSON, because parsing would hide the order of
// the keys.
TEST_F(OverlayFixture, StateDocumentKeysSortedAtEveryLevel) {
  OverlayDisplaySnapshot s;
  s.mode = "lower-third";
  s.verse = json{{"text", "In the beginning"},
                 {"reference", {{"book", "Genesis"}, {"chapter", 1}, {"verseStart", 1}}},
                 {"translation", "KJV"}};
  // Deliberately not in ascending order: the ranges must come out in the order given, [3,6] before
  // [0,2].
  s.highlights = {{3, 6}, {0, 2}};
  overlay_set_display_snapshot(s);
  EXPECT_EQ(overlay_state_document(),
            R"({"highlights":[[3,6],[0,2]],"lyric":null,"mode":"lower-third","theme":{"backgroundMode":"solid",)"
            R"("textColor":"#fff"},"verse":{"reference":{"book":"Genesis","chapter":1,"verseStart":1},)"
            R"("text":"In the beginning","translation":"KJV"}})");
}

// Tells an empty display from an unavailable one: a default snapshot gives an empty highlights
// list and the mode "windowed", while no snapshot at all gives null for both.
TEST_F(OverlayFixture, StateDocumentWhenNothingShownUnreadableSettingsOrPoisonedDisplay) {
  EXPECT_EQ(overlay_state_document(),
            R"({"highlights":[],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},)"
            R"("verse":null})");
  theme_.reset();
  overlay_set_display_snapshot(std::nullopt);
  EXPECT_EQ(overlay_state_document(), R"({"highlights":null,"lyric":null,"mode":null,"theme":null,"verse":null})");
}

TEST_F(OverlayFixture, PullSourceIsReadAtEveryRequest) {
  int calls = 0;
  overlay_set_display_source([&]() -> std::optional<OverlayDisplaySnapshot> {
    OverlayDisplaySnapshot s;
    // Only the first call answers "windowed". A second document made from a remembered snapshot
    // would say so again and fail the check for "fullscreen".
    s.mode = calls++ == 0 ? "windowed" : "fullscreen";
    return s;
  });
  EXPECT_NE(overlay_state_document().find("\"mode\":\"windowed\""), std::string::npos);
  EXPECT_NE(overlay_state_document().find("\"mode\":\"fullscreen\""), std::string::npos);
}

// The document is written again only when its inputs change: every change of
// any one input, however small, must still reach the next answer.
TEST_F(OverlayFixture, EveryChangeOfTheInputsReachesTheNextDocument) {
  // The steps below change this one object in turn, and the source returns a copy of it. Each
  // expected text therefore includes what the earlier steps left, so a step cannot be moved or
  // dropped without rewriting those after it.
  std::optional<OverlayDisplaySnapshot> shown = OverlayDisplaySnapshot{};
  overlay_set_display_source([&] { return shown; });
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, R"({"highlights":[],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":null})"},
      {"a verse", [&] { shown->verse = json{{"text", "Jesus wept."}}; },
       R"({"highlights":[],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":{"text":"Jesus wept."}})"},
      {"one letter of it", [&] { shown->verse = json{{"text", "Jesus wept!"}}; },
       R"({"highlights":[],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":{"text":"Jesus wept!"}})"},
      {"a highlight", [&] { shown->highlights = {{0, 5}}; },
       R"({"highlights":[[0,5]],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":{"text":"Jesus wept!"}})"},
      {"its end", [&] { shown->highlights = {{0, 4}}; },
       R"({"highlights":[[0,4]],"lyric":null,"mode":"windowed","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":{"text":"Jesus wept!"}})"},
      {"the mode", [&] { shown->mode = "lower-third"; },
       R"({"highlights":[[0,4]],"lyric":null,"mode":"lower-third","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":{"text":"Jesus wept!"}})"},
      {"a lyric instead", [&] { shown->verse = nullptr; shown->highlights.clear(); shown->lyric = json{{"lines", {"Amazing grace"}}}; },
       R"({"highlights":[],"lyric":{"lines":["Amazing grace"]},"mode":"lower-third","theme":{"backgroundMode":"solid","textColor":"#fff"},"verse":null})"},
      {"the theme", [&] { (*theme_)["textColor"] = "#ffe"; },
       R"({"highlights":[],"lyric":{"lines":["Amazing grace"]},"mode":"lower-third","theme":{"backgroundMode":"solid","textColor":"#ffe"},"verse":null})"},
      {"settings unreadable", [&] { theme_.reset(); },
       R"({"highlights":[],"lyric":{"lines":["Amazing grace"]},"mode":"lower-third","theme":null,"verse":null})"},
      {"display poisoned", [&] { shown.reset(); },
       R"({"highlights":null,"lyric":null,"mode":null,"theme":null,"verse":null})"},
      {"display back", [&] { shown = OverlayDisplaySnapshot{}; },
       R"({"highlights":[],"lyric":null,"mode":"windowed","theme":null,"verse":null})"},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(overlay_state_document(), step.expected) << step.what;
    // The second request comes with no change in between, so it checks that a repeated answer
    // equals the first and that the /state route gives the same document.
    EXPECT_EQ(handle_overlay_request("/state").body, step.expected) << step.what << ", asked again";
  }
}

// The /state path is matched whole and by case once the query is cut off: "/state?x=1" is the
// document, while "/State", "/state/" and "/states" fall through to the page, as does any other
// path here but /bg.
TEST_F(OverlayFixture, PathsHeadersAndContentTypes) {
  struct Case {
    std::string target;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The vectors are compared with ==, so the order of the headers counts as well as their values.
  const std::vector<std::pair<std::string, std::string>> state_headers = {{"Access-Control-Allow-Origin", "*"},
                                                                          {"Cache-Control", "no-store"}};
  const std::vector<std::pair<std::string, std::string>> page_headers = {{"Cache-Control", "no-store"}};
  const std::vector<Case> cases = {
      {"/state", "application/json", state_headers},
      {"/state?x=1", "application/json", state_headers},
      {"/State", "text/html; charset=utf-8", page_headers},
      {"/state/", "text/html; charset=utf-8", page_headers},
      {"/states", "text/html; charset=utf-8", page_headers},
      {"/overlay", "text/html; charset=utf-8", page_headers},
      {"/", "text/html; charset=utf-8", page_headers},
      {"/bg", "text/plain", {}},  // no picture in the theme
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = handle_overlay_request(c.target);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.headers, c.headers);
  }
  EXPECT_EQ(handle_overlay_request("/anything").body, overlay_page_html());
}

// Shows how the picture is chosen. For the kinds lyric and note, a background object of that kind
// decides alone: without the mode "image" and a picture the answer is 404, with no fallback to the
// theme's own picture. When that object is absent or null, and for other kinds, the theme's own
// picture is used, whatever the theme's mode.
TEST_F(OverlayFixture, BackgroundByKindAndPictureType) {
  const std::string own = file("own.png", PNG);
  const std::string song = file("song.JPG", JPEG);
  const std::string note = file("note.gif", GIF);
  const std::string webp = file("pic.webp", WEBP);
  // From here on names and contents disagree on purpose: the type must come from the leading
  // bytes, so a PNG called .bmp is served as image/png and HTML called .png is refused.
  const std::string bmp_named_png = file("pic.bmp", PNG);
  const std::string bare = file("noext", JPEG);
  const std::string text = file("fake.png", "<html><script>alert(1)</script></html>");
  // Points at the only JPEG among the theme pictures that use it, so the type and bytes of an
  // answer show which background was chosen. In the "other kind" case it is the wrong answer.
  const json image_bg = {{"backgroundMode", "image"}, {"backgroundImage", song}};
  struct Case {
    const char* name;
    json theme;
    std::string target;
    int status;
    std::string type;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no query uses verse", {{"backgroundImage", own}}, "/bg", 200, "image/png", PNG},
      {"empty kind", {{"backgroundImage", own}}, "/bg?kind=", 200, "image/png", PNG},
      {"theme mode does not matter", {{"backgroundMode", "solid"}, {"backgroundImage", own}}, "/bg", 200,
       "image/png", PNG},
      {"kind after p", {{"backgroundImage", own}, {"songBackground", image_bg}}, "/bg?p=x&kind=lyric", 200,
       "image/jpeg", JPEG},
      {"song background not an image", {{"backgroundImage", own}, {"songBackground", {{"backgroundMode", "gradient"}}}},
       "/bg?kind=lyric", 404, "text/plain", "no background"},
      {"song background without picture", {{"backgroundImage", own}, {"songBackground", {{"backgroundMode", "image"}}}},
       "/bg?kind=lyric", 404, "text/plain", "no background"},
      {"lyric without song background", {{"backgroundImage", own}}, "/bg?kind=lyric", 200, "image/png", PNG},
      {"null song background", {{"backgroundImage", own}, {"songBackground", nullptr}}, "/bg?kind=lyric", 200,
       "image/png", PNG},
      {"note background", {{"backgroundImage", own}, {"noteBackground", {{"backgroundMode", "image"}, {"backgroundImage", note}}}},
       "/bg?kind=note", 200, "image/gif", GIF},
      {"other kind", {{"backgroundImage", webp}, {"noteBackground", image_bg}}, "/bg?kind=other", 200, "image/webp",
       WEBP},
      {"type from bytes, not name", {{"backgroundImage", bmp_named_png}}, "/bg", 200, "image/png", PNG},
      {"no extension", {{"backgroundImage", bare}}, "/bg", 200, "image/jpeg", JPEG},
      {"not a picture", {{"backgroundImage", text}}, "/bg", 404, "text/plain", "no background"},
      {"missing file", {{"backgroundImage", (dir_ / "gone.png").string()}}, "/bg", 404, "text/plain", "no background"},
      {"a folder", {{"backgroundImage", dir_.string()}}, "/bg", 404, "text/plain", "no background"},
      {"no picture", {{"backgroundMode", "image"}}, "/bg", 404, "text/plain", "no background"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    theme_ = c.theme;
    auto r = handle_overlay_request(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(testing::body_of(r), c.bytes);
    // A picture may be replaced under the same request, so it is sent with no-store; the 404
    // answers carry no extra headers.
    if (c.status == 200) {
      EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
  }
  theme_.reset();  // settings unreadable
  EXPECT_EQ(handle_overlay_request("/bg").status, 404);
}

// Any computer on the network reads /state: it names each picture by the
// address this server sends it at, and the address gives that picture.
TEST_F(OverlayFixture, StateNamesPicturesByTheirServedAddressNeverByPath) {
  // The folder-like name has a word that can be searched for, so a leak of the file name alone is
  // caught even when the directory is left out.
  const std::string own = file("Pastor's private folder.png", PNG);
  const std::string song = file("song.jpg", JPEG);
  const std::string note = file("note.gif", GIF);
  theme_ = json{{"backgroundMode", "image"},
                {"backgroundImage", own},
                {"songBackground", {{"backgroundMode", "image"}, {"backgroundImage", song}}},
                {"noteBackground", {{"backgroundMode", "image"}, {"backgroundImage", note}}}};
  const json doc = json::parse(handle_overlay_request("/state").body);
  const std::string text = doc.dump();
  EXPECT_EQ(text.find(dir_.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("private"), std::string::npos) << text;
  struct Case {
    const char* where;
    std::string address;
    std::string bytes;
  };
  // Each picture has a different format, so an address that led to another background would return
  // the wrong bytes.
  const std::vector<Case> cases = {
      {"theme", doc["theme"]["backgroundImage"].get<std::string>(), PNG},
      {"song", doc["theme"]["songBackground"]["backgroundImage"].get<std::string>(), JPEG},
      {"note", doc["theme"]["noteBackground"]["backgroundImage"].get<std::string>(), GIF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(c.address.starts_with("/bg?kind=")) << c.address;
    auto r = handle_overlay_request(c.address);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(testing::body_of(r), c.bytes);
  }
  // Another picture gets another address, so a page fetches it anew.
  const std::string other = file("other.png", PNG);
  (*theme_)["backgroundImage"] = other;
  const json next = json::parse(handle_overlay_request("/state").body);
  EXPECT_NE(next["theme"]["backgroundImage"], doc["theme"]["backgroundImage"]);
  // A picture the theme does not name leaves no key behind.
  (*theme_)["backgroundImage"] = "";
  EXPECT_FALSE(json::parse(handle_overlay_request("/state").body)["theme"].contains("backgroundImage"));
}

// Starting and stopping may both be repeated: a second start returns the first address and a
// second stop does nothing, and each pair adds one line to the log.
TEST_F(OverlayFixture, StartStatusStopOverTheNetwork) {
  EXPECT_FALSE(overlay_status());
  EXPECT_EQ(overlay_status_address(), std::nullopt);
  const int serving_before = lines_with("web overlay serving at ");
  auto first = overlay_start();
  ASSERT_TRUE(first) << first.error().message;
  auto second = overlay_start();
  ASSERT_TRUE(second);
  const uint16_t port = overlay_bound_port();
  // The machine's address on the local network: another device can open it.
  std::string host = net::local_network_ipv4();
  // The test listens on loopback while the address names the machine on its network, so the
  // address is compared as text and the requests below go by port.
  if (host.empty()) host = "127.0.0.1";
  EXPECT_EQ(*first, "http://" + host + ":" + std::to_string(port) + "/overlay");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(lines_with("web overlay serving at "), serving_before + 1);
  EXPECT_TRUE(overlay_status());
  EXPECT_EQ(overlay_status_address(), *first);

  auto state = http(port, "GET", "/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, overlay_state_document());
  EXPECT_EQ(state.extra_names(), (std::vector<std::string>{"Access-Control-Allow-Origin", "Cache-Control"}));
  // Even a body of one byte is too large for this server, which only hands things out.
  auto with_body = http(port, "POST", "/state", "x");
  EXPECT_EQ(with_body.status, 413);
  EXPECT_EQ(with_body.body, "too large");

  const int stopped_before = lines_with("web overlay stopped");
  overlay_stop();
  overlay_stop();
  EXPECT_EQ(lines_with("web overlay stopped"), stopped_before + 1);
  EXPECT_FALSE(overlay_status());
}

// Reads the process's resident memory from Linux's /proc. In a line such as "VmRSS:   1234 kB" the
// first six characters are the label; stol skips the blanks, stops at " kB" and gives 1234.
// Without such a line the result is -1.
long resident_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(OverlayFixture, ManyFetchesOfALargePictureShareNoCopiesInMemory) {
  std::string picture = PNG;
  // 20 MiB, that is 20 * 1048576 = 20971520 bytes, the Content-Length expected further down.
  picture.resize(20u << 20);
  // The signature at the front stays, so the file still counts as a PNG. The rest varies with its
  // position, so a piece shifted by a few bytes would not compare equal.
  for (size_t i = PNG.size(); i < picture.size(); ++i) picture[i] = static_cast<char>(i * 131 >> 7);
  theme_ = json{{"backgroundImage", file("big.png", picture)}};
  ASSERT_TRUE(overlay_start());
  const uint16_t port = overlay_bound_port();
  // Measured after the test's own copy of the picture exists and the server runs, so neither is
  // counted as added.
  const long before = resident_kib();
  // Sixteen video mixers ask for the picture and read slowly: every answer
  // has begun, none is taken in.
  std::vector<net::TcpStream> mixers;
  for (int i = 0; i < 16; ++i) {
    auto s = net::tcp_connect("127.0.0.1", port);
    ASSERT_TRUE(s);
    s->write_all("GET /bg HTTP/1.1\r\n\r\n");
    mixers.push_back(std::move(*s));
  }
  for (auto& m : mixers) {
    // Waits up to five seconds until the answer's first bytes have arrived, without reading them,
    // so the sending is under way while memory is measured.
    pollfd p{m.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
  }
  // One shared copy of 20 MiB stays under the limit of 40; two copies alone would reach it.
  const long added_mib = (resident_kib() - before) / 1024;
  EXPECT_LT(added_mib, 40) << "sixteen copies would be 320 MiB";
  std::string raw;
  raw.reserve(picture.size() + 4096);
  std::vector<char> chunk(1 << 20);
  for (auto& m : mixers) {
    raw.clear();
    // Reads until recv returns 0, so the test relies on the server closing the connection after
    // its answer.
    for (ssize_t n; (n = ::recv(m.fd(), chunk.data(), chunk.size(), 0)) > 0;) raw.append(chunk.data(), n);
    const size_t head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 20971520\r\n"))
        << raw.substr(0, head_end);
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both 20 MiB texts
    // on a failure.
    EXPECT_TRUE(std::string_view(raw).substr(head_end + 4) == picture) << "the picture arrived whole";
  }
}

// The blocker keeps its port for the whole test, so the first start must fail with that port in
// its message and leave the overlay off, without moving to another port by itself.
TEST_F(OverlayFixture, ATakenPortIsNamedAndAFreeOneIsOfferedAndKept) {
  auto blocker = net::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(blocker);
  const uint16_t taken = blocker->port();
  overlay_set_listen_for_tests({"127.0.0.1", taken});
  auto r = overlay_start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::msg("overlay server bind failed on port " + std::to_string(taken) +
                                     ": Address already in use"));
  EXPECT_FALSE(overlay_status());

  auto ports = overlay_free_port();
  EXPECT_EQ(ports.port, taken);
  ASSERT_TRUE(ports.free);
  EXPECT_GT(*ports.free, taken);
  // Only an explicit port moves the overlay. After the stop, overlay_free_port reports this port
  // as the overlay's own, not the one set for the tests.
  auto moved = overlay_start(*ports.free);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(overlay_bound_port(), *ports.free);
  EXPECT_EQ(http(*ports.free, "GET", "/state").status, 200);

  // The port taken up is the overlay's from now on.
  overlay_stop();
  EXPECT_EQ(overlay_free_port().port, *ports.free);
}

// Both GIF signatures are known, 87a here and 89a through the background test. Text formats such
// as SVG give nothing, as does input too short to hold a signature.
TEST(SniffImageType, KnownSignaturesOnly) {
  EXPECT_EQ(sniff_image_type(PNG), "image/png");
  EXPECT_EQ(sniff_image_type(JPEG), "image/jpeg");
  EXPECT_EQ(sniff_image_type("GIF87a.."), "image/gif");
  EXPECT_EQ(sniff_image_type(WEBP), "image/webp");
  EXPECT_EQ(sniff_image_type("BM\x36\0\0\0"), std::nullopt);
  EXPECT_EQ(sniff_image_type("RIFF\0\0\0\0WAVE"), std::nullopt);
  EXPECT_EQ(sniff_image_type(""), std::nullopt);
  EXPECT_EQ(sniff_image_type("<svg/>"), std::nullopt);
}

}  // namespace
}  // namespace vantora::overlay
