// The web remote's phone page in headless Chromium against the remote server
// on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/overlay/remote.h"
#include "tests/e2e/overlay/cdp.h"
#include "tests/e2e/overlay/chromium.h"

namespace vantora::overlay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string TOKEN = "89abcdef0123456789abcdef01234567";

class RemotePage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    ASSERT_FALSE(chromium_.empty()) << "no /usr/bin/chromium: " << install_list::install_hint("chromium");
    profile_ = std::filesystem::temp_directory_path() / ("remote-chromium-" + std::to_string(getpid()));
    auto store = std::make_shared<MemoryTokenStore>();
    store->put(TOKEN);
    RemoteEnvironment env;
    env.tokens = store;
    env.bind_address = "127.0.0.1";
    env.port = 0;
    env.long_poll = 50ms;  // the page's next poll must not hold the browser's clock
    remote_configure(env);
    auto started = start_remote_server();
    ASSERT_TRUE(started) << started.error().message;
  }
  void TearDown() override {
    remote_stop();
    std::filesystem::remove_all(profile_);
  }
  std::string rendered(const std::string& token) {
    return chromium_dump_dom(chromium_, profile_,
                             "http://127.0.0.1:" + std::to_string(remote_bound_port()) + "/?t=" + token);
  }
  std::string chromium_;
  std::filesystem::path profile_;
};

TEST_F(RemotePage, DrawsTheStateWithLabelsAsText) {
  remote_state_update(R"({
    "display": {"live": true},
    "broadcast": {"recording": true, "live": false,
                  "scenes": [{"id": "a", "name": "<img src=x onerror=alert(1)>"}, {"id": "b", "name": "Wide"}],
                  "programSceneId": "a", "previewSceneId": "b", "transitions": ["fade", "cut"], "transition": "cut",
                  "overlays": []},
    "songs": {"setlist": [{"id": 1, "title": "Be <i>Thou</i>"}]},
    "scripture": {"groups": [{"id": "g", "label": "John 3:16-18", "current": true, "index": 1, "count": 3}]}
  })");
  const std::string dom = rendered(TOKEN);
  ASSERT_FALSE(dom.empty());
  EXPECT_NE(element_tag(dom, "scenes").find("class=\"shown\""), std::string::npos) << "Scenes is the first tab";
  EXPECT_EQ(element_tag(dom, "songs").find("shown"), std::string::npos);
  EXPECT_NE(dom.find(">&lt;img src=x onerror=alert(1)&gt;</button>"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_NE(dom.find(">Be &lt;i&gt;Thou&lt;/i&gt;</button>"), std::string::npos);
  EXPECT_NE(dom.find("<span id=\"pDisplay\" class=\"pill ok\">Display on</span>"), std::string::npos);
  EXPECT_NE(dom.find("<span id=\"pRec\" class=\"pill on\">REC</span>"), std::string::npos);
  EXPECT_NE(dom.find(">Turn display off</button>"), std::string::npos);
  EXPECT_NE(dom.find(">Stop recording</button>"), std::string::npos);
  EXPECT_NE(dom.find(">Cut</button>"), std::string::npos);
  EXPECT_NE(dom.find("<div class=\"empty\">No overlays.</div>"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"name\">John 3:16-18</span><span class=\"muted\">  2 / 3</span>"), std::string::npos);
}

TEST_F(RemotePage, AnUnknownTokenGetsNoPage) {
  const std::string dom = rendered("00000000000000000000000000000000");
  // The server refuses the page itself; the browser shows the plain answer.
  EXPECT_NE(dom.find("unauthorized"), std::string::npos) << dom;
}

}  // namespace
}  // namespace vantora::overlay

namespace vantora::overlay {
namespace {

// The page driven like a phone: taps, a reload, a new link.
class RemotePhone : public RemotePage {
 protected:
  void SetUp() override {
    RemotePage::SetUp();
    if (IsSkipped()) return;
    RemoteEnvironment env;
    auto store = std::make_shared<MemoryTokenStore>();
    store->put(TOKEN);
    env.tokens = store;
    env.bind_address = "127.0.0.1";
    env.port = 0;
    env.long_poll = 200ms;
    env.emit_command = [this](const json& v) {
      std::lock_guard l(m_);
      commands_.push_back(v);
      cv_.notify_all();
    };
    remote_stop();
    remote_configure(env);
    ASSERT_TRUE(start_remote_server());
    url_ = "http://127.0.0.1:" + std::to_string(remote_bound_port()) + "/?t=" + TOKEN;
  }
  std::optional<json> next_command() {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, 20s, [&] { return !commands_.empty(); })) return std::nullopt;
    json v = commands_.front();
    commands_.erase(commands_.begin());
    return v;
  }
  std::string url_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> commands_;
};

TEST_F(RemotePhone, KeepsTheChosenTabAcrossReloads) {
  Browser browser(chromium_, profile_);
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.open(url_));
  ASSERT_EQ(browser.wait_for("document.getElementById('scenes').className === 'shown'"), json(true));
  browser.eval("document.querySelector('[data-tab=songs]').click()");
  ASSERT_TRUE(browser.open(url_));
  EXPECT_EQ(browser.wait_for("document.getElementById('songs').className === 'shown' && "
                             "document.getElementById('scenes').className === ''"),
            json(true));
  EXPECT_EQ(browser.eval("localStorage.getItem('vn-remote-tab')"), json("songs"));
}

TEST_F(RemotePhone, TapsBecomeCommandsAndANewLinkLocksThePageOut) {
  remote_state_update(R"({"broadcast":{"scenes":[{"id":"s1","name":"Pulpit"},{"id":"s2","name":"Wide"}],)"
                      R"("programSceneId":"s1","live":false,"recording":false}})");
  Browser browser(chromium_, profile_);
  ASSERT_TRUE(browser.open(url_));
  ASSERT_EQ(browser.wait_for("document.getElementById('sceneGrid').children.length === 2"), json(true));
  browser.eval("document.getElementById('sceneGrid').children[1].click()");
  EXPECT_EQ(next_command(), (json{{"action", "preview"}, {"sceneId", "s2"}}));
  browser.eval("document.getElementById('takeBtn').click()");
  EXPECT_EQ(next_command(), (json{{"action", "take"}}));

  ASSERT_TRUE(remote_new_link());
  EXPECT_EQ(browser.wait_for("document.getElementById('status').textContent === "
                             "'This link no longer works. Scan the new code.'"),
            json(true));
}

}  // namespace
}  // namespace vantora::overlay
