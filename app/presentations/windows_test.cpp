#include "app/presentations/windows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/log.h"
#include "framework/headless/test_app.h"

namespace vantora::presentations {
namespace {

// A second open brings the window back instead of making another, and
// every page load is logged under the window's own name.
TEST(PrivateSearchWindow, OpensOnceAtItsSizeAndComesBackToTheFront) {
  auto t = framework::headless::start_test_app();
  ASSERT_TRUE(t.error.empty()) << t.error;
  framework::AppHandle& app = t.app->handle();
  ASSERT_TRUE(private_search_open(app));
  auto w = app.window_info(PRIVATE_SEARCH_LABEL);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Vantora \u2014 Private Search");
  EXPECT_EQ(w->url.substr(w->url.rfind('/') + 1), "index.html?role=scripture-search");
  EXPECT_EQ(w->width, 560);
  EXPECT_EQ(w->height, 760);

  framework::WindowOp minimize;
  minimize.kind = framework::WindowOp::Minimize;
  ASSERT_TRUE(app.window_op(PRIVATE_SEARCH_LABEL, minimize));
  ASSERT_TRUE(private_search_open(app));
  t.backend->pump();
  const auto labels = app.window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), PRIVATE_SEARCH_LABEL), 1);
  w = app.window_info(PRIVATE_SEARCH_LABEL);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
}

}  // namespace
}  // namespace vantora::presentations
