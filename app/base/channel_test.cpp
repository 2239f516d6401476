#include "app/base/channel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/base/result.h"

namespace vantora::base {
namespace {

TEST(ChannelTest, ManyProducersLoseNothingAndCloseDrainsFirst) {
  Channel<int> ch;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i) ch.send(p * 1000 + i);
    });
  }
  for (auto& t : producers) t.join();
  ch.close();
  EXPECT_FALSE(ch.send(-1)) << "a closed channel refuses items";
  std::set<int> got;
  std::vector<int> order_of_first;
  while (auto v = ch.recv()) {
    got.insert(*v);
    if (*v / 1000 == 0) order_of_first.push_back(*v);
  }
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(order_of_first.begin(), order_of_first.end())) << "one producer's items keep their order";
  EXPECT_FALSE(ch.recv().has_value());
  EXPECT_FALSE(ch.recv_for(std::chrono::milliseconds(0)).has_value());
}

TEST(ChannelTest, ReceiverBlockedBeforeCloseWakesEmpty) {
  Channel<std::string> ch;
  std::optional<std::string> got = "unset";
  std::thread rx([&] { got = ch.recv(); });
  ch.close();
  rx.join();
  EXPECT_FALSE(got.has_value());
}

TEST(ChannelTest, ReadinessCallbackRunsOnceAtTheNextSendOrClose) {
  struct Case {
    const char* what;
    bool item_first;
    bool close_instead;
  };
  const Case cases[] = {{"item already there", true, false}, {"item sent later", false, false},
                        {"closed later", false, true}};
  for (const auto& c : cases) {
    Channel<int> ch;
    int calls = 0;
    if (c.item_first) ch.send(1);
    ch.when_ready([&] { ++calls; });
    if (!c.item_first) {
      EXPECT_EQ(calls, 0) << c.what;
      if (c.close_instead) {
        ch.close();
      } else {
        ch.send(2);
      }
    }
    ch.send(3);
    EXPECT_EQ(calls, 1) << c.what;
  }
}

TEST(SlotTest, KeepsOnlyTheNewestValueAndStopWakesTheTaker) {
  Slot<int> slot;
  slot.put(1);
  slot.put(2);
  EXPECT_EQ(slot.version(), 2u);
  EXPECT_EQ(slot.peek(), 2);
  EXPECT_EQ(slot.take(), 2);
  EXPECT_FALSE(slot.try_take().has_value());

  std::optional<int> got = -1;
  std::thread taker([&] { got = slot.take(); });
  slot.stop();
  taker.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(slot.is_stopped());
}

TEST(SlotTest, TakerWaitsForAValue) {
  Slot<std::string> slot;
  std::optional<std::string> got;
  std::thread taker([&] { got = slot.take(); });
  slot.put("frame");
  taker.join();
  EXPECT_EQ(got, "frame");
}

// TRY returns the error from the enclosing function and yields the value.
Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}
Result<int, std::string> two_digits(const char* s) {
  int a = TRY(parse_digit(s[0]));
  int b = TRY(parse_digit(s[1]));
  return a * 10 + b;
}
Result<void, std::string> check(bool ok) {
  if (!ok) return std::unexpected(std::string("failed"));
  return {};
}
Result<int, std::string> after_check(bool ok) {
  TRY(check(ok));
  return 1;
}

TEST(ResultTest, TryPassesValuesAndReturnsTheFirstError) {
  EXPECT_EQ(two_digits("42").value(), 42);
  EXPECT_EQ(two_digits("x2").error(), "not a digit: x");
  EXPECT_EQ(two_digits("4y").error(), "not a digit: y");
  EXPECT_EQ(after_check(true).value(), 1);
  EXPECT_EQ(after_check(false).error(), "failed");
}

}  // namespace
}  // namespace vantora::base
