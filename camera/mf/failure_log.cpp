#include "camera/mf/failure_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "camera/com/event_trace.h"

namespace vantora::mf {

namespace {

std::atomic<com::REGHANDLE> provider{0};

std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

void failure_log_attach() {
  com::REGHANDLE h = 0;
  if (com::EventRegister(FAILURE_LOG_PROVIDER, &h) == com::ERROR_SUCCESS) provider.store(h);
}

void failure_log_detach() {
  if (com::REGHANDLE h = provider.exchange(0)) com::EventUnregister(h);
}

std::u16string failure_text(const char* file, int line, const char* function, HRESULT hr,
                            std::u16string_view message) {
  const char* base = file ? std::strrchr(file, '/') : nullptr;
  char head[512];
  std::snprintf(head, sizeof head, "%s(%d)\\%s: hr=0x%08X", base ? base + 1 : (file ? file : "?"), line,
                function ? function : "?", static_cast<uint32_t>(hr));
  std::u16string text = widen(head);
  if (!message.empty()) {
    text += u' ';
    text += message;
  }
  if (text.size() > FAILURE_TEXT_MAX - 1) text.resize(FAILURE_TEXT_MAX - 1);
  return text;
}

HRESULT report_failure(const char* file, int line, const char* function, HRESULT hr, std::u16string_view message) {
  if (com::REGHANDLE h = provider.load()) {
    const std::u16string text = failure_text(file, line, function, hr, message);
    com::EventWriteString(h, com::TRACE_LEVEL_ERROR, 0, text.c_str());
  }
  return hr;
}

}  // namespace vantora::mf
