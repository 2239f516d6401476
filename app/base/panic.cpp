#include "app/base/panic.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vantora::base {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
PanicHook& hook_slot() {
  static PanicHook hook;
  return hook;
}
thread_local std::string t_thread_name;

std::string location_text(const std::source_location& w) {
  return std::string(w.file_name()) + ":" + std::to_string(w.line()) + ":" + std::to_string(w.column());
}

}  // namespace

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), location_(location_text(where)) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

void set_panic_hook(PanicHook hook) {
  std::lock_guard<std::mutex> l(hook_mutex());
  hook_slot() = std::move(hook);
}

std::string panic_message(std::exception_ptr e) {
  if (!e) return "unknown panic";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

void report_panic(std::exception_ptr e) noexcept {
  try {
    PanicInfo info;
    info.thread_name = current_thread_name();
    info.message = panic_message(e);
    try {
      if (e) std::rethrow_exception(e);
    } catch (const Panic& p) {
      info.location = p.location();
    } catch (...) {
    }
    PanicHook hook;
    {
      std::lock_guard<std::mutex> l(hook_mutex());
      hook = hook_slot();
    }
    if (hook) {
      hook(info);
    } else {
      std::fprintf(stderr, "thread '%s' panicked%s%s: %s\n", info.thread_name.c_str(),
                   info.location.empty() ? "" : " at ", info.location.c_str(), info.message.c_str());
    }
  } catch (...) {
    // A hook that fails must not take the process down with it.
  }
}

bool catch_panic(const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    report_panic(std::current_exception());
    return false;
  }
}

std::string current_thread_name() { return t_thread_name.empty() ? std::string("unnamed") : t_thread_name; }

void set_current_thread_name(const std::string& name) { t_thread_name = name; }

}  // namespace vantora::base
