// A stand-in for the NDI runtime, built only for tests. Its behaviour comes
// from the environment, read at each call, and what it was asked to do is
// appended to the file named by FAKE_NDI_LOG:
//   FAKE_NDI_INIT_FAIL   variants whose initialize answers false ("v6", "v5")
//   FAKE_NDI_SOURCES     "name|url;…" ("-" as url: none; "!" as name: none)
//   FAKE_NDI_FINDER      "fail": no finder
//   FAKE_NDI_RECV        "fail": no receiver
//   FAKE_NDI_VIDEO       "WxH" RGBA frames of a changing colour, one a call
//   FAKE_NDI_SEND        "fail": no sender
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ndi/sdk.h"

namespace sdk = vantora::ndi::sdk;

namespace {

// Exports load entries and send calls under the names the program looks up, so the library can be
// opened like a real runtime. The load entries hand out one constant table, whose functions cast
// the opaque handles back to the heap objects made by the create calls; the destroy calls delete
// them. Creating, waiting, sending and destroying leave a log line tagged with FAKE_VARIANT, while
// captures, source listings and frame frees leave none. An unset variable reads as an empty
// string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Opens and closes the file for each line, so a test can read a line as soon as the call has
// returned. The mutex keeps lines from several threads apart.
void note(const std::string& line) {
  static std::mutex m;
  const std::string path = env("FAKE_NDI_LOG");
  if (path.empty()) return;
  std::lock_guard l(m);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s %s\n", FAKE_VARIANT, line.c_str());
    std::fclose(f);
  }
}

// A static object, so its constructor runs when the library is opened and its destructor when it
// is closed. That shows in the log whether a refused library was closed again.
struct Loaded {
  Loaded() { note("load"); }
  ~Loaded() { note("unload"); }
} loaded;

// `sources` points into `strings`, so both live until find_destroy.
struct Finder {
  std::vector<std::string> strings;
  std::vector<sdk::Source> sources;
};

bool initialize() {
  note("initialize");
  // A substring search, so one value can name several variants: "v6,v5" makes both fail.
  return env("FAKE_NDI_INIT_FAIL").find(FAKE_VARIANT) == std::string::npos;
}

sdk::Finder find_create_v2(const sdk::FindCreate* c) {
  note(std::string("find_create local=") + (c->show_local_sources ? "1" : "0"));
  if (env("FAKE_NDI_FINDER") == "fail") return nullptr;
  return new Finder;
}

// Returns at once, so tests do not spend the timeout; the log shows which value was passed.
bool find_wait_for_sources(sdk::Finder, uint32_t timeout_ms) {
  note("find_wait " + std::to_string(timeout_ms));
  return true;
}

const sdk::Source* find_get_current_sources(sdk::Finder f, uint32_t* count) {
  auto* finder = static_cast<Finder*>(f);
  const std::string spec = env("FAKE_NDI_SOURCES");
  std::vector<std::pair<std::string, std::string>> parts;
  size_t start = 0;
  while (start < spec.size()) {
    size_t end = spec.find(';', start);
    if (end == std::string::npos) end = spec.size();
    const std::string item = spec.substr(start, end - start);
    const size_t bar = item.find('|');
    // An item without a bar gets no address: "Cam|u1;Desk" gives Cam with u1 and Desk with null.
    // An empty item, as in "A;;B", becomes a source with an empty name.
    parts.emplace_back(item.substr(0, bar), bar == std::string::npos ? "-" : item.substr(bar + 1));
    start = end + 1;
  }
  // Two strings per source, reserved up front. If the vector grew during the loop, its strings
  // would move and the pointers already taken with c_str() could dangle.
  finder->strings.reserve(parts.size() * 2);
  for (auto& [name, url] : parts) {
    finder->strings.push_back(name);
    const char* n = name == "!" ? nullptr : finder->strings.back().c_str();
    finder->strings.push_back(url);
    const char* u = url == "-" ? nullptr : finder->strings.back().c_str();
    finder->sources.push_back({n, u});
  }
  *count = static_cast<uint32_t>(finder->sources.size());
  return finder->sources.empty() ? nullptr : finder->sources.data();
}

void find_destroy(sdk::Finder f) {
  note("find_destroy");
  delete static_cast<Finder*>(f);
}

// `sound_frames` counts the samples sent so far, so the tone runs on without a jump from one block
// to the next.
struct Receiver {
  uint32_t frame = 0;
  uint64_t sound_frames = 0;
  bool sound_next = false;
};

// With FAKE_NDI_AUDIO="<rate>", every other capture is 10 ms of a 1 kHz
// tone at half scale on two planar channels.
int32_t fake_audio(Receiver* rec, sdk::AudioFrameV2* a, int rate) {
  // A hundredth of a second: 480 samples at 48000.
  const int n = rate / 100;
  auto* data = new float[static_cast<size_t>(n) * 2];
  for (int i = 0; i < n; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000.0 * double(rec->sound_frames + i) / rate));
    data[i] = v;
    // The second channel starts n floats after the first, which matches the stride set below: 480
    // samples are 1920 bytes.
    data[n + i] = v;
  }
  rec->sound_frames += static_cast<uint64_t>(n);
  *a = {};
  a->sample_rate = rate;
  a->no_channels = 2;
  a->no_samples = n;
  a->p_data = data;
  a->channel_stride_in_bytes = n * static_cast<int>(sizeof(float));
  return sdk::FRAME_TYPE_AUDIO;
}

