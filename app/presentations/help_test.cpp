// The help window's page addresses and its link rules, as tables.
#include "app/presentations/help.h"

#include <gtest/gtest.h>

namespace vantora::presentations {
namespace {

// Runs a table through docs_page_path and compares the whole optional, so std::nullopt in the
// second column means the text must be turned away, not mapped to the default page. Blank text,
// "/" and the default page's own name all give the same address. One leading slash is dropped, and
// a fragment may hold capitals, "_" and "-" while "Guides" as a page name is refused.
TEST(HelpPages, PagePaths) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string start = "index.html?page=getting-started";
  for (const auto& c : std::vector<Case>{
           {"", start},
           {"/", start},
           {"   ", start},
           {"getting-started", start},
           {"/guides/setup", "index.html?page=guides/setup"},
           {"/guides/setup#First_run-2", "index.html?page=guides/setup#First_run-2"},
           {"guides/", std::nullopt},
           {"guides//setup", std::nullopt},
           {"Guides", std::nullopt},
           {"guides/..", std::nullopt},
           {"#part", std::nullopt},
           {"guides#", std::nullopt},
           {"guides#a#b", std::nullopt},
           {"guides#a.b", std::nullopt},
           {"guides%2f", std::nullopt},
           {"gui des", std::nullopt},
       })
    EXPECT_EQ(docs_page_path(c.in), c.out) << c.in;
}

// Checks both classifiers on the same addresses, because their answers differ on purpose: an
// approved player may load inside the window as a navigation, yet as a plain link it goes to the
// browser.
TEST(HelpPages, NavigationAndLinkRules) {
  using A = DocsLinkAction;
  // The navigation column comes first and the link column second; swapping them would still
  // compile, since both have the same type.
  struct Case {
    std::string url;
    A navigation;
    A link;
  };
  // "notyoutube.com" guards the domain match: it ends in the text "youtube.com" but is another
  // domain, so a bare suffix comparison would refuse it wrongly.
  for (const auto& c : std::vector<Case>{
           // our own pages and the approved players stay in the window
           {"vantora://localhost/index.html?page=guides", A::Stay, A::Stay},
           {"about:blank", A::Stay, A::Stay},
           {"https://www.youtube-nocookie.com/embed/abc?x=1", A::Stay, A::OpenExternally},
           {"https://www.youtube-nocookie.com:443/embed/abc", A::Stay, A::OpenExternally},
           {"https://vantora.app/watch/intro", A::Stay, A::OpenExternally},
           // the same player over http or another port is refused
           {"http://www.youtube-nocookie.com/embed/abc", A::Refuse, A::OpenExternally},
           {"https://www.youtube-nocookie.com:8443/embed/abc", A::Refuse, A::OpenExternally},
           // video pages, channels and short links go to the browser
           {"https://www.youtube.com/watch?v=abc", A::OpenExternally, A::OpenExternally},
           {"https://m.youtube.com/@church", A::OpenExternally, A::OpenExternally},
           {"https://youtube.com/channel/UC1", A::OpenExternally, A::OpenExternally},
           {"https://youtu.be/abc", A::OpenExternally, A::OpenExternally},
           {"https://support.google.com/youtube", A::OpenExternally, A::OpenExternally},
           {"https://accounts.google.com/ServiceLogin?x", A::OpenExternally, A::OpenExternally},
           // the video service's home and advertising hosts are refused
           {"https://www.youtube.com/", A::Refuse, A::OpenExternally},
           {"https://accounts.google.com/other", A::Refuse, A::OpenExternally},
           {"https://static.doubleclick.net/instream/ad_status.js", A::Refuse, A::OpenExternally},
           {"https://i.ytimg.com/vi/abc/0.jpg", A::Refuse, A::OpenExternally},
           {"https://ep1.adtrafficquality.google/x", A::Refuse, A::OpenExternally},
           // the open web and mail go out; other schemes are dropped
           {"https://example.org/page", A::OpenExternally, A::OpenExternally},
           {"https://notyoutube.com/watch", A::OpenExternally, A::OpenExternally},
           {"mailto:help@example.org", A::OpenExternally, A::OpenExternally},
           {"file:///etc/passwd", A::Refuse, A::Refuse},
           {"javascript:alert(1)", A::Refuse, A::Refuse},
           {"data:text/html,hi", A::Refuse, A::Refuse},
           {"https:///nohost", A::Refuse, A::Refuse},
           {"not a url", A::Refuse, A::Refuse},
       }) {
    // EXPECT rather than ASSERT lets the rest of the table run after a mismatch, and the streamed
    // address tells which row failed.
    EXPECT_EQ(classify_docs_navigation(c.url), c.navigation) << c.url;
    EXPECT_EQ(classify_docs_link(c.url), c.link) << c.url;
  }
}

// Covers the step docs_open uses to move an already open help window to another page.
TEST(HelpPages, AnotherPageResolvesAgainstTheOpenOne) {
  // The old query and fragment go: "?page=a#x" is replaced by "?page=b/c", while scheme and host
  // are kept.
  EXPECT_EQ(resolve_docs_address("vantora://localhost/index.html?page=a#x", "index.html?page=b/c"),
            "vantora://localhost/index.html?page=b/c");
  // An empty address and about:blank give no base to resolve against, so the result is empty
  // instead of a half-built address.
  EXPECT_EQ(resolve_docs_address("", "index.html?page=b"), std::nullopt);
  EXPECT_EQ(resolve_docs_address("about:blank", "index.html?page=b"), std::nullopt);
}

}  // namespace
}  // namespace vantora::presentations
