#include "app/api/payload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vantora::api {
namespace {

namespace fs = std::filesystem;

class PayloadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-upload-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "shots.v2");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
    return dir_ / rel;
  }
  fs::path dir_;
};

TEST_F(PayloadFiles, NamesAndContentTypes) {
  struct Case {
    const char* rel;
    const char* type;
  };
  const Case cases[] = {
      {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"}, {"a.webp", "image/webp"},
      {"a.log", "text/plain"}, {"a.TXT", "text/plain"},  {"a.md", "image/png"},  {"a.png", "image/png"},
      {"shots.v2/noext", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto part = read_upload_part("attachment", put(c.rel, "x"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->content_type, c.type);
    EXPECT_EQ(part->name, "attachment");
    EXPECT_EQ(part->bytes, "x");
  }
  EXPECT_EQ(upload_file_name("/tmp/shots/a.png"), "a.png");
  EXPECT_EQ(upload_file_name("/tmp/shots/"), "shots");
  EXPECT_EQ(upload_file_name("/tmp/.."), "file");
  EXPECT_EQ(upload_file_name("/"), "file");
  EXPECT_FALSE(read_upload_part("a", dir_ / "missing.png"));
  EXPECT_FALSE(read_upload_part("a", dir_ / "shots.v2"));  // a folder
}

TEST_F(PayloadFiles, CappedReadsCutWithTheMarkerOnlyOverTheLimit) {
  const std::string at_limit(64, 'a');
  EXPECT_EQ(read_upload_part_capped("crashReport", put("c.log", at_limit), 64)->bytes, at_limit);
  auto over = read_upload_part_capped("crashReport", put("d.log", at_limit + "b"), 64);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->bytes, std::string(48, 'a') + "\n\xE2\x80\xA6[truncated]\n");
  EXPECT_EQ(over->file_name, "d.log");
  EXPECT_EQ(over->content_type, "text/plain");
  // Invalid UTF-8 in a long file is replaced before the cut.
  auto lossy = read_upload_part_capped("crashReport", put("e.log", "\xff" + std::string(70, 'z')), 64);
  EXPECT_TRUE(lossy->bytes.starts_with("\xEF\xBF\xBDz"));
}

TEST(Multipart, GoldenBytes) {
  UploadPart logo{"logo", "my \"logo\"\r\n.png", "image/png", std::string("\x89PNG\0", 5)};
  const std::string body = build_multipart_body("----Vantorab", {{"churchName", "Grace"}, {"country", "GH"}}, {logo});
  const std::string expected = std::string(
                                   "------Vantorab\r\n"
                                   "Content-Disposition: form-data; name=\"churchName\"\r\n\r\n"
                                   "Grace\r\n"
                                   "------Vantorab\r\n"
                                   "Content-Disposition: form-data; name=\"country\"\r\n\r\n"
                                   "GH\r\n"
                                   "------Vantorab\r\n"
                                   "Content-Disposition: form-data; name=\"logo\"; filename=\"my%20%22logo%22%0D%0A.png\"\r\n"
                                   "Content-Type: image/png\r\n\r\n") +
                               std::string("\x89PNG\0", 5) + "\r\n------Vantorab--\r\n";
  EXPECT_EQ(body, expected);
  EXPECT_EQ(build_multipart_body("B", {}, {}), "--B--\r\n");
}

TEST(Multipart, Boundary) {
  const std::string b = multipart_boundary();
  ASSERT_EQ(b.size(), 35u);
  EXPECT_TRUE(b.starts_with("----Vantora"));
  EXPECT_EQ(b.substr(11).find_first_not_of("0123456789abcdef"), std::string::npos);
  // SHA-256("0") begins 5feceb66ffc86f38d952786c.
  EXPECT_EQ(multipart_boundary_at(0), "----Vantora5feceb66ffc86f38d952786c");
  EXPECT_EQ(multipart_boundary_at(-5), multipart_boundary_at(0));
}

TEST(PercentEncode, Table) {
  EXPECT_EQ(percent_encode_component("a b&c"), "a%20b%26c");
  EXPECT_EQ(percent_encode_component("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_component("/?#+="), "%2F%3F%23%2B%3D");
}

}  // namespace
}  // namespace vantora::api
