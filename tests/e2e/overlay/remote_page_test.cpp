// The web remote's phone page in headless Chromium against the remote server
// on loopback.
#include <gtest/gtest.h>

#include "app/overlay/remote.h"
#include "tests/e2e/overlay/chromium.h"

namespace vantora::overlay {
namespace {

using namespace std::chrono_literals;

const std::string TOKEN = "89abcdef0123456789abcdef01234567";

class RemotePage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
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