sdk::Receiver recv_create_v3(const sdk::RecvCreateV3* c) {
  note(std::string("recv_create ") + c->source_to_connect_to.p_ndi_name + " color=" +
       std::to_string(c->color_format) + " bandwidth=" + std::to_string(c->bandwidth));
  if (env("FAKE_NDI_RECV") == "fail") return nullptr;
  return new Receiver;
}

int32_t recv_capture_v2(sdk::Receiver r, sdk::VideoFrameV2* v, sdk::AudioFrameV2* a, void*, uint32_t) {
  // A source sends at its own pace: about 100 pictures a second here.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (const int rate = std::atoi(env("FAKE_NDI_AUDIO").c_str()); rate > 0 && a) {
    auto* rec = static_cast<Receiver*>(r);
    // Flipped before the test, so a receiver's first capture is sound, the second falls through to
    // the picture code, and so on.
    rec->sound_next = !rec->sound_next;
    if (rec->sound_next) return fake_audio(rec, a, rate);
  }
  int w = 0, h = 0;
  // An unset or malformed size answers "no frame", which the receiving loop treats like a timeout.
  if (std::sscanf(env("FAKE_NDI_VIDEO").c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return sdk::FRAME_TYPE_NONE;
  auto* rec = static_cast<Receiver*>(r);
  auto* pixels = new uint8_t[static_cast<size_t>(w) * h * 4];
  // All bytes get the same value, which steps by 40 and wraps at 256: 0, 40, … 240, 24.
  // Neighbouring frames therefore differ, and the values repeat after 32 frames.
  std::memset(pixels, static_cast<int>(rec->frame++ * 40 % 256), static_cast<size_t>(w) * h * 4);
  *v = {};
  v->xres = w;
  v->yres = h;
  v->FourCC = sdk::FOURCC_RGBX;
  v->frame_rate_N = 60000;
  v->frame_rate_D = 1000;
  v->p_data = pixels;
  v->line_stride_in_bytes = w * 4;
  return sdk::FRAME_TYPE_VIDEO;
}

// Matches the new[] in recv_capture_v2, so each captured picture has to be given back exactly
// once.
void recv_free_video_v2(sdk::Receiver, const sdk::VideoFrameV2* v) { delete[] v->p_data; }
void recv_free_audio_v2(sdk::Receiver, const sdk::AudioFrameV2* a) { delete[] a->p_data; }
void recv_destroy(sdk::Receiver r) {
  note("recv_destroy");
  delete static_cast<Receiver*>(r);
}

// Filled by position, so the order must follow the members of sdk::Table. Entries that share a
// signature could be swapped without a compile error.
const sdk::Table table = {initialize,  find_create_v2,     find_wait_for_sources, find_get_current_sources,
                          find_destroy, recv_create_v3,    recv_capture_v2,       recv_free_video_v2,
                          recv_free_audio_v2, recv_destroy};

}  // namespace

extern "C" {

#ifdef FAKE_WITH_V6
// Built without FAKE_WITH_V6, the library lacks this entry, and the loader's lookup moves on to
// the v5 one.
__attribute__((visibility("default"))) const sdk::Table* NDIlib_v6_load() { return &table; }
#endif
__attribute__((visibility("default"))) const sdk::Table* NDIlib_v5_load() { return &table; }

__attribute__((visibility("default"))) sdk::Sender NDIlib_send_create(const sdk::SendCreate* c) {
  note(std::string("send_create '") + c->p_ndi_name + "' clock=" + (c->clock_video ? "1" : "0") +
       (c->clock_audio ? "1" : "0"));
  if (env("FAKE_NDI_SEND") == "fail") return nullptr;
  // The int carries no data; it only gives the caller a distinct non-null handle for send_destroy
  // to delete.
  return new int(0);
}
__attribute__((visibility("default"))) void NDIlib_send_destroy(sdk::Sender s) {
  note("send_destroy");
  delete static_cast<int*>(s);
}
__attribute__((visibility("default"))) void NDIlib_send_send_video_v2(sdk::Sender, const sdk::VideoFrameV2* v) {
  // Logs the first pixel byte as well, so a test can tell which frame was sent. The frame must
  // therefore hold at least one byte.
  note("video " + std::to_string(v->xres) + "x" + std::to_string(v->yres) + " " + std::to_string(v->frame_rate_N) +
       "/" + std::to_string(v->frame_rate_D) + " stride=" + std::to_string(v->line_stride_in_bytes) +
       " first=" + std::to_string(v->p_data[0]));
}
__attribute__((visibility("default"))) void NDIlib_send_send_audio_v2(sdk::Sender, const sdk::AudioFrameV2* a) {
  note("audio " + std::to_string(a->sample_rate) + " " + std::to_string(a->no_channels) + " " +
       std::to_string(a->no_samples) + " stride=" + std::to_string(a->channel_stride_in_bytes));
}
}
