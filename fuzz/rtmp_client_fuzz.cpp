// The RTMP client fed a server's bytes in pieces of varying size: the
// handshake first when the input says so, then the chunk stream, with the
// publishing steps taken as the events come. Whatever the bytes, the answer
// is results or an error, and never more held than the client's cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/broadcast/rtmp/client.h"
#include "app/broadcast/rtmp/handshake.h"

using namespace vantora::broadcast_rtmp;

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);

  if (mode & 1) {
    ClientHandshake hs([](std::span<uint8_t> out) {
      for (auto& b : out) b = 0x5A;
    });
    check(hs.first_bytes().size() == 1 + HANDSHAKE_PACKET_SIZE);
    const size_t step = 1 + (mode >> 1) * 37;
    bool done = false;
    while (!in.empty() && !done) {
      const size_t n = std::min(step, in.size());
      auto p = hs.process(in.first(n));
      if (!p) return 0;
      check(p->to_send.empty() || p->to_send.size() == HANDSHAKE_PACKET_SIZE);
      in = in.subspan(n);
      if (p->completed) {
        done = true;
        in = std::span<const uint8_t>();  // the left-over bytes follow in the session below
        auto s = ClientSession::create(ClientConfig{.tc_url = "rtmp://h/app"});
        check(static_cast<bool>(s));
        auto r = s->first.handle_input(p->left_over);
        (void)r;
      }
    }
    return 0;
  }

  auto made = ClientSession::create(ClientConfig{.tc_url = "rtmp://127.0.0.1:1935/live"});
  check(static_cast<bool>(made));
  ClientSession session = std::move(made->first);
  check(static_cast<bool>(session.request_connection("live")));
  const size_t step = 1 + (mode >> 1) * 61;
  const std::vector<uint8_t> video(300, 0x17);
  while (!in.empty()) {
    const size_t n = std::min(step, in.size());
    auto results = session.handle_input(in.first(n));
    in = in.subspan(n);
    if (!results) return 0;
    check(session.held_bytes() <= MAX_HELD_BYTES);
    for (const auto& r : *results) {
      const auto* e = std::get_if<ClientEvent>(&r);
      if (!e) continue;
      (void)e->render();
      if (e->kind == ClientEventKind::ConnectionAccepted) (void)session.request_publishing("key", PublishMode::Live);
      if (e->kind == ClientEventKind::PublishAccepted) {
        check(static_cast<bool>(session.publish_metadata(publishing_metadata(1280, 720))));
        check(static_cast<bool>(session.publish_video_data(video, 40, false)));
      }
    }
  }
  return 0;
}
