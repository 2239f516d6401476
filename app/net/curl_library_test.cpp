#include "app/net/curl_library.h"

#include <gtest/gtest.h>

namespace vantora::net {
namespace {

// A missing library, and a library that is there but is not libcurl: both
// end in a reason, never in a table with holes.
TEST(CurlLibraryTest, LoadFailsWithTheReason) {
  struct Case {
    const char* soname;
    const char* expected;
  };
  for (const Case& c : {Case{"libcurl-vantora-missing.so.4", "libcurl-vantora-missing.so.4"},
                        Case{"libm.so.6", "libm.so.6 lacks curl_global_init"}}) {
    SCOPED_TRACE(c.soname);
    auto lib = load_curl_library(c.soname);
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().find(c.expected), std::string::npos) << lib.error();
  }
  EXPECT_EQ(curl_missing_text("x.so: not found"), "the network library could not be loaded (x.so: not found)");
}

TEST(CurlLibraryTest, TheSystemLibraryLoadsWhole) {
  const auto& lib = curl_library();
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(&curl_library(), &lib);
  EXPECT_STREQ(lib->easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  // The easy handle comes from the table and goes back through it.
  std::unique_ptr<CURL, CurlEasyFree> easy(lib->easy_init());
  ASSERT_TRUE(easy);
  EXPECT_EQ(lib->easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
}

}  // namespace
}  // namespace vantora::net
