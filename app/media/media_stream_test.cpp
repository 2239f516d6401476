/*
 * Checks the media answers at two levels. The fixture's get() calls stream_media_file directly,
 * with no handler or pool between, on real files written under the fixture's folders, so statuses,
 * headers and bodies are compared as soon as it returns. The range arithmetic and the extension
 * tables are tested as plain functions without files. Expected values are mostly written out as
 * literals, so a changed limit or header shows up as a failure here.
 */
#include "app/media/media_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/media/test_media_app.h"

namespace vantora::media {
namespace {

namespace fs = std::filesystem;

// The name must match exactly, case included. A missing header gives a visible marker, so it can't
// be mistaken for an empty value.
std::string header(const capture::SchemeAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "<none>";
}

// The scheme's requests against the program's asset scope.
class MediaStream : public MediaScopeApp {
 protected:
  // By default the request comes from "main" and carries no range header at all, which differs
  // from sending an empty one.
  capture::SchemeAnswer get(const std::string& path, std::optional<std::string> range = {},
                            const std::string& label = "main") {
    framework::SchemeRequest r;
    r.path = path;
    if (range) r.headers["range"] = *range;
    return stream_media_file(label, r, scope_);
  }
  // The request path for a file: "/" and the encoded absolute path.
  static std::string url_path(const fs::path& p) { return "/" + framework::percent_encode_component(p.string()); }
};

// Ten mebibytes lies between the two limits, so an open range is cut short while a closed one is
// served in full.
TEST_F(MediaStream, RangesOfATenMebibyteFile) {
  const fs::path clip = data_ / "media" / "clip.mp4";
  write_media_bytes(clip, 10 * 1024 * 1024);
  // No header and "bytes=0-" must give the same answer: 4 MiB is 4194304 bytes, so the last one is
  // 4194303.
  for (std::optional<std::string> range : {std::optional<std::string>{}, std::optional<std::string>{"bytes=0-"}}) {
    auto a = get(url_path(clip), range);
    ASSERT_EQ(a.status, 206);
    EXPECT_EQ(a.body.size(), 4'194'304u);
    EXPECT_EQ(header(a, "Content-Range"), "bytes 0-4194303/10485760");
  }
  // Bytes 0 to 9999999 are 10000000 bytes, more than an open range may bring but under the closed
  // limit.
  auto closed = get(url_path(clip), "bytes=0-9999999");
  ASSERT_EQ(closed.status, 206);
  EXPECT_EQ(closed.body.size(), 10'000'000u);
  // The headers in their order, and the bytes from the file's place.
  auto mid = get(url_path(clip), "bytes=5000000-5000009");
  // Reads the same ten bytes straight from disk, so a wrong offset in the answer would show.
  std::ifstream in(clip, std::ios::binary);
  in.seekg(5'000'000);
  framework::Bytes want(10);
  in.read(reinterpret_cast<char*>(want.data()), 10);
  EXPECT_EQ(mid.body, want);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "video/mp4"},
      {"Content-Length", "10"},
      {"Content-Range", "bytes 5000000-5000009/10485760"},
      {"Accept-Ranges", "bytes"},
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
  // Comparing the whole list also catches an extra header or a changed order.
  EXPECT_EQ(mid.headers, headers);
}

// Most rows follow one branch of media_range over 1000 bytes, whose last valid position is 999.
// The rows that want nothing start with "bytes=" but cannot be served; the last group is ignored
// as if no header had come.
TEST(MediaRange, WhatARangeHeaderAsksOfAThousandBytes) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::pair<uint64_t, uint64_t>> want;  // nothing: 416
  } cases[] = {
      {std::nullopt, std::pair{0, 999}},
      {"bytes=-500", std::pair{500, 999}},
      {"bytes=-5000", std::pair{0, 999}},
      {"bytes=-0", std::nullopt},
      {"bytes=100-50", std::nullopt},
      {"bytes=abc", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=x-5", std::nullopt},
      {"bytes=5-x", std::nullopt},
      {"bytes=1000-", std::nullopt},
      {"bytes=999-", std::pair{999, 999}},
      {"bytes=0-99, 200-299", std::pair{0, 99}},
      {"bytes= 10 - 20", std::pair{10, 20}},
      {"  bytes=+10-+20\t", std::pair{10, 20}},
      {"bytes=10-5000", std::pair{10, 999}},
      {"bytes=18446744073709551616-", std::nullopt},  // overflows
      {"bytes=-", std::nullopt},
      {"bytes=", std::nullopt},
      // Treated as absent: the whole first chunk.
      {"Bytes=10-20", std::pair{0, 999}},
      {"bytes", std::pair{0, 999}},
      {"items=10-20", std::pair{0, 999}},
      {"bytes=10-20\x01", std::pair{0, 999}},
      {"bytes=10-20\xC3\xA9", std::pair{0, 999}},
  };
  for (const Case& c : cases) {
    // The view points into the row's own string, which outlives the call.
    auto got = media_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, 1000);
    std::optional<std::pair<uint64_t, uint64_t>> seen;
    // Turned into a pair because MediaRange has no comparison of its own.
    if (got) seen = std::pair{got->first, got->last};
    EXPECT_EQ(seen, c.want) << c.header.value_or("<absent>");
  }
  // A closed or suffix range goes to 64 MiB, an open one to 4 MiB.
  const uint64_t big = 1ull << 30;
  // The asked end is first clamped to the last byte of the file, then cut to 67108863, the last
  // byte of a 64 MiB answer from 0.
  EXPECT_EQ(media_range("bytes=0-" + std::to_string(big), big)->last, CLOSED_RANGE_LIMIT - 1);
  // A suffix as long as the file starts at 0 and is cut at its far end, so the answer stops short
  // of the end of the file. The difference of inclusive ends is one less than the byte count.
  EXPECT_EQ(media_range("bytes=-" + std::to_string(big), big)->last - media_range("bytes=-" + std::to_string(big), big)->first,
            CLOSED_RANGE_LIMIT - 1);
  // The limit counts from the first byte asked for, not from the start of the file: 100 + 4194304
  // - 1 is 4194403.
  EXPECT_EQ(media_range("bytes=100-", big)->last, 100 + OPEN_RANGE_LIMIT - 1);
  EXPECT_FALSE(media_range(std::nullopt, 0));
}

