// Producers storing and re-registering while pollers read: every poller sees
// each id's tags only rise (generation first, then count), and a picture is
// always the one its tag names.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <map>
#include <thread>
#include <vector>

#include "app/capture/registry.h"

namespace vantora::capture {
namespace {

struct Tag {
  uint64_t generation = 0, count = 0;
  auto operator<=>(const Tag&) const = default;
};

Tag parse_tag(const std::string& t) {
  Tag tag;
  const size_t dot = t.find('.');
  std::from_chars(t.data(), t.data() + dot, tag.generation);
  std::from_chars(t.data() + dot + 1, t.data() + t.size(), tag.count);
  return tag;
}

// A frame names its own count, so a poller can check picture against tag.
Bytes frame_for(uint64_t count) {
  std::string s = "frame " + std::to_string(count);
  return Bytes(s.begin(), s.end());
}

TEST(RegistryStress, TagsOnlyRiseAcrossReRegistration) {
  // 8 producers, at least 600 frames each (10 s of 60 fps, unpaced), each
  // re-registering its id every 100 frames; two more threads race
  // registrations of one id. Producers go on until every poller has seen
  // enough pictures, so the two sides overlap however the threads start.
  constexpr int PRODUCERS = 8, POLLERS = 16, FRAMES = 600, REGISTER_EVERY = 100;
  constexpr uint64_t SEEN_PER_POLLER = 1000;
  CaptureRegistry registry;
  std::vector<std::string> ids;
  for (int p = 0; p < PRODUCERS; ++p) ids.push_back("cam" + std::to_string(p));
  ids.push_back("shared");

  std::atomic<int> producers_left{PRODUCERS + 2};
  std::atomic<uint64_t> failures{0}, frames_seen{0}, generations_crossed{0};
  std::atomic<int> pollers_satisfied{0};
  std::vector<std::thread> threads;
  auto produce = [&](const std::string& id) {
    CaptureHandle h;
    for (int i = 0; i < FRAMES || pollers_satisfied.load() < POLLERS; ++i) {
      if (i % REGISTER_EVERY == 0) h = registry.register_capture(id);
      h.slot->put_frame(frame_for(static_cast<uint64_t>(i % REGISTER_EVERY + 1)));
    }
    producers_left.fetch_sub(1);
  };
  for (int p = 0; p < PRODUCERS; ++p) threads.emplace_back(produce, ids[p]);
  threads.emplace_back(produce, "shared");
  threads.emplace_back(produce, "shared");
  for (int q = 0; q < POLLERS; ++q) {
    threads.emplace_back([&] {
      uint64_t seen = 0;
      std::map<std::string, Tag> last;
      std::map<std::string, std::string> have;
      while (producers_left.load() > 0) {
        for (const auto& id : ids) {
          auto h = have.find(id);
          FrameRead r = registry.read_capture_frame(
              id, h == have.end() ? std::nullopt : std::optional<std::string_view>(h->second));
          if (r.kind != FrameRead::Kind::Frame) continue;
          const Tag tag = parse_tag(r.tag);
          if (tag < last[id] || *r.frame != frame_for(tag.count)) failures.fetch_add(1);
          if (tag.generation > last[id].generation && last[id].generation != 0) generations_crossed.fetch_add(1);
          last[id] = tag;
          have[id] = r.tag;
          frames_seen.fetch_add(1);
          if (++seen == SEEN_PER_POLLER) pollers_satisfied.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_GE(frames_seen.load(), POLLERS * SEEN_PER_POLLER);
  EXPECT_GT(generations_crossed.load(), 0u);
  for (const auto& id : ids) EXPECT_TRUE(registry.capture_is_registered(id)) << id;
}

}  // namespace
}  // namespace vantora::capture
