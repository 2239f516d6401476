/*
 * Checks the link rules and the page import from two sides. Table tests call the address helpers
 * directly and need no network. The fixture tests fetch real pages from an nginx that is started
 * once for the suite, on loopback, with generated certificates and pages built to sit exactly on a
 * limit or just past it. Log assertions work by position: a test notes how many lines the log
 * holds, runs one or more fetches, then reads what was added since. The expected messages are
 * literal text, so rewording one in the importer means changing it here too.
 */
#include "app/songs/page_fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/net/ws_fake_server.h"
#include "app/shell/log.h"
#include "app/songs/test_fixture.h"
#include "tests/install_list/program_map.h"

namespace vantora::songs {
namespace {

namespace fs = std::filesystem;

// Both helpers run on each link independently: a link may count as a web address and still have
// nothing to unwrap, which is what std::nullopt in the last column means.
TEST(SongLinks, AddressesAndRedirectLinks) {
  struct Case {
    const char* link;
    bool web;
    std::optional<std::string> unwrapped;
  };
  // The Google rows pin the choice of parameter. "url" wins over "q" when both are present, and
  // when "url" holds an http target the answer is empty; it does not fall back to the https target
  // in "q". The first row shows that surrounding white space is tolerated, and the intranet row
  // that a host without a dot is not.
  const Case cases[] = {
      {"  https://hymns.example/amazing \n", true, std::nullopt},
      {"http://hymns.example/amazing", false, std::nullopt},
      {"hymns.example/amazing", false, std::nullopt},
      {"https://intranet/song", false, std::nullopt},
      {"https://[2001:db8::1]/song", false, std::nullopt},
      {"https://www.google.com/url?url=https%3A%2F%2Fhymns.example%2Fa&q=https://other.example/", true,
       "https://hymns.example/a"},
      {"https://www.google.co.uk/url?q=https%3A%2F%2Fhymns.example%2Fq", true, "https://hymns.example/q"},
      {"https://www.google.com/url?url=http%3A%2F%2Fhymns.example%2Fa&q=https://other.example/", true, std::nullopt},
      {"https://duckduckgo.com/l/?uddg=https%3A%2F%2Fhymns.example%2Fd", true, "https://hymns.example/d"},
      {"https://l.facebook.com/l.php?u=https%3A%2F%2Fhymns.example%2Ff&h=x", true, "https://hymns.example/f"},
      {"https://out.reddit.com/t3_x?url=https%3A%2F%2Fhymns.example%2Fr", true, "https://hymns.example/r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_web_address(c.link), c.web) << c.link;
    EXPECT_EQ(unwrap_redirect_link(c.link), c.unwrapped) << c.link;
  }
}

TEST(SongLinks, LinksThatNeverCarryLyricsAreRefused) {
  const std::string redirect = "That link goes through another site";
  const std::string search = "A page of search results cannot be read.";
  const std::string player = "A player page does not carry the song's words in the page.";
  // An empty lead means the link must pass. The path matters as well as the host, so Bing's
  // /search is refused while /images goes through, and hosts in capitals match too. Redirect links
  // appear here when they hold no usable https target. Text that is not a link passes, because
  // judging that is the task of is_web_address.
  const std::pair<const char*, std::string> cases[] = {
      {"https://out.reddit.com/anything", redirect},
      {"https://www.google.com/url?url=http%3A%2F%2Fx.example", redirect},
      {"https://duckduckgo.com/?q=amazing+grace", search},
      {"https://html.duckduckgo.com/html?q=x", search},
      {"https://www.google.com/search?q=amazing+grace", search},
      {"https://WWW.GOOGLE.DE/webhp", search},
      {"https://www.bing.com/search?q=x", search},
      {"https://www.bing.com/images", ""},
      {"https://yandex.ru/search/?text=x", search},
      {"https://www.youtube.com/watch?v=x", player},
      {"https://YOUTU.BE/x", player},
      {"https://hymns.example/amazing", ""},
      {"not a link", ""},
  };
  for (const auto& [link, lead] : cases) {
    auto r = refuse_unreadable_link(link);
    if (lead.empty()) {
      EXPECT_EQ(r, std::nullopt) << link;
    } else {
      ASSERT_TRUE(r.has_value()) << link;
      // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
      // the rest of the sentence free to change.
      EXPECT_EQ(r->rfind(lead, 0), 0u) << link << ": " << *r;
    }
  }
}

TEST(SongLinks, OnlyPublicAddressesAreFetched) {
  const std::pair<const char*, bool> cases[] = {
      {"93.184.216.34", true},  {"127.0.0.1", false},     {"127.8.9.1", false},  {"10.1.2.3", false},
      {"172.16.0.1", false},    {"172.32.0.1", true},     {"192.168.1.1", false}, {"169.254.169.254", false},
      {"0.0.0.0", false},       {"::1", false},           {"::", false},         {"fe80::1", false},
      {"fd00::1", false},       {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"2606:4700::1111", true},
      {"not an address", false},
  };
  for (const auto& [ip, ok] : cases) EXPECT_EQ(is_public_address(ip, false), ok) << ip;
  EXPECT_TRUE(is_public_address("127.0.0.1", true));
  // The loopback switch must open loopback alone; a private address stays refused with it on.
  EXPECT_FALSE(is_public_address("10.0.0.1", true));
  // Credentials, port, query and fragment must all be gone, since log lines are built from this
  // form.
  EXPECT_EQ(loggable_address("https://user:pw@hymns.example:8443/a/b?token=secret#x"), "https://hymns.example/a/b");
}

// Four lines of ordinary length, enough to pass the extractor's lyric test, which wants at least 4
// lines and 60 bytes.
const char* LYRICS_DIV =
    "<div class=\"lyrics\"><p>Abide with me; fast falls the eventide<br>The darkness deepens; Lord, with me "
    "abide<br>When other helpers fail and comforts flee<br>Help of the helpless, O abide with me</p></div>";

// nginx over TLS on loopback, with a certificate from a CA made for the test.
class SongPage : public ::testing::Test {
 protected:
  // Nothing is asserted here. The outcome goes into started_, and SetUp turns it into a failure
  // with an install hint for each test.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("song-page");
    const fs::path d = dir_->path();
    auto ca = net::testing::TestCa::make();
    std::ofstream(d / "ca.pem") << ca.ca_pem;
    std::ofstream(d / "cert.pem") << ca.cert_pem;
    std::ofstream(d / "key.pem") << ca.key_pem;
    fs::create_directories(d / "www" / "stream");
    const std::string page = std::string("<html><head><title>Abide with Me | Hymns</title></head><body>") +
                             LYRICS_DIV + "</body></html>";
    std::ofstream(d / "www" / "song.html") << page;
    std::ofstream(d / "www" / "data.json") << "{\"lyrics\": \"no\"}";
    std::ofstream(d / "www" / "feed.xml") << page;
    // Fills up with spaces after the closing html tag, so the file has an exact size while the
    // song stays at the front. The size must not be below that of the page, because the
    // subtraction is unsigned.
    auto padded = [&](const fs::path& p, size_t size) {
      std::string body = page + std::string(size - page.size(), ' ');
      std::ofstream(p, std::ios::binary) << body;
    };
    // 2097152 is 2 * 1024 * 1024. The first file is the largest that is accepted, and the second
    // is one byte longer and must be refused.
    padded(d / "www" / "exact.html", 2097152);
    padded(d / "www" / "over.html", 2097153);
    padded(d / "www" / "stream" / "big.html", 5'000'000);

    // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
    // The socket is closed again because nginx has to bind that port itself.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    close(s);
    const std::string base = "https://127.0.0.1:" + std::to_string(port_);
    std::string redirects;
    // Builds /r0 to /r9, each pointing to the next number; /r10 then leads to the song. Starting
    // at /r1 takes exactly 10 redirects, starting at /r0 takes 11, which puts the two on either
    // side of the limit.
    for (int i = 0; i < 10; ++i)
      redirects += "    location = /r" + std::to_string(i) + " { return 302 " + base + "/r" + std::to_string(i + 1) +
                   "; }\n";
    // Every path nginx writes to is moved into the temporary folder, so the server needs no rights
    // to the system's own directories. The types block decides the content type of each test file,
    // which the /data.json and /feed.xml cases depend on.
    std::ofstream(d / "nginx.conf")
        << "daemon on; master_process on; worker_processes 1; pid " << (d / "nginx.pid").string() << ";\n"
        << "error_log " << (d / "error.log").string() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http { access_log off; server_tokens off;\n"
        << "  types { text/html html; application/json json; text/xml xml; }\n"
        << "  client_body_temp_path " << d.string() << "/t1; proxy_temp_path " << d.string() << "/t2;\n"
        << "  fastcgi_temp_path " << d.string() << "/t3; uwsgi_temp_path " << d.string() << "/t4;\n"
        << "  scgi_temp_path " << d.string() << "/t5;\n"
        << "  server { listen 127.0.0.1:" << port_ << " ssl; root " << (d / "www").string() << ";\n"
        << "    ssl_certificate " << (d / "cert.pem").string() << "; ssl_certificate_key "
        << (d / "key.pem").string() << ";\n"
        << redirects << "    location = /r10 { return 302 " << base << "/song.html; }\n"
        << "    location = /loop { return 302 " << base << "/loop; }\n"
        << "    location = /plain { return 302 http://127.0.0.1:" << port_ << "/song.html; }\n"
        // SSI drops the declared length: the body streams in chunks.
        << "    location /stream/ { ssi on; }\n"
        << "  } }\n";
    // The -e option names the error log for the time before the configuration is read; without it
    // nginx would first try its built-in location.
    const std::string cmd = "nginx -e " + (d / "error.log").string() + " -p " + d.string() + " -c " +
                            (d / "nginx.conf").string() + " 2>&1";
    // With daemon on, nginx returns once its socket listens.
    started_ = std::system(cmd.c_str()) == 0;
  }
  // Whether the daemon still runs; one that ended but is not reaped yet
  // (its parent is whoever adopted it) writes nothing more.
  static bool runs(pid_t pid) {
    // Signal 0 delivers nothing and only reports whether the process can be signalled. Zero and
    // negative numbers are turned away first, as kill would take them for process groups.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself contain some, so the last one is
    // sought. In "812 (nginx) Z 1" it is at index 10 and the state letter at index 12.
    const auto close = line.rfind(')');
    // A line that is missing or too short counts as still running; the next call of kill settles
    // it.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
  }
  static void TearDownTestSuite() {
    if (started_) {
      const fs::path d = dir_->path();
      // The pid has to be read before the stop command, because nginx deletes this file as it
      // exits. If it cannot be read, pid is 0 and the wait ends at once.
      std::ifstream pid_file(d / "nginx.pid");
      pid_t pid = 0;
      pid_file >> pid;
      std::string cmd = "nginx -e " + (d / "error.log").string() + " -p " + d.string() + " -c " +
                        (d / "nginx.conf").string() + " -s stop 2>&1";
      (void)std::system(cmd.c_str());
      // "-s stop" only signals: the server writes its log and removes its
      // pid file on the way out, so its folder goes once it is gone.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (runs(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(runs(pid)) << "nginx did not stop within 30 s";
    }
    delete dir_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing server is reported
    // as such and not as a failed fetch.
    ASSERT_TRUE(started_) << "nginx did not start: " << install_list::install_hint("nginx");
  }
  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  static Result<FetchedSong> fetch(const std::string& path) {
    PageFetchOptions o;
    // The test's own CA and the loopback permission are both needed;
    // LoopbackIsNotFetchedOutsideTests leaves out one at a time.
    o.ca_file = (dir_->path() / "ca.pem").string();
    o.allow_loopback = true;
    return song_import_from_url(url(path), o);
  }
  // Takes the line count noted before the fetch and keeps the lines tagged "songs" from there on,
  // so that messages of other parts do not upset the counts.
  static std::vector<DiagLine> songs_log(size_t from) {
    auto all = recent_diag_lines();
    std::vector<DiagLine> out;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].tag == "songs") out.push_back(all[i]);
    return out;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline bool started_ = false;
};

TEST_F(SongPage, ReadsTheSongAndLogsOnlySchemeHostAndPath) {
  size_t mark = recent_diag_lines().size();
  auto song = fetch("/song.html?token=secret");
  ASSERT_TRUE(song.has_value()) << song.error().message;
  EXPECT_EQ(song->title, "Abide with Me");
  EXPECT_EQ(song->lyrics.substr(0, 38), "Abide with me; fast falls the eventide");
  // The stored source keeps port and query, while the log line checked below has neither.
  EXPECT_EQ(song->source_url, url("/song.html?token=secret"));
  auto log = songs_log(mark);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, "info");
  EXPECT_EQ(log[0].msg, "song import: read " + std::to_string(std::ifstream(dir_->path() / "www" / "song.html",
                                                                            std::ios::ate | std::ios::binary)
                                                                  .tellg()) +
                            " bytes from https://127.0.0.1/song.html");
  EXPECT_TRUE(fetch("/feed.xml").has_value());
  // Exactly at the redirect limit, so this must still succeed; /r0 in the next test is one too
  // many.
  EXPECT_TRUE(fetch("/r1").has_value());  // ten redirects
}

TEST_F(SongPage, FailuresAnswerTheirOwnText) {
  struct Case {
    const char* path;
    ErrorKind kind;
    std::string lead;
    const char* level;
  };
  // Network and server failures are of kind Message and logged as errors; a page that is
  // unsuitable by type or declared size is InvalidInput and logged as a warning.
  const Case cases[] = {
      {"/missing.html", ErrorKind::Message, "that page answered 404", "error"},
      {"/r0", ErrorKind::Message, "could not reach that page: it redirected more than 10 times", "error"},
      {"/loop", ErrorKind::Message, "could not reach that page: it redirected more than 10 times", "error"},
      {"/plain", ErrorKind::Message, "could not reach that page: it sends the reader to an address that is not https",
       "error"},
      {"/data.json", ErrorKind::InvalidInput, "That link is not a web page.", "warn"},
      {"/over.html", ErrorKind::InvalidInput, "That page is far too large to be a song sheet.", "warn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    size_t mark = recent_diag_lines().size();
    auto r = fetch(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message.rfind(c.lead, 0), 0u) << r.error().message;
    auto log = songs_log(mark);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, c.level);
    // The logged path is the one that was asked for, even when the failure came several redirects
    // later.
    EXPECT_EQ(log[0].msg.rfind("song import from https://127.0.0.1" + std::string(c.path) + " failed: ", 0), 0u)
        << log[0].msg;
  }
}

TEST_F(SongPage, PageSizeIsCutAtTheByte) {
  size_t mark = recent_diag_lines().size();
  ASSERT_TRUE(fetch("/exact.html").has_value());
  // This body arrives without a declared length, so its size is unknown at the start. It is cut at
  // 2097152 bytes and not refused, and the song survives because it stands before the padding.
  auto streamed = fetch("/stream/big.html");
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
  auto log = songs_log(mark);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].msg, "song import: read 2097152 bytes from https://127.0.0.1/exact.html");
  EXPECT_EQ(log[1].msg, "song import: read 2097152 bytes from https://127.0.0.1/stream/big.html");
}

