#include "platform/uri_launcher.h"

#include <gtest/gtest.h>

namespace vantora::platform {
namespace {

TEST(FileUri, EscapesReservedBytes) {
  EXPECT_EQ(file_uri("/home/op/Service Logs/#1?"), "file:///home/op/Service%20Logs/%231%3F");
  EXPECT_EQ(file_uri("relative/logs"), "");
}

}  // namespace
}  // namespace vantora::platform
