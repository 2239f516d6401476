/*
 * Runs a scripted server inside the client's own calls. Bytes passed to start_write go through a
 * handshake counter and then a chunk reader; the messages found are stored and may queue replies,
 * which deliver then hands to the waiting read. The mutex is released before a callback runs, so a
 * callback may start the next read or write on the same wire. No thread or timer is involved: a
 * read that finds nothing waits until a later write, server_send or a close from either end.
 */
#pragma once
// Tests only: an RTMP ingest in memory. FakeWire is the connection a
// session is given; the server behind it answers synchronously as the
// client's bytes arrive, following a script (accept or refuse the connect,
// start or refuse the publish, stay silent, close at a chosen point), and
// keeps every message it received for the test to look at.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/broadcast/rtmp/amf0.h"
#include "app/broadcast/rtmp/chunks.h"
#include "app/broadcast/rtmp/handshake.h"
#include "app/broadcast/rtmp/session.h"

namespace vantora::broadcast_rtmp::testing {

enum class ConnectReply { Accept, Reject, Silent, Close };
enum class PublishReply { Start, BadName, Silent, Close };

// close_during_handshake takes effect once C0 and C1 are in, before any reply and ahead of
// silent_handshake; close_after_handshake waits for all of C2.
struct ServerScript {
  bool close_during_handshake = false;
  bool close_after_handshake = false;
  bool silent_handshake = false;
  ConnectReply connect = ConnectReply::Accept;
  std::string reject_description = "no such application";
  PublishReply publish = PublishReply::Start;
  bool fail_writes = false;  // every client write fails ("Broken pipe")
};

class FakeWire final : public RtmpConnection {
 public:
  explicit FakeWire(ServerScript script = {}) : script_(std::move(script)) {}

  // The buffer must outlive the wait, since only the span is kept. One read is held at a time, and
  // if bytes are queued its done runs before this call returns.
  void start_read(std::span<uint8_t> into, ReadDone done) override {
    std::unique_lock<std::mutex> l(m_);
    pending_read_ = PendingRead{into, std::move(done)};
    deliver(l);
  }
  void start_write(std::shared_ptr<const std::vector<uint8_t>> bytes, WriteDone done) override {
    std::unique_lock<std::mutex> l(m_);
    // A failed write is neither recorded nor served. After server_close, by contrast, writes still
    // succeed and are recorded, but serve ignores them.
    if (closed_ || script_.fail_writes) {
      l.unlock();
      done(fail(AppError::msg("Broken pipe")));
      return;
    }
    written_.insert(written_.end(), bytes->begin(), bytes->end());
    serve(*bytes);
    // A reply to these bytes reaches the waiting read before the write's own done is called.
    deliver(l);  // unlocks
    done(Result<void>{});
  }
  void close() override {
    std::unique_lock<std::mutex> l(m_);
    // Set besides peer_closed_, which lets deliver finish a waiting read; this flag makes an empty
    // finish a cancellation instead of an end with 0 bytes.
    closed_ = true;
    peer_closed_ = true;
    deliver(l);
  }

  void set_fail_writes(bool fail) {
    std::lock_guard<std::mutex> l(m_);
    script_.fail_writes = fail;
  }
  // The server ends the connection (reads then give 0).
  void server_close() {
    std::unique_lock<std::mutex> l(m_);
    peer_closed_ = true;
    deliver(l);
  }
  void server_send(std::vector<uint8_t> bytes) {
    std::unique_lock<std::mutex> l(m_);
    to_client_.insert(to_client_.end(), bytes.begin(), bytes.end());
    deliver(l);
  }

