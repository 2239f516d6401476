// The virtual camera as a PipeWire video source node. Programs on a
// PipeWire desktop (browsers through the camera portal, video-call and
// recording programs) list it among the cameras. The node drives its own
// graph: each program picture is converted straight into a buffer the
// reader shares and the graph runs one cycle, so the reader gets the
// program's own pace; with no reader there is no buffer and the picture is
// dropped at once.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "pixel-fast/pixel.h"
#include "platform/camera_outlet.h"

namespace vantora::platform {

namespace {

constexpr const char* NOT_RUNNING =
    "PipeWire is not running for this user (on a desktop it starts with the session: Debian's pipewire and "
    "wireplumber packages)";
constexpr int ANSWER_WITHIN_S = 5;

void init_pipewire_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A thread loop with a context and, once connected, the core; torn down in
// the order PipeWire wants: the loop's thread first, then what it served.
struct Connection {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (loop) pw_thread_loop_stop(loop);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  // Connected and the daemon answered a round trip; else why not.
  std::optional<std::string> connect() {
    init_pipewire_once();
    loop = pw_thread_loop_new("vantora-pw", nullptr);
    if (!loop) return std::string("PipeWire's loop could not be made");
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context) return std::string("PipeWire could not be started in this program");
    if (pw_thread_loop_start(loop) < 0) return std::string("PipeWire's loop could not start");
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
      pw_thread_loop_unlock(loop);
      return std::string(NOT_RUNNING);
    }
    auto answered = round_trip();
    pw_thread_loop_unlock(loop);
    return answered;
  }

  // Under the loop's lock.
  std::optional<std::string> round_trip() {
    struct Sync {
      pw_thread_loop* loop;
      int seq = 0;
      bool done = false;
      bool failed = false;
    } sync{loop};
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, uint32_t id, int seq) {
        auto* s = static_cast<Sync*>(data);
        if (id == PW_ID_CORE && seq == s->seq) s->done = true;
        pw_thread_loop_signal(s->loop, false);
      };
      e.error = [](void* data, uint32_t id, int, int, const char*) {
        auto* s = static_cast<Sync*>(data);
        if (id == PW_ID_CORE) s->failed = true;
        pw_thread_loop_signal(s->loop, false);
      };
      return e;
    }();
    spa_hook hook{};
    pw_core_add_listener(core, &hook, &events, &sync);
    sync.seq = pw_core_sync(core, PW_ID_CORE, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ANSWER_WITHIN_S);
    while (!sync.done && !sync.failed && std::chrono::steady_clock::now() < until) {
      pw_thread_loop_timed_wait(loop, 1);
    }
    spa_hook_remove(&hook);
    if (sync.done) return std::nullopt;
    return std::string(NOT_RUNNING);
  }
};

class PipeWireOutlet final : public CameraOutlet {
 public:
  explicit PipeWireOutlet(OutletFormat format) : format_(format) {}
  ~PipeWireOutlet() override {
    if (conn_.loop) pw_thread_loop_stop(conn_.loop);
    if (stream_) pw_stream_destroy(stream_);
  }

  std::string name() const override { return PIPEWIRE_OUTLET_NAME; }
  OutletFormat format() const override { return format_; }
  uint64_t delivered() const override { return delivered_; }

  std::optional<std::string> open() {
    if (auto why = conn_.connect()) return why;
    pw_thread_loop_lock(conn_.loop);
    auto opened = publish();
    pw_thread_loop_unlock(conn_.loop);
    return opened;
  }

