/*
 * Takes pictures from a PipeWire node on the loop's thread and judges them against the points
 * given, while the test's thread asks for the results. open() checks the node's JSON, makes a
 * Reader and connects it; from then on PipeWire calls take() as buffers come. The two threads
 * share the counts and the arrival times, which m_ guards, while the size, points and tolerance
 * are const and need no lock. connect() works on the running loop under the loop's own lock, and
 * the destructor stops the loop before it takes anything apart.
 */
#include "tests/e2e/camera/pipewire_reader.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace vantora::e2e {

namespace {

class Reader final : public PipeWireReader {
 public:
  Reader(uint32_t w, uint32_t h, std::vector<Point> points, int tolerance)
      : w_(w), h_(h), points_(std::move(points)), tolerance_(tolerance) {}
  // Stopping the loop first joins its thread, so take() cannot run while the stream goes. Then
  // each object goes before the one it was made from. The pointers are null until made, so a
  // connect() that failed halfway is cleaned up here too.
  ~Reader() override {
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }

  std::optional<std::string> connect(uint32_t node) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-reader", nullptr);
    if (!loop_) return "no loop";
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return "no context";
    if (pw_thread_loop_start(loop_) < 0) return "the loop did not start";
    // The loop's thread already runs, so the calls below need the lock. Returns from here on go
    // through `unlock`: a lock still held would keep the loop's thread waiting, and the
    // destructor's stop with it.
    pw_thread_loop_lock(loop_);
    auto unlock = [this](std::optional<std::string> r) {
      pw_thread_loop_unlock(loop_);
      return r;
    };
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) return unlock("PipeWire does not answer");
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Camera", nullptr);
    stream_ = pw_stream_new(core_, "test camera reader", props);
    if (!stream_) return unlock("no stream");
    // The listener keeps a pointer to this table, so it must outlive the call. One static table
    // serves all Readers, as `this` travels separately as the data argument.
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = [](void* data) { static_cast<Reader*>(data)->take(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &hook_, &events, this);
    uint8_t storage[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    spa_rectangle size{w_, h_};
    // Format and size are single values, so a node that cannot give them does not agree on a
    // format. The rate is a range that prefers 30 and goes from 0/1, which stands for a variable
    // rate, to 240.
    spa_fraction none{0, 1}, most{240, 1}, usual{30, 1};
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&usual, &none, &most), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) return unlock("the stream did not connect");
    return unlock(std::nullopt);
  }

  Seen seen() const override {
    std::lock_guard l(m_);
    return seen_;
  }
  std::vector<std::chrono::steady_clock::time_point> arrivals() const override {
    std::lock_guard l(m_);
    return arrivals_;
  }

 private:
  // On the loop's thread, once a picture is there.
  void take() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    // Read before the checks below, so their cost does not enter the arrival times.
    const auto now = std::chrono::steady_clock::now();
    const spa_data& d = buffer->buffer->datas[0];
    std::string wrong;
    uint64_t sum = 0;
    // Without a stride the rows count as packed: a width of 1280 gives 5120 bytes a row, and 720
    // rows then need 3,686,400 bytes.
    const uint32_t stride = d.chunk->stride > 0 ? static_cast<uint32_t>(d.chunk->stride) : w_ * 4;
    if (!d.data || d.chunk->size < stride * h_ || stride < w_ * 4) {
      wrong = "a picture of " + std::to_string(d.chunk->size) + " bytes";
    } else {
      const auto* px = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
      for (uint32_t y = 0; y < h_; y += 8) {
        for (uint32_t x = 0; x < w_; x += 16) {
          uint32_t v;
          std::memcpy(&v, px + size_t{y} * stride + size_t{x} * 4, 4);
          // Multiplying before adding makes the order of the pixels count, not just their values.
          // At 1280x720 this reads 80 pixels in each of 90 rows.
          sum = sum * 1000003u + v;
        }
      }
      for (const Point& p : points_) {
        // BGRx lies in memory as blue, green, red, so red is at[2]. With a tolerance of 24, a red
        // of 191 accepts 167 to 215. Points must lie inside the picture.
        const uint8_t* at = px + size_t{p.y} * stride + size_t{p.x} * 4;
        if (std::abs(at[2] - p.r) > tolerance_ || std::abs(at[1] - p.g) > tolerance_ || std::abs(at[0] - p.b) > tolerance_) {
          wrong = "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") is " + std::to_string(at[2]) + "," +
                  std::to_string(at[1]) + "," + std::to_string(at[0]);
          break;
        }
      }
    }
    pw_stream_queue_buffer(stream_, buffer);
    std::lock_guard l(m_);
    ++seen_.frames;
    // The first picture has none before it and counts as new if right. Sums A, A, B give three
    // frames and two new pictures. A wrong picture is not new, but its sum still becomes the one
    // to compare with.
    if (wrong.empty() && (seen_.frames == 1 || sum != last_sum_)) ++seen_.new_pictures;
    last_sum_ = sum;
    arrivals_.push_back(now);
    if (!wrong.empty()) {
      if (!seen_.wrong++) seen_.first_wrong = wrong;
    }
  }

  const uint32_t w_, h_;
  const std::vector<Point> points_;
  const int tolerance_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook hook_{};
  mutable std::mutex m_;
  Seen seen_;
  uint64_t last_sum_ = 0;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace

std::expected<std::unique_ptr<PipeWireReader>, std::string> PipeWireReader::open(const nlohmann::json& node,
                                                                                 uint32_t width, uint32_t height,
                                                                                 std::vector<Point> points, int tolerance) {
  // The JSON parser stores whole numbers from zero up as unsigned, so a negative or fractional id
  // is refused here.
  if (!node.is_object() || !node.contains("id") || !node["id"].is_number_unsigned()) return std::unexpected(std::string("not a node"));
  auto reader = std::make_unique<Reader>(width, height, std::move(points), tolerance);
  if (auto why = reader->connect(node["id"].get<uint32_t>())) return std::unexpected(*why);
  return reader;
}

}  // namespace vantora::e2e
