// The destination registry: address checks, labels, what a start leaves
// behind when it is refused, and the figures a scripted task produces.
#include "app/broadcast/rtmp/destinations.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "app/shell/day_log.h"

namespace vantora::broadcast_rtmp {
namespace {

constexpr int64_t T0 = 1'700'000'000'000;

// A registry whose tasks the test runs by hand.
struct Scripted {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, T0);
  // Guards tasks, because the racing test lets several threads start destinations at once. The
  // other code here reads tasks without it.
  std::mutex m;
  std::vector<DestinationTask> tasks;
  // The callback keeps each task instead of running it, so a test decides when and how a
  // destination ends. It captures this, and the registry is declared last so that it is destroyed
  // before the vector and mutex its callback uses.
  StreamRegistry registry{clock, [this](DestinationTask t) {
                            std::lock_guard<std::mutex> l(m);
                            tasks.push_back(std::move(t));
                          }};

  Result<void> start(const std::string& id, const std::string& url, const std::string& key = "key-123456",
                     uint32_t w = 1920, uint32_t h = 1080, uint32_t kbps = 4500) {
    return stream_start(registry, StreamStartArgs{id, url, key, w, h, kbps});
  }
  // Reads under the registry's lock and returns a copy, so nothing points into the map once the
  // lock is gone. "(none)" marks an id with no live entry.
  std::string label_of(const std::string& id) {
    auto active = registry.active.lock_ignoring_poison();
    auto it = active->find(id);
    return it == active->end() ? "(none)" : it->second.stats->label;
  }
  // Goes through stream_stats, so a call also uses up the one report an ended destination gets.
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (auto& item : stream_stats(registry)) ids.push_back(item.id);
    return ids;
  }
};

std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().message; }

TEST(RtmpUrl, AddressesAreCheckedAsWritten) {
  const struct {
    const char* url;
    std::optional<RtmpAddress> address;
    const char* error;
  } cases[] = {
      {"rtmp://a.rtmp.youtube.com/live2/", RtmpAddress{false, "a.rtmp.youtube.com", 1935, "live2"}, ""},
      {"rtmps://a.rtmp.youtube.com/live2/", RtmpAddress{true, "a.rtmp.youtube.com", 443, "live2"}, ""},
      {"rtmp://host:+1935/app", RtmpAddress{false, "host", 1935, "app"}, ""},
      {"rtmp://host:0/app", RtmpAddress{false, "host", 0, "app"}, ""},
      {"rtmp://host:65535/app", RtmpAddress{false, "host", 65535, "app"}, ""},
      {"rtmp://host/", RtmpAddress{false, "host", 1935, ""}, ""},
      {"rtmp://host/a/b//", RtmpAddress{false, "host", 1935, "a/b"}, ""},
      {"rtmp:///app", RtmpAddress{false, "", 1935, "app"}, ""},
      {"rtmp://h:1/x:y/z", RtmpAddress{false, "h", 1, "x:y/z"}, ""},
      {"RTMP://host/app", std::nullopt, "URL must start with rtmp:// or rtmps://"},
      {"http://host/app", std::nullopt, "URL must start with rtmp:// or rtmps://"},
      {"rtmp:/host/app", std::nullopt, "URL must start with rtmp:// or rtmps://"},
      {"rtmp://host", std::nullopt, "URL must include an application path (rtmp://host/app)"},
      {"rtmps://host:443", std::nullopt, "URL must include an application path (rtmp://host/app)"},
      {"rtmp://host:/app", std::nullopt, "bad port"},
      {"rtmp://host:+/app", std::nullopt, "bad port"},
      {"rtmp://host:-/app", std::nullopt, "bad port"},
      {"rtmp://host:-5/app", std::nullopt, "bad port"},
      {"rtmp://host:65536/app", std::nullopt, "bad port"},
      {"rtmp://host:++1/app", std::nullopt, "bad port"},
      {"rtmp://host:19 35/app", std::nullopt, "bad port"},
      {"rtmp://host:99999999999999999999/app", std::nullopt, "bad port"},
  };
  for (const auto& c : cases) {
    auto got = parse_rtmp_url(c.url);
    if (c.address) {
      // ASSERT leaves the test on failure, so the dereference below is reached only with a value.
      // The streamed error text is evaluated only when the check fails.
      ASSERT_TRUE(got) << c.url << ": " << got.error().message;
      EXPECT_EQ(*got, *c.address) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().message, c.error) << c.url;
      EXPECT_EQ(got.error().kind, ErrorKind::Message);
    }
  }
}