  std::expected<void, std::string> write(std::span<const uint8_t> rgba) override {
    if (rgba.size() < size_t{format_.width} * format_.height * 4) return std::unexpected(std::string("a short picture"));
    if (gone_.load()) return std::unexpected(std::string("PipeWire ended or took the camera away"));
    // The buffer is filled under the loop's lock: a reader that joins with
    // another format makes the loop free the buffers it handed out.
    pw_thread_loop_lock(conn_.loop);
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    // No reader, or every buffer still with it: this picture is skipped.
    if (!b) {
      pw_thread_loop_unlock(conn_.loop);
      return {};
    }
    spa_data& d = b->buffer->datas[0];
    uint32_t size = 0;
    uint32_t stride = 0;
    if (d.data) fill(negotiated_, rgba, static_cast<uint8_t*>(d.data), d.maxsize, size, stride);
    d.chunk->offset = 0;
    d.chunk->size = size;
    d.chunk->stride = static_cast<int32_t>(stride);
    d.chunk->flags = size ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
    if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      h->flags = 0;
      h->offset = 0;
      h->seq = sequence_++;
      h->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
      h->dts_offset = 0;
    }
    pw_stream_queue_buffer(stream_, b);
    pw_stream_trigger_process(stream_);
    pw_thread_loop_unlock(conn_.loop);
    if (size) ++delivered_;
    return {};
  }

 private:
  // The picture in the reader's format; size 0 when the buffer is too small.
  void fill(spa_video_format format, std::span<const uint8_t> rgba, uint8_t* out, uint32_t capacity, uint32_t& size,
            uint32_t& stride) const {
    const uint32_t w = format_.width, h = format_.height;
    std::span<uint8_t> dest(out, capacity);
    size = 0;
    switch (format) {
      case SPA_VIDEO_FORMAT_BGRx:
        stride = w * 4;
        if (pixel_fast::rgba_rows_to_bgra(rgba, w, h, dest, stride)) size = stride * h;
        break;
      case SPA_VIDEO_FORMAT_YUY2:
        stride = w * 2;
        if (pixel_fast::rgba_rows_to_yuyv(rgba, w, h, dest, stride)) size = stride * h;
        break;
      case SPA_VIDEO_FORMAT_I420:
        stride = w;
        if (pixel_fast::rgba_to_i420(rgba, w, h, dest)) size = w * h * 3 / 2;
        break;
      default:
        break;
    }
  }

  // Under the loop's lock.
  std::optional<std::string> publish() {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, CAMERA_OUTLET_NAME,
                                             PW_KEY_NODE_DESCRIPTION, CAMERA_OUTLET_NAME, nullptr);
    stream_ = pw_stream_new(conn_.core, CAMERA_OUTLET_NAME, props);
    if (!stream_) return std::string("PipeWire would not make the camera's node");
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<PipeWireOutlet*>(data);
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && self->exported_)) {
          self->gone_ = true;
        }
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) self->exported_ = true;
        pw_thread_loop_signal(self->conn_.loop, false);
      };
      e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<PipeWireOutlet*>(data)->format_changed(id, param);
      };
      return e;
    }();
    pw_stream_add_listener(stream_, &stream_hook_, &events, this);
    // The daemon ending reaches the core before (or instead of) the stream.
    static const pw_core_events core_events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = [](void* data, uint32_t id, int, int, const char*) {
        if (id == PW_ID_CORE) static_cast<PipeWireOutlet*>(data)->gone_ = true;
      };
      return e;
    }();
    pw_core_add_listener(conn_.core, &core_hook_, &core_events, this);

    uint8_t storage[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    spa_rectangle size{format_.width, format_.height};
    spa_fraction rate{format_.fps, 1};
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    // The first is the default: four bytes a pixel is the cheapest to fill.
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_YUY2,
                                               SPA_VIDEO_FORMAT_I420),
                        0);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};

    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
      return std::string("PipeWire would not take the camera's node");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ANSWER_WITHIN_S);
    while (!exported_ && !gone_ && std::chrono::steady_clock::now() < until) pw_thread_loop_timed_wait(conn_.loop, 1);
    if (!exported_) return std::string("PipeWire did not publish the camera's node");
    return std::nullopt;
  }

  // On the loop's thread: the reader chose a format; tell PipeWire the
  // buffers it takes.
  void format_changed(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format) return;
    // The reader left: nothing is negotiated until the next one links.
    negotiated_ = SPA_VIDEO_FORMAT_UNKNOWN;
    if (!param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    negotiated_ = info.format;
    const uint32_t w = format_.width, h = format_.height;
    uint32_t stride = w * 4, bytes = w * h * 4;
    if (info.format == SPA_VIDEO_FORMAT_YUY2) stride = w * 2, bytes = w * h * 2;
    if (info.format == SPA_VIDEO_FORMAT_I420) stride = w, bytes = w * h * 3 / 2;
    uint8_t storage[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    const spa_pod* params[2];
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), 0);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), 0);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int32_t>(bytes)), 0);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int32_t>(stride)), 0);
    spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd)), 0);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(&b, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header), 0);
    spa_pod_builder_add(&b, SPA_PARAM_META_size, SPA_POD_Int(static_cast<int32_t>(sizeof(spa_meta_header))), 0);
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    pw_stream_update_params(stream_, params, 2);
  }

  OutletFormat format_;
  Connection conn_;
  pw_stream* stream_ = nullptr;
  spa_hook stream_hook_{};
  spa_hook core_hook_{};
  // Set on the loop's thread, read by the writer under the loop's lock.
  spa_video_format negotiated_ = SPA_VIDEO_FORMAT_UNKNOWN;
  std::atomic<bool> exported_{false};
  std::atomic<bool> gone_{false};
  uint64_t sequence_ = 0;
  std::atomic<uint64_t> delivered_{0};
};

}  // namespace

std::optional<std::string> pipewire_missing() {
  Connection c;
  return c.connect();
}

std::expected<std::unique_ptr<CameraOutlet>, std::string> open_pipewire_outlet(const OutletFormat& format) {
  if (format.width == 0 || format.height == 0 || format.width % 2 != 0 || format.height % 2 != 0 || format.fps == 0) {
    return std::unexpected("a " + std::to_string(format.width) + "x" + std::to_string(format.height) +
                           " picture cannot go to PipeWire");
  }
  auto outlet = std::make_unique<PipeWireOutlet>(format);
  if (auto why = outlet->open()) return std::unexpected(*why);
  return outlet;
}

}  // namespace vantora::platform
