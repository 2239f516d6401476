// Stock downloads into a library on disk, from the media hosts over real
// TLS on loopback: names, the partial file, the in-flight claim, and how
// the library entry is made or refreshed.
#include "app/studio/stock/download.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/base/whole_file.h"
#include "app/library/test_fixture.h"
#include "app/shell/text.h"
#include "app/studio/stock/test_hosts.h"

namespace vantora::studio {
namespace {

namespace fs = std::filesystem;
using records::Json;
using testing::CloudAnswer;
using testing::Gate;

// Each row gives the file name and the library name for the same input. The rows cover the cut to
// six words, a title without words, ids with several colons, punctuation or over 24 characters, an
// empty id, and first letters outside ASCII.
TEST(StockNames, FileAndLibraryNames) {
  struct Case {
    const char* provider;
    const char* id;
    const char* title;
    const char* ext;
    const char* file;
    const char* name;
  } cases[] = {
      {"pexels", "pexels:1234567", "Sunset over the lake!", "mp4", "Sunset over the lake (Pexels 1234567).mp4",
       "Sunset over the lake"},
      {"pixabay", "a:b:99", "one two three four five six seven", "jpg", "one two three four five six (Pixabay 99).jpg",
       "One two three four five six"},
      {"pexels", "7", "?!...", "png", "Pexels (Pexels 7).png", "Pexels"},
      {"pixabay", "x:ab-cd_ef", "\u00e9glise \u00e0 Paris", "webp", "\u00e9glise \u00e0 Paris (Pixabay abcdef).webp",
       "\u00c9glise \u00e0 Paris"},
      {"pexels", "p:1234567890123456789012345678", "a", "mp4", "a (Pexels 123456789012345678901234).mp4", "A"},
      {"pexels", "p:", "stra\u00dfe", "mov", "stra\u00dfe (Pexels ).mov", "Stra\u00dfe"},
      {"pexels", "1", "\u00dfhello", "mov", "\u00dfhello (Pexels 1).mov", "SShello"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stock_file_name(c.provider, c.id, c.title, c.ext), c.file);
    EXPECT_EQ(stock_display_name(c.provider, c.title), c.name);
  }
  // Long words (two bytes a letter here) fit the file system's 255-byte name,
  // ".part" included, and are cut between characters.
  std::string long_word;
  // Each word is 90 letters of two bytes, 180 bytes in all, so the three words with their spaces
  // make 542 bytes.
  for (int i = 0; i < 90; ++i) long_word += "\u00e9";
  const std::string title = long_word + " " + long_word + " " + long_word;
  const std::string name = stock_file_name("pexels", "p:1234567890123456789012345678", title, "webm");
  // The suffix takes 39 bytes, which leaves 211 for the title: the first word and a space use 181,
  // and 15 more letters fill the other 30. The name is then 250 bytes, or 255 with ".part".
  EXPECT_LE(name.size() + 5, 255u) << name.size();
  EXPECT_TRUE(is_valid_utf8(name));
  EXPECT_TRUE(name.ends_with(" (Pexels 123456789012345678901234).webm")) << name;
  EXPECT_TRUE(name.starts_with(long_word + " ")) << name;
}

// The rows check that a query or fragment is ignored, that case in the path doesn't matter, that
// "jpeg" is saved as "jpg", and that the kind itself must match exactly: "Image" gets nothing.
TEST(StockNames, ExtensionsFitTheKind) {
  struct Case {
    const char* url;
    const char* kind;
    std::optional<std::string> ext;
  } cases[] = {
      {"https://videos.pexels.com/v/CLIP.MOV?x=1.mp4", "video", "mov"},
      {"https://videos.pexels.com/v/a.webm#b.gif", "video", "webm"},
      {"https://images.pexels.com/p/a.jpeg", "image", "jpg"},
      {"https://images.pexels.com/p/a.PNG", "image", "png"},
      {"https://images.pexels.com/p/a.gif", "image", std::nullopt},
      {"https://images.pexels.com/p/a.mp4", "image", std::nullopt},
      {"https://images.pexels.com/p.d/a", "image", std::nullopt},
      {"https://images.pexels.com/p/a.jpg", "Image", std::nullopt},
      {"not a url.jpg", "image", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stock_media_extension(c.url, c.kind), c.ext) << c.url;
}

TEST(StockProgress, OneEventPerHalfMebibyteWritten) {
  ProgressMeter meter;
  std::vector<uint64_t> events;
  for (int i = 0; i < 15; ++i)
    if (auto due = meter.add(100'000)) events.push_back(*due);
  // After five pieces the count is 500,000, short of the 524,288 step, so the sixth reports
  // 600,000. The next report needs another full step and comes with the twelfth piece; the last
  // three pieces stay unreported.
  EXPECT_EQ(events, (std::vector<uint64_t>{600'000, 1'200'000}));
  ProgressMeter big;
  // One byte short of the step reports nothing, and the byte that reaches it exactly does.
  EXPECT_EQ(big.add(STOCK_PROGRESS_STEP_BYTES - 1), std::nullopt);
  EXPECT_EQ(big.add(1), STOCK_PROGRESS_STEP_BYTES);
}

// Runs downloads against the fake media hosts with the library fixture's database and folders, and
// keeps every progress event for the tests to look at.
class StockDownloads : public library::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_TRUE(hosts_.started()) << "nginx or openssl did not start";
  }
  // The author has spaces around it on purpose, since the tag is expected without them. The title
  // and id are fixed, so items of the default kind with an .mp4 path share the file that target()
  // names.
  StockDownload item(const std::string& path, const char* kind = "video") {
    return {"pexels:1234567", "Sunset over the lake!", kind, "pexels", hosts_.url(PEXELS_VIDEO_HOST, path),
            "  Ana Lima "};
  }
  Result<library::LibraryItemView> run(const StockDownload& i) {
    StockDownloadPorts p{ports, hosts_.options(), [this](const Json& e) {
                           // Events arrive on the thread that runs the download, which in the
                           // cut-body test is not the test's own thread, hence the lock.
                           std::lock_guard l(m_);
                           events_.push_back(e);
                         }};
    return run_stock_download(p, i);
  }
  // A success reads "ok", so an unexpected one shows up as a plain mismatch against the expected
  // error text.
  static std::string error_of(const Result<library::LibraryItemView>& r) {
    return r ? "ok" : fmt_app_error(r.error());
  }
  fs::path stock() const { return media() / STOCK_FOLDER; }
  fs::path target() const { return stock() / "Sunset over the lake (Pexels 1234567).mp4"; }
  int64_t rows() { return *db->query_value<int64_t>("SELECT COUNT(*) FROM library_items"); }

  test::MediaHosts hosts_{"download"};
  std::mutex m_;
  std::vector<Json> events_;
};

// The hidden part a download is written to before it takes its name.
std::optional<fs::path> part_beside(const fs::path& target) {
  std::error_code ec;
  // With the error_code form a folder that doesn't exist yet gives an empty walk, and so no part.
  for (const auto& e : fs::directory_iterator(target.parent_path(), ec))
    if (base::is_part_file_name(e.path().filename().string())) return e.path();
  return std::nullopt;
}

// Goes through the four combinations of file and entry in turn: neither, both, only the entry,
// only the file. The request count shows which of them went to the network.
TEST_F(StockDownloads, DownloadsOnceThenAnswersTheEntryAndRefreshesItsTags) {
  const std::string bytes(1'500'000, 'v');
  hosts_.fake().on("GET", "/clip.mp4", CloudAnswer::text(200, "video/mp4", bytes));
  auto first = run(item("/clip.mp4"));
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->name, "Sunset over the lake");
  EXPECT_EQ(first->kind, "video");
  EXPECT_EQ(first->path, target().string());
  EXPECT_EQ(first->size_bytes, 1'500'000);
  EXPECT_EQ(first->tags, (std::vector<std::string>{"Pexels", "Ana Lima"}));
  EXPECT_EQ(first->added_at, now);
  EXPECT_EQ(first->origin, "stock");
  EXPECT_TRUE(first->owned && first->exists);
  EXPECT_EQ(first->thumb_data, std::nullopt);
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(library::test::read_file(target()), bytes);
  EXPECT_EQ(part_beside(target()), std::nullopt);
  // The path is compared in canonical form, so the check holds even if the temporary folder is
  // reached through a symbolic link.
  EXPECT_EQ(scoped, std::vector<fs::path>{fs::canonical(target())});
  ASSERT_FALSE(events_.empty());
  for (const auto& e : events_) {
    EXPECT_EQ(e["id"], "pexels:1234567");
    EXPECT_EQ(e["total"], 1'500'000);
    // An event is due only after a full step, so even the first can't report less than that.
    EXPECT_GE(e["received"].get<uint64_t>(), STOCK_PROGRESS_STEP_BYTES);
  }

  // File and entry there: the entry as it is, no request.
  auto again = run(item("/clip.mp4"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(hosts_.fake().count("/clip.mp4"), 1u);

  // The file gone: fetched again, the same entry with the new tags.
  fs::remove(target());
  StockDownload renamed = item("/clip.mp4");
  // A blank author gives no tag, and the patch replaces the whole list, so "Ana Lima" has to
  // disappear from the old entry.
  renamed.author = "   ";
  auto refetched = run(renamed);
  ASSERT_TRUE(refetched) << error_of(refetched);
  EXPECT_EQ(refetched->id, first->id);
  EXPECT_EQ(refetched->tags, std::vector<std::string>{"Pexels"});
  EXPECT_EQ(hosts_.fake().count("/clip.mp4"), 2u);
  EXPECT_EQ(rows(), 1);

  // The file there but no entry: recorded without a request.
  db->execute("DELETE FROM library_items");
  auto recorded = run(item("/clip.mp4"));
  ASSERT_TRUE(recorded);
  // The row was deleted, so the entry is a new one with its own id, while the request count stays
  // at 2 because the file was still there.
  EXPECT_NE(recorded->id, first->id);
  EXPECT_EQ(hosts_.fake().count("/clip.mp4"), 2u);
}

// The first four items pass the checks on the request and are refused by what the server answers;
// the other four are refused before any request is sent.
TEST_F(StockDownloads, RefusalsLeaveNoFile) {
  hosts_.fake().on("GET", "/page.mp4", CloudAnswer::text(200, "text/html", "<html>removed</html>"));
  // The declared length is one byte over the 629,145,600 limit while the body is only five bytes,
  // so the refusal can come only from the head.
  CloudAnswer huge = CloudAnswer::text(200, "video/mp4", "short").with_header("Content-Length", "629145601");
  huge.unsized = true;
  hosts_.fake().on("GET", "/huge.mp4", huge);
  hosts_.fake().on("GET", "/gone.mp4", CloudAnswer::text(404, "text/html", "gone"));
  // The redirect leads to a host that isn't on the list. It is not followed, so the 302 itself
  // becomes the error.
  hosts_.fake().on("GET", "/off.mp4", CloudAnswer::text(302, "text/html", "")
                                          .with_header("Location", hosts_.url(test::OFF_LIST_HOST, "/clip.mp4")));
  struct Case {
    StockDownload item;
    std::string error;
  } cases[] = {
      {item("/page.mp4"), "invalid input: the link no longer gives the file; search again"},
      {item("/huge.mp4"), "invalid input: that file is too large to download"},
      {item("/gone.mp4"), "network error: download answered 404"},
      {item("/off.mp4"), "network error: download answered 302"},
      {item("/a.gif", "image"), "invalid input: not a picture or video Vantora plays"},
      {item("/a.mp4", "image"), "invalid input: not a picture or video Vantora plays"},
      {{"1", "t", "video", "Pexels", hosts_.url(PEXELS_VIDEO_HOST, "/a.mp4"), ""}, "invalid input: unknown provider"},
      {{"1", "t", "video", "pexels", "http://videos.pexels.com/a.mp4", ""}, "invalid input: not a stock media file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.download_url);
    EXPECT_EQ(error_of(run(c.item)), c.error);
    // The folder may be missing, since the checks on the request come before it is created.
    EXPECT_TRUE(!fs::exists(stock()) || fs::is_empty(stock()));
  }
  EXPECT_EQ(rows(), 0);
  // The redirect pointed at this path, so a count of zero shows that its target was never fetched.
  EXPECT_EQ(hosts_.fake().count("/clip.mp4"), 0u);
}

// The server sends 1,000,000 of 2,000,000 bytes and holds there until the gate opens, then cuts
// the connection. The pause lets the test look at the part file and try a second download while
// the first is still running.
TEST_F(StockDownloads, ABodyCutShortRemovesThePartialFile) {
  CloudAnswer cut = CloudAnswer::text(200, "video/mp4", std::string(2'000'000, 'c'));
  cut.mid_body = std::make_shared<Gate>();
  cut.hold_at = 1'000'000;
  cut.cut_at_hold = true;
  hosts_.fake().on("GET", "/cut.mp4", cut);
  std::optional<Result<library::LibraryItemView>> r;
  std::thread t([&] { r = run(item("/cut.mp4")); });
  // Half the body is in the partial file; then the server goes away.
  auto progressed = [&] {
    std::lock_guard l(m_);
    return !events_.empty();
  };
  // The deadline makes a download that never reports fail the next check instead of hanging the
  // test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!progressed() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(progressed());
  const auto part = part_beside(target());
  ASSERT_TRUE(part.has_value()) << "the body goes to a hidden part beside the target";
  // The event is sent after the write that reached the step, so at least that much is already in
  // the part.
  EXPECT_GE(fs::file_size(*part), STOCK_PROGRESS_STEP_BYTES);
  // The first download still holds its claim at this point, so the same target is refused at once.
  EXPECT_EQ(error_of(run(item("/cut.mp4"))), "invalid input: already downloading that one");
  cut.mid_body->open();
  // The thread writes r, so r may be read only after the join.
  t.join();
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(fmt_app_error(r->error()).rfind("network error: download failed: ", 0), 0u) << fmt_app_error(r->error());
  // Neither the part nor a file under the final name may remain, or a later call would take the
  // torn file for a whole one.
  EXPECT_FALSE(fs::exists(*part));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace vantora::studio
