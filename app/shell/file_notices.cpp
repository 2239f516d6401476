#include "app/shell/file_notices.h"

#include <chrono>
#include <mutex>

namespace vantora {

namespace {

// The run's notices are a handful at most; a file that stays damaged must
// not make the list grow with every read that meets it.
constexpr size_t MAX_NOTICES = 64;

struct Notices {
  std::mutex m;
  std::vector<FileNotice> list;
  std::function<void(const FileNotice&)> sink;
};

Notices& notices() {
  static Notices n;
  return n;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void add_file_notice(FileNotice notice) {
  if (notice.at_ms == 0) notice.at_ms = now_ms();
  std::function<void(const FileNotice&)> sink;
  {
    auto& n = notices();
    std::lock_guard l(n.m);
    for (const auto& old : n.list)
      if (old.file == notice.file && old.text == notice.text) return;
    if (n.list.size() >= MAX_NOTICES) n.list.erase(n.list.begin());
    n.list.push_back(notice);
    sink = n.sink;
  }
  // Outside the lock: the sink reaches the windows.
  if (sink) sink(notice);
}

std::vector<FileNotice> file_notices() {
  auto& n = notices();
  std::lock_guard l(n.m);
  return n.list;
}

void set_file_notice_sink(std::function<void(const FileNotice&)> sink) {
  auto& n = notices();
  std::lock_guard l(n.m);
  n.sink = std::move(sink);
}

nlohmann::ordered_json file_notice_json(const FileNotice& notice) {
  nlohmann::ordered_json j;
  j["file"] = notice.file;
  j["title"] = notice.title;
  j["text"] = notice.text;
  j["brief"] = notice.brief.empty() ? notice.text : notice.brief;
  j["keptAs"] = notice.kept_as ? nlohmann::ordered_json(*notice.kept_as) : nlohmann::ordered_json(nullptr);
  j["atMs"] = notice.at_ms;
  return j;
}

void clear_file_notices_for_tests() {
  auto& n = notices();
  std::lock_guard l(n.m);
  n.list.clear();
  n.sink = nullptr;
}

}  // namespace vantora