TEST_F(SongPage, LoopbackIsNotFetchedOutsideTests) {
  PageFetchOptions o;
  o.ca_file = (dir_->path() / "ca.pem").string();
  auto r = song_import_from_url(url("/song.html"), o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "could not reach that page: it points to this computer or to a private network, which is not read");
  // Without the test's CA the certificate is not trusted.
  PageFetchOptions untrusted;
  // Now loopback is allowed but the CA is not given, so the fetch gets further and fails on the
  // certificate. Only the lead is compared, as the rest is not fixed here.
  untrusted.allow_loopback = true;
  auto tls = song_import_from_url(url("/song.html"), untrusted);
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().message.rfind("could not reach that page: ", 0), 0u);
}

TEST(SongLinksFetch, UnwrappedTargetsAreLoggedWithTheReadForm) {
  size_t mark = recent_diag_lines().size();
  auto r = song_import_from_url("https://www.google.com/url?q=https%3A%2F%2F10.0.0.7%2Fsong%3Fk%3Dv");
  ASSERT_FALSE(r.has_value());
  auto all = recent_diag_lines();
  ASSERT_GT(all.size(), mark);
  EXPECT_EQ(all.back().msg,
            "song import from https://www.google.com/url (read https://10.0.0.7/song) failed: could not reach that page: "
            "it points to this computer or to a private network, which is not read");
  EXPECT_EQ(all.back().level, "error");
}

}  // namespace
}  // namespace vantora::songs