  std::vector<RtmpMessage> messages() const {
    std::lock_guard<std::mutex> l(m_);
    return messages_;
  }
  // Names of the AMF0 commands received, in order.
  std::vector<std::string> command_names() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) {
      if (m.type != MSG_AMF0_COMMAND) continue;
      auto v = amf0_decode_all(m.body);
      if (v && !v->empty() && (*v)[0].string()) out.push_back(*(*v)[0].string());
    }
    return out;
  }
  std::vector<uint8_t> written() const {
    std::lock_guard<std::mutex> l(m_);
    return written_;
  }
  bool closed_by_client() const {
    std::lock_guard<std::mutex> l(m_);
    return closed_;
  }
  // Blocks (at most `limit` of real time) until pred holds over the messages.
  bool wait_for(const std::function<bool(const std::vector<RtmpMessage>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> l(m_);
    // pred runs with m_ held, so it must not call messages() or another method that locks it.
    return cv_.wait_for(l, limit, [&] { return pred(messages_); });
  }

 private:
  struct PendingRead {
    std::span<uint8_t> into;
    ReadDone done;
  };

  // Hands bytes (or the end) to a waiting read; always unlocks.
  void deliver(std::unique_lock<std::mutex>& l) {
    std::optional<PendingRead> r;
    size_t n = 0;
    // Queued bytes go out before the end is reported: with 10 bytes left after server_close, a
    // large enough read gets those 10 and the next one gets 0.
    if (pending_read_ && (!to_client_.empty() || peer_closed_)) {
      r = std::move(pending_read_);
      // A moved-from optional still holds a value, so without the reset a spent read would look
      // pending.
      pending_read_.reset();
      n = std::min(r->into.size(), to_client_.size());
      std::copy_n(to_client_.begin(), n, r->into.begin());
      to_client_.erase(to_client_.begin(), to_client_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    l.unlock();
    // Runs even with no read to finish, because serve may have stored messages that wait_for is
    // watching.
    cv_.notify_all();
    if (r) {
      if (n == 0 && closed_) r->done(fail(AppError::msg("Operation canceled")));
      else r->done(n);
    }
  }

  void send_command(std::vector<Amf0Value> values, uint32_t stream = 0) {
    std::vector<uint8_t> out;
    write_message(out, 3, 0, MSG_AMF0_COMMAND, stream, amf0_encode(values), 128);
    to_client_.insert(to_client_.end(), out.begin(), out.end());
  }
  static Amf0Object status(std::string code, std::string description = {}) {
    Amf0Object o;
    o.members = {{"level", "status"}, {"code", std::move(code)}};
    if (!description.empty()) o.members.emplace_back("description", std::move(description));
    return o;
  }

  // The server's side of what the client just wrote.
  void serve(const std::vector<uint8_t>& bytes) {
    if (peer_closed_) return;
    if (handshake_in_ < 1537 + 1536) {
      // With 1537 bytes counted, a write of 1600 gives a take of 1536, and the other 64 go on to
      // the chunk reader.
      const size_t take = std::min(bytes.size(), size_t{1537 + 1536} - handshake_in_);
      const size_t before = handshake_in_;
      handshake_in_ += take;
      // True for just the one write that crosses byte 1537, so the server's reply is queued once.
      if (before < 1537 && handshake_in_ >= 1537) {
        if (script_.close_during_handshake) {
          peer_closed_ = true;
          return;
        }
        if (script_.silent_handshake) return;
        to_client_.push_back(3);
        std::vector<uint8_t> s1(1536, 0x5A);
        to_client_.insert(to_client_.end(), s1.begin(), s1.end());
        // S2 echoes C1, which ends at byte 1537 of what the client sent.
        handshake_c1_.insert(handshake_c1_.end(), bytes.begin() + 1, bytes.begin() + std::min<size_t>(bytes.size(), 1537));
        to_client_.insert(to_client_.end(), handshake_c1_.begin(), handshake_c1_.end());
      }
      if (handshake_in_ >= 1537 + 1536 && script_.close_after_handshake) {
        peer_closed_ = true;
        return;
      }
      if (take == bytes.size()) return;
      std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(take), bytes.end());
      return serve_chunks(rest);
    }
    serve_chunks(bytes);
  }

  void serve_chunks(const std::vector<uint8_t>& bytes) {
    auto got = reader_.feed(bytes);
    if (!got) return;
    for (auto& m : *got) {
      messages_.push_back(m);
      if (m.type != MSG_AMF0_COMMAND) continue;
      auto v = amf0_decode_all(m.body);
      if (!v || v->size() < 2 || !(*v)[0].string() || !(*v)[1].number()) continue;
      const std::string name = *(*v)[0].string();
      const double txn = *(*v)[1].number();
      if (name == "connect") {
        switch (script_.connect) {
          case ConnectReply::Accept:
            send_command({"_result", txn, Amf0Object{}, status("NetConnection.Connect.Success")});
            break;
          case ConnectReply::Reject:
            send_command({"_error", txn, Amf0Value(), status("NetConnection.Connect.Rejected", script_.reject_description)});
            break;
          case ConnectReply::Close:
            peer_closed_ = true;
            // Leaves the loop, so messages behind the connect in the same write are not recorded.
            return;
          case ConnectReply::Silent:
            break;
        }
      } else if (name == "createStream") {
        send_command({"_result", txn, Amf0Value(), 1.0});
      } else if (name == "publish") {
        switch (script_.publish) {
          case PublishReply::Start:
            // The status goes out on stream 1, the id that createStream is answered with.
            send_command({"onStatus", 0.0, Amf0Value(), status("NetStream.Publish.Start")}, 1);
            break;
          case PublishReply::BadName:
            send_command({"onStatus", 0.0, Amf0Value(), status("NetStream.Publish.BadName", "already publishing")}, 1);
            break;
          case PublishReply::Close:
            peer_closed_ = true;
            return;
          case PublishReply::Silent:
            break;
        }
      }
    }
  }

  ServerScript script_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::optional<PendingRead> pending_read_;
  std::deque<uint8_t> to_client_;
  std::vector<uint8_t> written_;
  std::vector<uint8_t> handshake_c1_;
  size_t handshake_in_ = 0;
  ChunkReader reader_;
  std::vector<RtmpMessage> messages_;
  // Set by close() alone, while peer_closed_ is set by either end.
  bool closed_ = false;
  bool peer_closed_ = false;
};

}  // namespace vantora::broadcast_rtmp::testing
