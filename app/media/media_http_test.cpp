/*
 * Tests the media server from outside, mostly with raw HTTP requests over a real loopback
 * connection. Each test writes files through the fixture, asks address_for for an address, splits
 * it into port and target, and compares what fetch brings back with the file on disk. Together
 * they cover ranges, refused targets and methods, paths that get no address, a file replaced after
 * its address was given, and the span from first use to stop.
 */
#include "app/media/media_http.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/media/test_media_app.h"
#include "app/net/tcp.h"

namespace vantora::media {
namespace {

namespace fs = std::filesystem;
// A status of 0 means that no answer could be taken apart. Header names are matched with their
// exact case.
struct Got {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One request over a real loopback connection, the answer taken apart.
Got fetch(uint16_t port, std::string_view target, std::string_view extra_headers = "", std::string_view method = "GET") {
  // The last "\r\n" is the blank line that ends the head, so extra_headers must end each of its
  // own lines with "\r\n".
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        std::string(extra_headers) + "\r\n";
  auto raw = net::tcp_exchange("127.0.0.1", port, request);
  Got got;
  if (!raw) {
    // ADD_FAILURE and a return, because the ASSERT macros work just in functions that return void.
    ADD_FAILURE() << "no answer: " << raw.error().message;
    return got;
  }
  const size_t end = raw->find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no head in " << *raw;
    return got;
  }
  std::istringstream head(raw->substr(0, end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 " is nine characters, so in "HTTP/1.1 206 ..." the status is the three from index 9.
  got.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits at "\n" and leaves the "\r". The last header has none, since the head was cut
    // before the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) got.headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  got.body = raw->substr(end + 4);
  return got;
}

// The result has n bytes whatever was read; past the end of the file they stay zero, which would
// show as a mismatch.
std::string file_bytes(const fs::path& p, uint64_t offset, size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  return out;
}

// The local address of the listening TCP socket on `port`, as /proc shows it
// ("0100007F" is 127.0.0.1), or nothing.
std::optional<std::string> listening_address(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  char want[8];
  // Four upper-case hex digits, as the table writes ports: 8080 becomes "1F90".
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // A local address reads like "0100007F:1F90", and state 0A is a listening socket. The state
    // test keeps out connections that share the port.
    if (state == "0A" && local.substr(local.find(':') + 1) == want) return local.substr(0, local.find(':'));
  }
  return std::nullopt;
}

// The base class supplies the app, the folders data_ and outside_, and scope_. Every test gets its
// own server, not yet started.
class MediaHttpServer : public MediaScopeApp {
 protected:
  // Also runs after a test that stopped the server itself; a second stop finds no handle.
  void TearDown() override { server_.stop(); }

  // The port and target of an address the server gave.
  static std::pair<uint16_t, std::string> split(const std::string& address) {
    std::smatch m;
    // Pins the form of an address: 64 lower-case hex digits are the 32 bytes of a token.
    const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/media/[0-9a-f]{64}))");
    if (!std::regex_match(address, m, form)) {
      ADD_FAILURE() << "not a media address: " << address;
      return {0, ""};
    }
    return {static_cast<uint16_t>(std::stoi(m[1])), m[2]};
  }