TEST_F(MediaStream, UnsatisfiableRangesAnswer416WithTheLength) {
  const fs::path small = data_ / "media" / "small.webm";
  write_media_bytes(small, 1000);
  // Position 1000 is one past the last byte of a 1000-byte file, the smallest start that fails.
  auto a = get(url_path(small), "bytes=1000-");
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Range", "bytes */1000"},
                                                                       {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_TRUE(a.body.empty());
  const fs::path empty = data_ / "media" / "empty.mp3";
  // Creates a file of no bytes.
  std::ofstream(empty).flush();
  // Even without a range header an empty file gives 416, since there is no first byte to name.
  auto none = get(url_path(empty));
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(header(none, "Content-Range"), "bytes */0");
}

// Sets up files that each miss one condition for being served, then checks that the matching
// refusal comes back. The answers with 206 come first, to show that the same setup does serve a
// file when nothing is missing.
TEST_F(MediaStream, WhoAsksAndForWhatDecidesTheRefusal) {
  // The mixed-case name also shows that the extension test ignores case.
  const fs::path clip = data_ / "media" / "Clip.MP4";
  write_media_bytes(clip, 100);
  write_media_bytes(data_ / "media" / "notes.txt", 100);
  // A folder with a media name passes the extension test and must fail for not being a regular
  // file.
  fs::create_directory(data_ / "media" / "folder.mp4");
  const fs::path away = outside_ / "away.mp4";
  write_media_bytes(away, 100);
  // The link lies in the media folder but resolves to a file outside it, so judging the path as
  // asked would let it through.
  fs::create_symlink(away, data_ / "media" / "link.mp4");
  write_media_bytes(outside_ / "allowed.mov", 100);
  // Admits one outside file by its canonical path, the form the scope is asked about. "away.mp4"
  // beside it stays refused.
  ASSERT_TRUE(app_->handle().allow_asset_file(fs::canonical(outside_ / "allowed.mov").string()));
  // Opening a pipe that has no writer would block, so the test would hang here if the type were
  // not checked before the open.
  ASSERT_EQ(::mkfifo((data_ / "media" / "pipe.mp4").c_str(), 0600), 0);

  auto ok = get(url_path(clip));
  ASSERT_EQ(ok.status, 206);
  EXPECT_EQ(header(ok, "Content-Type"), "video/mp4");
  EXPECT_EQ(get(url_path(outside_ / "allowed.mov")).status, 206);
  // The same file unencoded after the first "/" is as good.
  EXPECT_EQ(get("/" + clip.string()).status, 206);

  const std::string media = (data_ / "media").string();
  // The web view labels are tried on a file that "main" can read, so the label alone causes those
  // 403s. Joining paths keeps the "..", so it reaches the check. Among the 404s, "%zz" is no hex
  // number, whereas "%FF" decodes well but leaves text that is not UTF-8.
  struct Case {
    std::string path;
    std::string label;
    int status;
  } cases[] = {
      {url_path(clip), "web-page-1", 403},
      {url_path(clip), "browser", 403},
      {url_path(clip), "lyrics-search", 403},
      {url_path(data_ / "media" / "notes.txt"), "main", 403},
      {url_path(data_ / "media" / "folder.mp4"), "main", 403},
      {url_path(data_ / "media" / "pipe.mp4"), "main", 403},
      {url_path(away), "main", 403},
      {url_path(data_ / "media" / "link.mp4"), "main", 403},
      {url_path(data_ / "media" / ".." / "media" / "Clip.MP4"), "main", 403},
      {url_path(data_ / "media" / "gone.mp4"), "main", 404},
      {url_path(clip) + "%4", "main", 404},
      {"/%2Ftmp%2F%zz.mp4", "main", 404},
      {"/%2Ftmp%2F%FF.mp4", "main", 404},
      {"/%2Ftmp%2Fa.mp4%00.txt", "main", 404},
      {"/relative%2Fclip.mp4", "main", 404},
      {clip.string(), "main", 404},  // one "/" taken off leaves a relative path
      {"", "main", 404},
      {"/", "main", 404},
  };
  for (const Case& c : cases) {
    auto a = get(c.path, {}, c.label);
    EXPECT_EQ(a.status, c.status) << c.path << " from " << c.label;
    // Unlike a 416, these refusals carry no headers, not even the allowed origin.
    EXPECT_TRUE(a.headers.empty()) << c.path;
    EXPECT_TRUE(a.body.empty()) << c.path;
  }
}

// Each name goes through both functions, which keeps the two extension tables in step. A leading
// dot alone (".mp4") or a name without a dot ("mp4") counts as having no extension, and a stray
// byte after "mp4" makes it a different one.
TEST(MediaTypes, ByTheLowerCasedExtension) {
  struct Case {
    const char* name;
    bool streamable;
    const char* mime;
  } cases[] = {
      {"a.webm", true, "video/webm"},       {"a.MP4", true, "video/mp4"},        {"a.m4v", true, "video/mp4"},
      {"a.mov", true, "video/quicktime"},   {"a.mkv", true, "video/x-matroska"}, {"a.avi", true, "video/x-msvideo"},
      {"a.mp3", true, "audio/mpeg"},        {"a.wav", true, "audio/wav"},        {"a.M4A", true, "audio/mp4"},
      {"a.aac", true, "audio/mp4"},         {"a.ogg", true, "audio/ogg"},        {"a.flac", true, "audio/flac"},
      {"a.png", false, "application/octet-stream"}, {".mp4", false, "application/octet-stream"},
      {"mp4", false, "application/octet-stream"},   {"a.mp4\xFF", false, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_streamable_media_extension(c.name), c.streamable) << c.name;
    EXPECT_EQ(media_mime_type(c.name), c.mime) << c.name;
  }
}

}  // namespace
}  // namespace vantora::media