// The expected labels show matching by a part of the host, without regard to case, while a host
// that matches nothing keeps its own spelling.
TEST(RtmpUrl, HostsAreNamedAfterTheirPlatform) {
  const struct {
    const char* host;
    const char* label;
  } cases[] = {
      {"a.rtmp.YouTube.com", "YouTube"},
      {"live-api-s.facebook.com", "Facebook"},
      {"live.facebook.youtube.com", "Facebook"},  // the first row wins
      {"fa723fc1b171.global-contribute.live-video.net", "fa723fc1b171.global-contribute.live-video.net"},
      {"ingest.kick.example", "Kick"},
      {"va.pscp.tv", "X"},
      {"periscope.example", "X"},
      {"Church.Example.ORG", "Church.Example.ORG"},  // no row: as written
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_label(c.host), c.label) << c.host;
}

TEST(StreamStart, LabelsAreMadeUniqueAmongLiveDestinations) {
  Scripted s;
  ASSERT_EQ(error_of(s.start("yt1", "rtmp://a.rtmp.youtube.com/live2/")), "ok");
  ASSERT_EQ(error_of(s.start("yt2", "rtmps://b.youtube.com/live2")), "ok");
  ASSERT_EQ(error_of(s.start("yt3", "rtmp://youtube.com/x")), "ok");
  ASSERT_EQ(error_of(s.start("own1", "rtmp://Church.Example.org/live")), "ok");
  ASSERT_EQ(error_of(s.start("own2", "rtmp://Church.Example.org/live")), "ok");
  EXPECT_EQ(s.label_of("yt1"), "YouTube");
  EXPECT_EQ(s.label_of("yt2"), "YouTube 2");
  EXPECT_EQ(s.label_of("yt3"), "YouTube 3");
  EXPECT_EQ(s.label_of("own1"), "Church.Example.org");
  EXPECT_EQ(s.label_of("own2"), "Church.Example.org 2");

  ASSERT_EQ(s.tasks.size(), 5u);
  // The starts ran one after another, so index 1 is yt2. The reference points into a vector that a
  // later start may reallocate, so it is read only before the next one.
  const DestinationTask& t = s.tasks[1];
  EXPECT_EQ(t.id, "yt2");
  EXPECT_EQ(t.host, "b.youtube.com");
  EXPECT_EQ(t.app, "live2");
  EXPECT_EQ(t.port, 443);
  EXPECT_TRUE(t.tls);
  EXPECT_EQ(t.key, "key-123456");

  // A second start of a live id is refused and changes nothing of it.
  EXPECT_EQ(error_of(s.start("yt1", "rtmp://other/app")), "this destination is already streaming");
  EXPECT_EQ(s.label_of("yt1"), "YouTube");
  EXPECT_EQ(s.tasks.size(), 5u);
}

TEST(StreamStart, ARefusedAddressStillLeavesKeyDimensionsAndRate) {
  Scripted s;
  (*s.registry.ended.lock_ignoring_poison())["dest"] = "old error";
  // A leftover video record with no live destination, which the start below must clear even though
  // it fails.
  s.registry.config_records.lock_ignoring_poison()->video = std::make_shared<std::vector<uint8_t>>(4, 1);
  // The path is missing, so the start fails on its address. The checks below show that key, size,
  // rate and the reset of old state come before that failure.
  auto r = s.start("dest", "rtmp://host", "refused_addr_key_77", 1280, 720, 2500);
  EXPECT_EQ(error_of(r), "URL must include an application path (rtmp://host/app)");
  // The redactor knows the key although the start failed, so text passed through it hides the key.
  EXPECT_EQ(redact_stream_keys("key refused_addr_key_77 here"), "key [stream key] here");
  EXPECT_EQ(s.registry.dimensions.lock_ignoring_poison()->width, 1280u);
  EXPECT_EQ(s.registry.dimensions.lock_ignoring_poison()->height, 720u);
  EXPECT_EQ(s.registry.target_video_kbps.load(), 2500u);
  EXPECT_FALSE(s.registry.config_records.lock_ignoring_poison()->video);  // none was live
  EXPECT_TRUE(s.listed().empty());  // the old error was discarded, nothing registered
  EXPECT_TRUE(s.tasks.empty());

  // Empty key and zero sizes are taken as they are.
  ASSERT_EQ(error_of(s.start("a", "rtmp://h/app", "", 0, 0, 0)), "ok");
  // Records that arrive while a destination is live survive the next start.
  s.registry.config_records.lock_ignoring_poison()->audio = std::make_shared<std::vector<uint8_t>>(2, 9);
  // "a" is still live here, so this start must not clear the records as the first one did.
  ASSERT_EQ(error_of(s.start("b", "rtmp://h/app")), "ok");
  EXPECT_TRUE(s.registry.config_records.lock_ignoring_poison()->audio);
}