  // The same origin is expected in Access-Control-Allow-Origin below.
  MediaHttp server_{"vantora://localhost"};
};

TEST_F(MediaHttpServer, AnswersRangesAsTheSchemeDoesForThePagesOrigin) {
  const fs::path clip = data_ / "media" / "clip.mp4";
  // 10485760 bytes, more than the 4194304 that one answer brings, so the open-ended ranges are
  // seen to be cut.
  write_media_bytes(clip, 10 * 1024 * 1024);
  auto address = server_.address_for(clip.string(), scope_);
  ASSERT_TRUE(address) << address.error().message;
  auto [port, target] = split(*address);

  // `first` and `length` say which bytes of the file the body must equal. For "bytes=-100" that is
  // the last 100: 10485760 - 100 = 10485660. "bytes=10485760-" starts one past the last byte and
  // gets 416.
  struct Case {
    const char* range;  // nullptr: no header
    int status;
    std::string content_range;
    uint64_t first;
    size_t length;
  } cases[] = {
      {nullptr, 206, "bytes 0-4194303/10485760", 0, 4'194'304},
      {"bytes=0-", 206, "bytes 0-4194303/10485760", 0, 4'194'304},
      {"bytes=5000000-5000009", 206, "bytes 5000000-5000009/10485760", 5'000'000, 10},
      {"bytes=-100", 206, "bytes 10485660-10485759/10485760", 10'485'660, 100},
      {"bytes=10485759-", 206, "bytes 10485759-10485759/10485760", 10'485'759, 1},
      {"bytes=10485760-", 416, "bytes */10485760", 0, 0},
      {"bytes=9-3", 416, "bytes */10485760", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    Got got = fetch(port, target, c.range ? "Range: " + std::string(c.range) + "\r\n" : "");
    EXPECT_EQ(got.status, c.status);
    // A missing header reads as an empty string here and fails the comparison.
    EXPECT_EQ(got.headers["Content-Range"], c.content_range);
    EXPECT_EQ(got.headers["Access-Control-Allow-Origin"], "vantora://localhost");
    EXPECT_EQ(got.headers["Content-Length"], std::to_string(c.length));
    EXPECT_EQ(got.body.size(), c.length);
    // A 416 has no bytes to compare.
    if (c.status != 206) continue;
    EXPECT_EQ(got.headers["Content-Type"], "video/mp4");
    EXPECT_EQ(got.headers["Accept-Ranges"], "bytes");
    // EXPECT_EQ would print up to 4 MiB of binary on a mismatch.
    EXPECT_TRUE(got.body == file_bytes(clip, c.first, c.length)) << "the bytes are not the file's own";
  }
  // A query (a player's cache breaker) does not change the file.
  EXPECT_EQ(fetch(port, target + "?t=1", "Range: bytes=0-3\r\n").body, file_bytes(clip, 0, 4));
}

TEST_F(MediaHttpServer, OnlyAddressesItGaveAreServed) {
  const fs::path clip = data_ / "media" / "clip.webm";
  write_media_bytes(clip, 1000);
  auto address = server_.address_for(clip.string(), scope_);
  ASSERT_TRUE(address) << address.error().message;
  auto [port, target] = split(*address);
  // Shows that the true address works, so the refusals below come from what each case changes.
  ASSERT_EQ(fetch(port, target).status, 206);
  // Skips the seven characters of "/media/".
  const std::string token = target.substr(7);
  std::string other = token;
  // Another valid hex digit: length and form stay right, so the lookup itself has to refuse it.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  // Tokens of 63 and 65 characters fail on length. The last two cases use the true target and
  // still get 405, since the method is judged before the token.
  struct Case {
    std::string target;
    std::string method;
    int status;
  } cases[] = {
      {"/media/" + other, "GET", 404},
      {"/media/" + token.substr(0, 63), "GET", 404},
      {"/media/" + token + "0", "GET", 404},
      {"/media/" + token + "/", "GET", 404},
      {"/media/", "GET", 404},
      {"/" + token, "GET", 404},
      {"/media/" + framework::percent_encode_component(clip.string()), "GET", 404},
      {"/" + framework::percent_encode_component(clip.string()), "GET", 404},
      {target, "POST", 405},
      {target, "DELETE", 405},
  };
  for (const Case& c : cases) {
    Got got = fetch(port, c.target, "", c.method);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(got.body.empty()) << c.target;
    EXPECT_FALSE(got.headers.contains("Access-Control-Allow-Origin")) << c.target;
  }
  // The same file keeps its address; another file gets another.
  const fs::path second = data_ / "media" / "second.mp3";
  write_media_bytes(second, 10);
  // An error becomes "" and fails the comparison.
  EXPECT_EQ(server_.address_for(clip.string(), scope_).value_or(""), *address);
  auto second_address = server_.address_for(second.string(), scope_);
  ASSERT_TRUE(second_address);
  EXPECT_NE(*second_address, *address);
  EXPECT_EQ(split(*second_address).first, port);
}

TEST_F(MediaHttpServer, FilesThePagesMayNotReadGetNoAddress) {
  write_media_bytes(data_ / "media" / "notes.txt", 100);
  // A folder with a video's name: the ending alone must not be enough.
  fs::create_directory(data_ / "media" / "folder.mp4");
  const fs::path away = outside_ / "away.mp4";
  write_media_bytes(away, 100);
  fs::create_symlink(away, data_ / "media" / "link.mp4");
  // Makes the ".." case below name a file that exists, so it is refused for how the path is
  // written and not as missing.
  write_media_bytes(data_ / "media" / "clip.mp4", 100);
  const std::string media = (data_ / "media").string();
  // A path that is there but not allowed and a path that is not found give different messages; a
  // relative or empty path counts as not found.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {away.string(), "this page may not play " + away.string()},
      {media + "/link.mp4", "this page may not play " + media + "/link.mp4"},
      {media + "/notes.txt", "this page may not play " + media + "/notes.txt"},
      {media + "/folder.mp4", "this page may not play " + media + "/folder.mp4"},
      {media + "/../media/clip.mp4", "this page may not play " + media + "/../media/clip.mp4"},
      {media + "/gone.mp4", "no media file at " + media + "/gone.mp4"},
      {"media/clip.mp4", "no media file at media/clip.mp4"},
      {"", "no media file at "},
  };
  for (const Case& c : cases) {
    auto address = server_.address_for(c.path, scope_);
    ASSERT_FALSE(address) << c.path << " got " << *address;
    EXPECT_EQ(address.error().message, c.error);
  }
  // Nothing was started for them.
  EXPECT_EQ(server_.port(), std::nullopt);
  // Once the scope admits the outside file, it has an address like any other.
  ASSERT_TRUE(app_->handle().allow_asset_file(fs::canonical(away).string()));
  // The same scope_ as in the refusals above, so it must see the new permission without being made
  // again.
  EXPECT_TRUE(server_.address_for(away.string(), scope_));
}

TEST_F(MediaHttpServer, AFileSwappedForALinkAfterItsAddressIsNoLongerServed) {
  const fs::path clip = data_ / "media" / "clip.mp4";
  write_media_bytes(clip, 100);
  auto address = server_.address_for(clip.string(), scope_);
  ASSERT_TRUE(address);
  auto [port, target] = split(*address);
  const fs::path secret = outside_ / "secret.mp4";
  write_media_bytes(secret, 100);
  fs::remove(clip);
  // The link takes the clip's own name, so the stored path now leads outside the scope.
  fs::create_symlink(secret, clip);
  Got got = fetch(port, target);
  // The exact status is left open: the scope check or the comparison of paths may be what refuses.
  EXPECT_NE(got.status, 206);
  EXPECT_TRUE(got.body.empty());
  fs::remove(clip);
  // The token is still known, but its path now names nothing.
  EXPECT_EQ(fetch(port, target).status, 404);
}

TEST_F(MediaHttpServer, ListensOnLoopbackOnlyFromFirstUseUntilStopped) {
  EXPECT_EQ(server_.port(), std::nullopt);
  const fs::path clip = data_ / "media" / "clip.mp4";
  write_media_bytes(clip, 100);
  auto address = server_.address_for(clip.string(), scope_);
  ASSERT_TRUE(address);
  auto [port, target] = split(*address);
  EXPECT_EQ(server_.port(), port);
  EXPECT_NE(port, 0);
  EXPECT_EQ(listening_address(port), "0100007F");
  server_.stop();
  EXPECT_EQ(server_.port(), std::nullopt);
  // The listening socket is closed, not just forgotten by port().
  EXPECT_FALSE(net::tcp_connect("127.0.0.1", port));
  // The old address is forgotten with it.
  net::HttpRequest old;
  old.method = "GET";
  old.target = target;
  // Asked directly, as no server runs. The file still exists and the target is well formed, so the
  // 404 comes from the emptied token table.
  EXPECT_EQ(server_.answer(old).status, 404);
}

}  // namespace
}  // namespace vantora::media
