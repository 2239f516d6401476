#include "platform/keep_awake.h"

#include <gtest/gtest.h>

#include "platform/keep_awake_fake.h"
#include "platform/keep_awake_test_bus.h"

namespace vantora::platform {
namespace {
using testing::FakeLogind;
using testing::PrivateBus;
using testing::writers_gone;

TEST(LogindKeepAwake, HoldsTheBlockUntilReleased) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private bus: " << install_list::install_hint("dbus-daemon");
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  auto backend = logind_keep_awake(bus.address());

  auto held = backend->inhibit("Vantora", "Vantora is live");
  ASSERT_TRUE(held.has_value()) << held.error().message;
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"sleep:idle|Vantora|Vantora is live|block"});
  int read_end = logind.last_read_end();
  ASSERT_GE(read_end, 0);
  EXPECT_FALSE(writers_gone(read_end, 0));
  held->reset();
  EXPECT_TRUE(writers_gone(read_end, 5000));

  logind.refuse(true);
  auto refused = backend->inhibit("Vantora", "Vantora is live");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, InhibitStage::Request);
}

TEST(LogindKeepAwake, AnUnreachableBusFailsToConnect) {
  auto backend = logind_keep_awake("unix:path=/nonexistent/vantora-test-bus");
  auto r = backend->inhibit("Vantora", "Vantora is live");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, InhibitStage::Connect);
}

TEST(RecordingKeepAwake, RecordsBlocksAndReleases) {
  auto fake = std::make_shared<RecordingKeepAwake>();
  auto a = fake->inhibit("w", "y");
  EXPECT_EQ(fake->held(), 1);
  a->reset();
  fake->fail_with(InhibitStage::Request);
  EXPECT_FALSE(fake->inhibit("w", "y").has_value());
  EXPECT_EQ(fake->events(), (std::vector<std::string>{"inhibit w: y", "release", "request refused"}));
  EXPECT_EQ(fake->held(), 0);
}

}  // namespace
}  // namespace vantora::platform