TEST(StreamStats, AnEndedDestinationIsReportedOnceThenForgotten) {
  Scripted s;
  ASSERT_EQ(error_of(s.start("yt", "rtmp://a.youtube.com/live2")), "ok");
  ASSERT_EQ(error_of(s.start("fb", "rtmps://live-api-s.facebook.com:443/rtmp/")), "ok");
  // Moved out of the vector because a later start may reallocate it. The vector keeps two
  // moved-from slots, so the restarted fb task is its third element, reached with back().
  DestinationTask yt = std::move(s.tasks[0]);
  DestinationTask fb = std::move(s.tasks[1]);

  yt.stats->bytes_sent += 1000;
  *fb.stats->notice.lock_ignoring_poison() = "reconnecting";
  mark_publish_accepted(*yt.stats, T0 - 5000);
  auto live = stream_stats(s.registry);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, "fb");  // id order
  EXPECT_EQ(live[0].notice, "reconnecting");
  EXPECT_EQ(live[1], (StreamStatsItem{"yt", true, 1000, 0, static_cast<uint64_t>(T0 - 5000), {}, {}, 0, 0}));
  EXPECT_EQ(stream_stats(s.registry)[0].notice, "reconnecting");  // a notice is copied, not taken

  end_destination(yt, std::string("the server refused this stream key"));
  auto once = stream_stats(s.registry);
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(once[0].id, "fb");
  // The 1000 bytes counted while live are gone: an ended item carries the id and the error, with
  // its counters at zero.
  EXPECT_EQ(once[1], (StreamStatsItem{"yt", false, 0, 0, 0, "the server refused this stream key", {}, 0, 0}));
  auto again = stream_stats(s.registry);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, "fb");

  // A start of an ended id discards the error before the next poll sees it.
  end_destination(fb, std::string("the server closed the stream"));
  // fb has ended, so its id is free again and this is not refused as a duplicate.
  ASSERT_EQ(error_of(s.start("fb", "rtmp://live-api-s.facebook.com/rtmp")), "ok");
  auto restarted = stream_stats(s.registry);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].error, std::nullopt);
  EXPECT_FALSE(restarted[0].connected);

  // A stop that ends without an error leaves nothing behind.
  end_destination(s.tasks.back(), std::nullopt);
  EXPECT_TRUE(stream_stats(s.registry).empty());
}

