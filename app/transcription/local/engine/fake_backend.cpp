// A scripted graphics back-end for tests: the devices it lists and how each
// call behaves (status, delay, hang, crash, stray output) come from the
// file named by VANTORA_FAKE_ENGINE, read afresh at every call so one test
// process can change the script between cases. Lines are key=value:
//   device=<name>|<description>|<type>|<memory bytes>   (repeatable)
//   init=ok|status:<n>|hang|crash|garbage
//   init_delay_ms=<n>, load=ok|status:<n>|hang|crash, session=…, feed=…
//   text=<text every feed and finalize gives>
//   backend=<name the loaded model reports> (default vulkan), streams=0 (a model that cannot stream)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/transcription/local/engine/backend.h"

namespace vantora::transcribe_engine {
namespace {

// Keys may repeat, since each device has its own line. With a repeated key it is not fixed which
// entry get() finds, so the single-valued keys should appear once.
struct Script {
  std::multimap<std::string, std::string> values;
  std::string get(const std::string& k, const std::string& d = "ok") const {
    auto it = values.find(k);
    return it == values.end() ? d : it->second;
  }
};

// With the variable unset or the file unreadable the script is empty, so each step succeeds and no
// device is listed. A line is cut at its first '=' and nothing is trimmed: "text=a=b" gives "a=b"
// for text.
Script read_script() {
  Script s;
  const char* path = std::getenv("VANTORA_FAKE_ENGINE");
  if (path == nullptr) return s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) s.values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return s;
}

// Plays one scripted step; answers its status.
Status act(const std::string& how) {
  if (how == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (how == "crash") {
    // A handler installed earlier in the process would catch the signal, so the default action is
    // put back first; abort() covers a raise that returns, as with a blocked signal.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
  }
  if (how == "garbage") {
    // A driver that prints noise and dies half-way.
    std::fputs("\x01\xff junk vantora-card-answer lies here\nmore junk", stdout);
    std::fflush(stdout);
    // _Exit flushes no stdio buffers, which is why the junk is flushed by hand just before.
    std::_Exit(3);
  }
  if (how.rfind("status:", 0) == 0) return static_cast<Status>(std::atoi(how.c_str() + 7));
  return TRANSCRIBE_OK;
}

class FakeStream : public StreamImpl {
 public:
  Status feed(const float*, size_t, const AbortCheck& abort, bool& changed, bool&) override {
    if (abort()) return TRANSCRIBE_ABORTED;
    Script s = read_script();
    Status st = act(s.get("feed"));
    // A failed feed leaves the earlier text and `changed` as they were, so a later finalize works
    // from the last good feed.
    if (st != TRANSCRIBE_OK) return st;
    std::string t = s.get("text", "");
    changed = t != text_;
    text_ = t;
    return TRANSCRIBE_OK;
  }
  StreamTexts texts() override { return {"", text_, text_}; }
  Status finalize(const AbortCheck&, Results& out) override {
    std::istringstream words(text_);
    int64_t at = 0;
    // Words get made-up times, a new one every 300 units and each 250 long: "in the beginning"
    // gives 0-250, 300-550 and 600-850. An empty text gives no words and still succeeds.
    for (std::string w; words >> w; at += 300) {
      out.words.push_back({w, at, at + 250});
      out.tokens.push_back({" " + w, at, at + 250});  // a token that starts a word begins with a space
    }
    return TRANSCRIBE_OK;
  }

 private:
  std::string text_;
};

class FakeSession : public SessionImpl {
 public:
  // One-shot decoding is a feed and a finalize on a throwaway stream, so the feed= and text= lines
  // steer it too.
  Status run(const float* samples, size_t count, const RunOptions&, const AbortCheck& abort, Results& out) override {
    FakeStream s;
    bool a = false, b = false;
    Status st = s.feed(samples, count, abort, a, b);
    if (st != TRANSCRIBE_OK) return st;
    return s.finalize(abort, out);
  }
  Status stream_begin(const RunOptions&, std::unique_ptr<StreamImpl>& out) override {
    out = std::make_unique<FakeStream>();
    return TRANSCRIBE_OK;
  }
};

class FakeModel : public ModelImpl {
 public:
  // Both values are fixed when the model loads; rewriting the script later changes only models
  // loaded after that.
  FakeModel() {
    Script s = read_script();
    backend_ = s.get("backend", "vulkan");
    streams_ = s.get("streams", "1") != "0";
  }
  std::string backend_name() const override { return backend_; }
  bool can_stream() const override { return streams_; }
  Status session(int, std::unique_ptr<SessionImpl>& out) override {
    Status st = act(read_script().get("session"));
    if (st != TRANSCRIBE_OK) return st;
    out = std::make_unique<FakeSession>();
    return TRANSCRIBE_OK;
  }

 private:
  std::string backend_;
  bool streams_ = true;
};

class FakeBackend : public Backend {
 public:
  std::string name() const override { return "vulkan"; }
  Status init(const std::string&, const LogFn&) override {
    Script s = read_script();
    int delay = std::atoi(s.get("init_delay_ms", "0").c_str());
    // The delay runs before the scripted outcome, so a slow init that then fails or crashes can be
    // played too.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return act(s.get("init"));
  }
  std::vector<DeviceDesc> devices() override {
    std::vector<DeviceDesc> out;
    Script s = read_script();
    // Entries with equal keys keep the order they were inserted in, so devices come in file order
    // and their ids count up from fake-0.
    auto [b, e] = s.values.equal_range("device");
    for (auto it = b; it != e; ++it) {
      std::vector<std::string> f;
      std::istringstream in(it->second);
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      // Missing fields become empty strings, which parse as 0, and extra ones are dropped: "A|B|1"
      // gives type 1 and memory 0.
      f.resize(4);
      DeviceDesc d;
      d.name = f[0];
      d.description = f[1];
      d.backend = "vulkan";
      d.type = static_cast<uint32_t>(std::atoi(f[2].c_str()));
      d.memory = std::strtoull(f[3].c_str(), nullptr, 10);
      d.id = "fake-" + std::to_string(out.size());
      out.push_back(d);
    }
    return out;
  }
  bool accepts(const std::string& path, int) override {
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    return first == "vantora-fake-model";
  }
  Status load(const std::string&, int, int, std::unique_ptr<ModelImpl>& out) override {
    Status st = act(read_script().get("load"));
    if (st != TRANSCRIBE_OK) return st;
    out = std::make_unique<FakeModel>();
    return TRANSCRIBE_OK;
  }
};

}  // namespace
}  // namespace vantora::transcribe_engine

// C linkage and default visibility keep the plain name findable by dlsym. The object is a static
// of this library, so callers must not delete it.
extern "C" __attribute__((visibility("default"))) vantora::transcribe_engine::Backend* vantora_transcribe_backend_v1() {
  static vantora::transcribe_engine::FakeBackend backend;
  return &backend;
}