TEST(StreamStats, RecentDropsCountOnlyTheLastTenMinutes) {
  Scripted s;
  ASSERT_EQ(error_of(s.start("d", "rtmp://h/app")), "ok");
  DestinationStats& stats = *s.tasks[0].stats;
  const uint64_t t = static_cast<uint64_t>(T0);
  note_connection_drop(stats, t - 700'000);  // already too old when a newer one arrives
  note_connection_drop(stats, t - 100'000);
  note_connection_drop(stats, t);
  // Advances add up: the four calls below poll at 0, 500000, 500001 and 600001 ms after T0.
  auto at = [&](int64_t advance) {
    s.clock->advance_ms(advance);
    auto items = stream_stats(s.registry);
    return std::make_pair(items.at(0).recent_drops, items.at(0).last_drop_ms);
  };
  EXPECT_EQ(at(0), std::make_pair(2u, t));
  EXPECT_EQ(at(500'000), std::make_pair(2u, t));  // t - 100000 is exactly 600000 ms old
  // One millisecond more makes the drop at t - 100000 too old, so only the one at t counts.
  EXPECT_EQ(at(1), std::make_pair(1u, t));
  EXPECT_EQ(at(100'000), std::make_pair(0u, t));  // none counted, the newest still shown
  // Polling counts without pruning: both entries remain although neither is counted. The third
  // went when a newer drop was noted.
  EXPECT_EQ(stats.drop_times.lock_ignoring_poison()->size(), 2u);
}

TEST(StreamStop, RequestsSetTheFlagsTheyName) {
  Scripted s;
  ASSERT_EQ(error_of(s.start("a", "rtmp://h/app")), "ok");
  ASSERT_EQ(error_of(s.start("b", "rtmp://h/app")), "ok");
  request_destination_stop(s.registry, std::string("nobody"));
  request_destination_stop(s.registry, std::string("a"));
  EXPECT_TRUE(s.tasks[0].stop->load());
  EXPECT_FALSE(s.tasks[1].stop->load());
  request_destination_stop(s.registry, std::nullopt);
  EXPECT_TRUE(s.tasks[1].stop->load());
}

// A task whose entry was replaced by a later start of the same id must leave
// the live entry alone (and keep its error to itself).
TEST(DestinationTask, AReplacedTaskLeavesTheLiveEntryListed) {
  Scripted s;
  ASSERT_EQ(error_of(s.start("yt", "rtmp://a.youtube.com/live2")), "ok");
  // The state two racing starts leave: both passed the check, the later
  // insert replaced the earlier entry.
  s.registry.active.lock_ignoring_poison()->erase("yt");
  ASSERT_EQ(error_of(s.start("yt", "rtmp://a.youtube.com/live2")), "ok");
  // Taken after the second start, because a push into the vector could have moved the first task.
  DestinationTask& old_task = s.tasks[0];
  EXPECT_TRUE(old_task.chunks.is_finished());  // nobody can send to it any more

  end_destination(old_task, std::string("the server closed the stream"));
  auto items = stream_stats(s.registry);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].error, std::nullopt);
  EXPECT_EQ(s.label_of("yt"), "YouTube");

  // This task owns the live entry, so its error is kept for the next poll, unlike the old one's.
  end_destination(s.tasks[1], std::string("the server rejected the stream"));
  items = stream_stats(s.registry);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].error, "the server rejected the stream");
}

TEST(DestinationTask, RacingStartsOfOneIdKeepTheLiveOneListed) {
  for (int round = 0; round < 20; ++round) {
    Scripted s;
    constexpr int N = 4;
    // Holds the threads until the last of the four has arrived, so that their starts are likely to
    // overlap.
    std::barrier go(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
      threads.emplace_back([&] {
        go.arrive_and_wait();
        (void)s.start("same", "rtmp://h/app");
      });
    // Joined before tasks is read, since the reads below take no lock.
    for (auto& t : threads) t.join();
    ASSERT_FALSE(s.tasks.empty());
    // The shared pointer itself, not the value of the flag, tells which task owns the live entry.
    // at() throws if the id is missing.
    SharedFlag live = s.registry.active.lock_ignoring_poison()->at("same").stop;
    for (auto& task : s.tasks)
      if (task.stop != live) end_destination(task, std::string("replaced"));
    // Exactly one id: a replaced task must neither remove the live entry nor add its own error to
    // the list.
    ASSERT_EQ(s.listed(), std::vector<std::string>{"same"}) << "round " << round;
    for (auto& task : s.tasks)
      if (task.stop == live) end_destination(task, std::nullopt);
    EXPECT_TRUE(s.listed().empty());
  }
}

TEST(ChunkQueue, RefusesWhenFullAndClosesWithEitherEnd) {
  auto [sender, receiver] = make_chunk_queue(2);
  EXPECT_TRUE(sender.try_send({nullptr, 1, 1, false}));
  EXPECT_TRUE(sender.try_send({nullptr, 2, 1, false}));
  // A full queue refuses the new chunk and keeps the old ones, so chunk 3 never appears in the
  // reads below.
  EXPECT_FALSE(sender.try_send({nullptr, 3, 1, false}));
  EXPECT_EQ(receiver.try_recv()->timestamp_ms, 1u);
  EXPECT_TRUE(sender.try_send({nullptr, 4, 1, false}));
  bool woke = false;
  // With chunks already queued, the callback runs inside this call.
  receiver.when_ready([&] { woke = true; });
  EXPECT_TRUE(woke);  // items are waiting
  {
    // The sender is copied, then the original is moved from. Both new ones die with the block, so
    // no sender is left and the queue closes.
    ChunkSender copy = sender;
    ChunkSender gone = std::move(sender);
  }
  EXPECT_FALSE(receiver.is_finished());  // closed, two chunks still to read
  EXPECT_EQ(receiver.try_recv()->timestamp_ms, 2u);
  EXPECT_EQ(receiver.try_recv()->timestamp_ms, 4u);
  EXPECT_TRUE(receiver.is_finished());

  auto [s2, r2] = make_chunk_queue(2);
  bool woken = false;
  // Empty and still open, so the callback waits until close() runs it.
  r2.when_ready([&] { woken = true; });
  EXPECT_FALSE(woken);
  r2.close();
  EXPECT_TRUE(woken);
  // There is room for two, so the refusal comes from the closed receiver.
  EXPECT_FALSE(s2.try_send({nullptr, 1, 1, false}));
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
